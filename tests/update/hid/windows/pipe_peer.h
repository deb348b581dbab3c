// The device side of a HID interface stand-in on Windows: a named pipe in
// message mode, one report per message, which HidFile opens by its path as it
// opens a HID collection (overlapped requests, no HID capabilities).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace farrow_test {

class PipePeer {
public:
    // name: unique among the running tests; the pipe is \\.\pipe\ plus it.
    explicit PipePeer(const std::string& name);
    ~PipePeer();
    PipePeer(const PipePeer&) = delete;
    PipePeer& operator=(const PipePeer&) = delete;

    const std::string& Path() const { return path_; }
    // Waits (up to limit_ms) until the host has opened the pipe.
    bool Accept(int limit_ms = 5000);
    // The next message; nothing on time-out or when the host has closed.
    std::optional<std::vector<uint8_t>> Receive(int limit_ms = 5000);
    bool Send(const std::vector<uint8_t>& message);

private:
    std::string path_;
    void* pipe_ = nullptr;
    void* connect_event_ = nullptr;
    bool connected_ = false;
    // The pending connect request (an OVERLAPPED).
    std::vector<unsigned char> connect_;
};

}  // namespace farrow_test
