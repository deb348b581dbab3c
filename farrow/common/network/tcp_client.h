// The PC side of one connection to a dongle's package server: picks the connector for
// the dongle's communication mode, connects within a time limit, sends packages and
// returns the dongle's responses.
#pragma once

#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "common/network/socket/i_package_socket.h"
#include "farrow/communication_mode.h"

namespace dongle {

class TcpClient {
public:
    // io_context is not owned; its thread runs the host-stack sockets' completions.
    TcpClient(asio::io_context& io_context, CommunicationMode mode);
    // Closes the connection: its reads would otherwise keep it open.
    ~TcpClient();

    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // The network interface the connections of mode Socket leave through (FindLinkInterface);
    // empty (the default): wherever the route says. Before Connect.
    void SetLinkInterface(const std::string& link) { link_ = link; }
    // True when a connected, TLS-secured, receiving socket is stored (replacing, and
    // closing, an earlier one). May be called again after a failure. keep_waiting (may be
    // empty) is asked every 50 ms while the attempt runs: false gives it up at once.
    bool Connect(const std::string& ip, uint16_t port, uint32_t timeout_ms,
                 const std::function<bool()>& keep_waiting = std::function<bool()>());
    // The dongle's answer, or a response made locally for a failure (2000 without a socket).
    std::shared_ptr<ResponsePackage> Send(std::shared_ptr<BasePackage> base);
    void Close();
    // The current connection, if any.
    std::shared_ptr<IPackageSocket> GetSocket();

private:
    using ConnectWaiter = std::promise<std::shared_ptr<IPackageSocket>>;

    static void OnConnect(std::shared_ptr<IPackageSocket> socket, std::error_code ec,
                          const std::weak_ptr<ConnectWaiter>& weak_waiter);

    asio::io_context& io_context_;
    const CommunicationMode mode_;
    std::string link_;
    std::mutex socket_mutex_;
    std::shared_ptr<IPackageSocket> socket_;
};

}  // namespace dongle
