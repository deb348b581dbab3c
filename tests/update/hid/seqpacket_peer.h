// The device side of a virtual HID device: a listening SOCK_SEQPACKET socket,
// one report per message, as the host's HidFile expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace farrow_test {

class SeqpacketPeer {
public:
    explicit SeqpacketPeer(const std::string& path);
    ~SeqpacketPeer();
    SeqpacketPeer(const SeqpacketPeer&) = delete;
    SeqpacketPeer& operator=(const SeqpacketPeer&) = delete;

    const std::string& Path() const { return path_; }
    // Takes the next connection of the host (waits up to limit_ms).
    bool Accept(int limit_ms = 5000);
    // The next message on the current connection; nothing on time-out or when
    // the host has closed it.
    std::optional<std::vector<uint8_t>> Receive(int limit_ms = 5000);
    bool Send(const std::vector<uint8_t>& message);
    // True once the host has closed the current connection.
    bool HostClosed(int limit_ms = 5000);
    // Closes the current connection from the device side.
    void Drop();

private:
    std::string path_;
    int listener_ = -1;
    int connection_ = -1;
};

}  // namespace farrow_test
