// Connector for dongles in communication mode Socket: TCP through the host's network
// stack, TLS by OpenSSL, completions on the I/O context's thread.
#pragma once

#include <asio.hpp>

#include <memory>
#include <string>

#include "common/network/socket/asio/asio_package_socket.h"
#include "common/network/socket/i_tcp_connector.h"

namespace dongle {

class AsioTcpConnector : public ITcpConnector {
public:
    // io_context is not owned; it must outlive every socket made here. link: the network
    // interface every connection must leave through (FindLinkInterface); empty: any.
    explicit AsioTcpConnector(asio::io_context& io_context, std::string link = std::string());
    ~AsioTcpConnector() override;

    // Failures that come before the attempt starts (TLS set-up, an address text that does
    // not parse) are reported through the callback at once.
    void Connect(const std::string& ip, uint16_t port, ConnectCallback callback) override;
    // Closes the socket of the attempt, if any.
    void Cancel() override;

private:
    static void OnConnected(const std::shared_ptr<AsioPackageSocket>& socket, const ConnectCallback& callback,
                            const asio::error_code& ec);
    static void Handshake(const std::shared_ptr<AsioPackageSocket>& socket, const ConnectCallback& callback);
    static void OnHandshak(const std::shared_ptr<AsioPackageSocket>& socket, const ConnectCallback& callback,
                           const asio::error_code& ec);

    asio::io_context& io_context_;
    const std::string link_;
    std::shared_ptr<AsioPackageSocket> socket_;
};

}  // namespace dongle
