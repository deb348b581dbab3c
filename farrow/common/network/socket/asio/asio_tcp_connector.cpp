/*
 * Starts one TLS client connection per Connect call. It builds a TLS context that trusts the
 * stored certificate authority, makes an AsioPackageSocket and opens it, binding it to the
 * configured link interface when one is set, and then connects asynchronously. On the I/O thread,
 * the completion runs OnConnected, then Handshake, then OnHandshak. Each of these handlers holds a
 * shared_ptr to the socket, so the socket stays alive through the whole chain. The callback gets
 * nullptr when a failure comes before the socket exists, and otherwise gets the socket with the
 * error; after a successful handshake the socket is already receiving.
 */
#include "common/network/socket/asio/asio_tcp_connector.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <exception>
#include <utility>

#include "common/farrow_log.h"
#include "common/network/link_interface.h"
#include "common/network/socket/certificate_authority.h"

namespace dongle {

AsioTcpConnector::AsioTcpConnector(asio::io_context& io_context, std::string link)
    : io_context_(io_context), link_(std::move(link))
{
    FARROW_LOG(Logi, "AsioTcpConnector create!");
}

AsioTcpConnector::~AsioTcpConnector()
{
    FARROW_LOG(Logi, "AsioTcpConnector destory!");
}

void AsioTcpConnector::Connect(const std::string& ip, uint16_t port, ConnectCallback callback)
{
    std::shared_ptr<asio::ssl::context> tls;
    try {
        // Any TLS version the library allows, as client; no options.
        tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls);
    } catch (const std::system_error& e) {
        FARROW_LOG(Loge, "create tls context fail, ec: {}, msg: {}", e.code().value(), e.what());
        // No socket exists yet, so the callback gets nullptr; failures from here on hand over the
        // created socket instead.
        callback(nullptr, e.code());
        return;
    }
    const auto authority = GetCertificateAuthority();
    if (authority.empty()) {
        FARROW_LOG(Loge, "no certificate authority to trust, connect refused");
        callback(nullptr, std::make_error_code(std::errc::invalid_argument));
        return;
    }
    asio::error_code ec;
    // Every certificate of the text goes into the trusted store. The peer is not required
    // to verify against it (the library's default verify mode stays as it is).
    tls->add_certificate_authority(asio::buffer(authority), ec);
    if (ec) {
        FARROW_LOG(Loge, "add_certificate_authority fail, ec: {}, msg: {}", ec.value(), ec.message());
        callback(nullptr, ec);
        return;
    }
    // The socket is kept in socket_ so that Cancel can close the attempt; a new Connect replaces
    // it, so Cancel can no longer reach an earlier attempt's socket.
    socket_ = std::make_shared<AsioPackageSocket>(io_context_, std::move(tls));
    const auto address = asio::ip::make_address(ip, ec);
    if (ec) {
        FARROW_LOG(Loge, "parse ip fail, ip: {}, ec: {}, msg: {}", ip, ec.value(), ec.message());
        callback(socket_, ec);
        return;
    }
    const asio::ip::tcp::endpoint endpoint(address, port);
    // The native socket is opened here, not left to async_connect, because BindToLinkInterface
    // below needs its handle to exist first.
    ec = socket_->Open(endpoint.protocol());
    if (ec) {
        FARROW_LOG(Loge, "connect fail, ec: {}, msg: {}", ec.value(), ec.message());
        callback(socket_, ec);
        return;
    }
    if (!link_.empty()) {
        // Every dongle answers at the same address: the route alone cannot tell them apart.
        const std::error_code bound =
            BindToLinkInterface(socket_->GetStream().lowest_layer().native_handle(), link_, endpoint.address().is_v6());
        if (bound) {
            FARROW_LOG(Loge, "bind to network interface {} fail, ec: {}, msg: {}", link_, bound.value(),
                       bound.message());
            callback(socket_, bound);
            return;
        }
        FARROW_LOG(Logi, "socket bound to network interface {}", link_);
    }
    // The lambda's own copy of socket_ keeps the socket alive until the completion runs, even if
    // the connector or a later Connect drops its pointer.
    socket_->GetStream().lowest_layer().async_connect(
        endpoint, [socket = socket_, callback = std::move(callback)](const asio::error_code& error) {
            OnConnected(socket, callback, error);
        });
}

void AsioTcpConnector::Cancel()
{
    if (socket_) {
        socket_->Close();
    }
}

void AsioTcpConnector::OnConnected(const std::shared_ptr<AsioPackageSocket>& socket, const ConnectCallback& callback,
                                   const asio::error_code& ec)
{
    if (ec) {
        FARROW_LOG(Loge, "connect fail, ec: {}, msg: {}", ec.value(), ec.message());
        callback(socket, ec);
        return;
    }
    FARROW_LOG(Logi, "connect success, local port: {}", socket->GetLocalAddr().port);
    // Request and answer alternate: a package's last small segment must not wait for
    // the peer's delayed acknowledgement.
    asio::error_code option_error;
    // option_error is ignored, so a socket without the option still goes on to the handshake.
    socket->GetStream().lowest_layer().set_option(asio::ip::tcp::no_delay(true), option_error);
    Handshake(socket, callback);
}

void AsioTcpConnector::Handshake(const std::shared_ptr<AsioPackageSocket>& socket, const ConnectCallback& callback)
{
    FARROW_LOG(Logi, "start handshake");
    socket->GetStream().async_handshake(asio::ssl::stream_base::client, [socket, callback](const asio::error_code& ec) {
        OnHandshak(socket, callback, ec);
    });
}

void AsioTcpConnector::OnHandshak(const std::shared_ptr<AsioPackageSocket>& socket, const ConnectCallback& callback,
                                  const asio::error_code& ec)
{
    if (ec) {
        FARROW_LOG(Loge, "handshake fail, ec: {}, msg: {}", ec.value(), ec.message());
    } else {
        FARROW_LOG(Logi, "handleshake success");
        // Not enforced; said for whoever reads the log of a dongle with an unknown certificate.
        const long verify = SSL_get_verify_result(socket->GetStream().native_handle());
        FARROW_LOG(Logi, "peer certificate check: {}", X509_verify_cert_error_string(verify));
        // Reading starts before the caller learns of the connection.
        socket->StartReceive();
    }
    // Reached on both paths; on a handshake error the socket is handed over without being closed
    // here.
    callback(socket, ec);
}

}  // namespace dongle
