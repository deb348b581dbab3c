// One MQTT connection carried by the relay: the host socket libmosquitto
// connected to, and the bridge socket to the broker.
#pragma once

#include <asio.hpp>

#include <array>
#include <cstdint>
#include <vector>

#include "lwip/socks_handshake.h"

namespace Mq {

struct RelayConnection {
    RelayConnection(asio::io_context& io, SocksHandshake shake) : host(io), handshake(std::move(shake)) {}

    // I/O thread only.
    asio::ip::tcp::socket host;
    SocksHandshake handshake;
    std::array<uint8_t, 16384> host_buffer{};

    // Bridge thread only, once the connection is handed over.
    int bridge = -1;

    // Under the relay's mutex.
    std::vector<uint8_t> to_bridge;  // read from the host, not yet sent on
    bool host_writing = false;       // bytes from the broker are on their way to the host
    bool closing = false;            // one side has ended
};

}  // namespace Mq
