// Parsed form of the 16-byte package header.
#pragma once

#include <cstdint>

namespace dongle {

struct PackageHeader {
    uint32_t sequence = 0;
    uint32_t reserved = 0;
    // Body bytes that follow the header.
    uint32_t length = 0;
    uint32_t type = 0;
};

}  // namespace dongle
