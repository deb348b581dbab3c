// Address and port of one end of a connection; an endpoint that cannot be read has an
// empty ip and port 0.
#pragma once

#include <cstdint>
#include <string>

namespace dongle {

struct EndpointInfo {
    std::string ip;
    uint16_t port = 0;
};

}  // namespace dongle
