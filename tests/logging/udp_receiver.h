// A UDP socket bound on 127.0.0.1 at a free port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class UdpReceiver {
public:
    UdpReceiver();
    ~UdpReceiver();
    uint16_t Port() const { return port_; }
    // Datagrams already queued; loopback delivery is done once sendto returns.
    std::vector<std::string> Drain();

private:
    // A descriptor on Linux, a SOCKET on Windows.
    std::intptr_t fd_ = -1;
    uint16_t port_ = 0;
};
