/*
 * Relays reports between the testbed's side of an emulated hidraw node and the virtual dongle's
 * seqpacket socket on one background thread. The constructor starts Run only when the connection
 * succeeds. Run polls the node, the socket and an eventfd: it cuts the node's byte stream into
 * 2048-byte packets and writes each packet it receives back to the node whole. The destructor
 * signals the eventfd so Run returns, joins the thread, then closes the descriptors it opened; the
 * node descriptor stays with the caller.
 */
#include "hid_node_bridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace farrow_test {

namespace {

constexpr size_t kOutputReportSize = 2048;

// Loops over partial writes and retries on EINTR; a write of zero bytes counts as failure, so the
// loop cannot spin.
bool WriteAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

HidNodeBridge::HidNodeBridge(int device_fd, const std::string& socket_path) : device_fd_(device_fd)
{
    socket_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most sun_path's size minus one bytes are copied, so the path
    // stays terminated; a longer path is cut short.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (socket_ >= 0) {
            ::close(socket_);
        }
        socket_ = -1;
        return;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

HidNodeBridge::~HidNodeBridge()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof(one));
        thread_.join();
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

void HidNodeBridge::Run()
{
    std::vector<uint8_t> pending;
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        pollfd fds[3] = {{device_fd_, POLLIN, 0}, {socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake check comes before any data handling, so a stop request wins over pending
        // reads.
        if (fds[2].revents != 0) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(device_fd_, buffer.data(), buffer.size());
            if (n < 0 && errno == EIO) {
                // The node is a pty: EIO while the host has it closed (between its opens).
                pending.clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (n <= 0) {
                return;
            }
            pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
            size_t at = 0;
            // Only whole reports go out: with 1000 bytes pending and 3000 read, one 2048-byte
            // report is sent and 1952 bytes wait for the next read.
            for (; pending.size() - at >= kOutputReportSize; at += kOutputReportSize) {
                if (::send(socket_, pending.data() + at, kOutputReportSize, MSG_NOSIGNAL) < 0) {
                    return;
                }
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (fds[0].revents != 0) {
            // A hang-up without data makes poll return at once, so the pause keeps the loop from
            // spinning; stale partial bytes are dropped, as on EIO.
            pending.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), 0);
            if (n <= 0 || !WriteAll(device_fd_, buffer.data(), static_cast<size_t>(n))) {
                return;
            }
        } else if (fds[1].revents != 0) {
            return;
        }
    }
}

}  // namespace farrow_test
