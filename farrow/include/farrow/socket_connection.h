// One dongle reached over its package server through the host's network stack, for
// programs that talk to a single dongle directly (marlix-cli). Connects the way the
// update client does and hands out the socket session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "farrow/dongle_endpoint.h"
#include "farrow/i_session.h"

namespace dongle {

class SocketConnection {
public:
    // Starts the thread that runs the socket's completions.
    SocketConnection();
    // Disconnects and stops that thread.
    ~SocketConnection();

    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    // Attempts of 1500 ms, 100 ms apart, until `total` has passed; true once connected.
    bool Connect(const std::string& ip, uint16_t port, std::chrono::milliseconds total);
    // The session on the connection; empty before Connect succeeded. It needs this object:
    // use it only while this object lives.
    std::shared_ptr<ISession> Session() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dongle
