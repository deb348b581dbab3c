/*
 * Two loopback helpers. FreeLoopbackPort asks the OS for an ephemeral port by binding port 0.
 * WaitForPort polls with fresh TCP connects until a listener answers or the timeout ends.
 */
#include "support/net_wait.h"

#include <asio.hpp>

#include <thread>

namespace testsupport {

int FreeLoopbackPort(const std::string& address)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address(address), 0));
    // The acceptor closes on return and releases the port, so another process can take it before
    // the caller binds it.
    return acceptor.local_endpoint().port();
}

bool WaitForPort(const std::string& address, int port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    asio::io_context io;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), static_cast<unsigned short>(port));
    // A zero or negative timeout returns false without a single attempt.
    while (std::chrono::steady_clock::now() < deadline) {
        asio::ip::tcp::socket socket(io);
        asio::error_code ec;
        socket.connect(endpoint, ec);
        if (!ec) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace testsupport
