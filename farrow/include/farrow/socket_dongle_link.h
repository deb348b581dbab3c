// One dongle reached over its package server through the host's network stack:
// connected the way the update client does (attempts of 1500 ms, 100 ms apart),
// with its socket session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "farrow/dongle_endpoint.h"
#include "farrow/dongle_link.h"

namespace dongle {

class SocketDongleLink : public DongleLink {
public:
    // Starts the thread that runs the socket's completions.
    SocketDongleLink(std::string ip, uint16_t port);
    // Disconnects and stops that thread.
    ~SocketDongleLink() override;

    SocketDongleLink(const SocketDongleLink&) = delete;
    SocketDongleLink& operator=(const SocketDongleLink&) = delete;

    // Connect attempts until limit has passed.
    Error Open(std::chrono::milliseconds limit, const std::function<bool()>& keep_waiting = nullptr) override;
    std::shared_ptr<ISession> Session() const override;
    // The code and message of the session's last failed query.
    std::string LastFailure() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dongle
