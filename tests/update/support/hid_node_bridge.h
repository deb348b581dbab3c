// Plays the device behind an emulated /dev/hidrawN with the virtual dongle's HID
// face: what the host writes to the node (a byte stream on the testbed's side)
// goes to the dongle's seqpacket socket as 2048-byte output reports, and each
// input report of the dongle goes back to the node.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace farrow_test {

class HidNodeBridge {
public:
    // device_fd: the testbed's side of the node (not owned); socket_path: the dongle's HID socket.
    HidNodeBridge(int device_fd, const std::string& socket_path);
    // Stops relaying and closes the dongle connection.
    ~HidNodeBridge();

    HidNodeBridge(const HidNodeBridge&) = delete;
    HidNodeBridge& operator=(const HidNodeBridge&) = delete;

    bool Connected() const { return socket_ >= 0; }

private:
    void Run();

    int device_fd_;
    int socket_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace farrow_test
