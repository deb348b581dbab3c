// --socket HOST[:PORT]: the dongle's package server through the host's network stack,
// connected as the update client does (attempts of 1500 ms, 100 ms apart).
#include <QHostAddress>

#include <chrono>

#include "cli_update_common.h"
#include "farrow/dongle_endpoint.h"
#include "farrow/error_code.h"
#include "farrow/socket_connection.h"

namespace {

struct Endpoint {
    std::string host;
    uint16_t port = dongle::kDonglePackagePort;
};

// The update client's HOST[:PORT], with an IP address for HOST (nothing is looked up).
bool ParseEndpoint(const QString& text, Endpoint* out)
{
    return dongle::ParseDongleEndpoint(text.toStdString(), out->host, out->port)
           && !QHostAddress(QString::fromStdString(out->host)).isNull();
}

QString Check(const QString& target)
{
    Endpoint endpoint;
    if (!ParseEndpoint(target, &endpoint)) {
        return QStringLiteral("--socket takes an IP address with an optional port, e.g. 192.168.244.253:20001");
    }
    return QString();
}

std::shared_ptr<dongle::ISession> Open(const QString& target, int wait_ms, dongle::Error* error)
{
    Endpoint endpoint;
    ParseEndpoint(target, &endpoint);
    auto connection = std::make_shared<dongle::SocketConnection>();
    if (!connection->Connect(endpoint.host, endpoint.port, std::chrono::milliseconds(wait_ms))) {
        *error = dongle::Error(dongle::ErrorCode::ConnectTimeout);
        return nullptr;
    }
    const auto session = connection->Session();
    // The session's owner travels with it.
    return std::shared_ptr<dongle::ISession>(connection, session.get());
}

const CliDongleLinkRegistrar socketLink({QStringLiteral("--socket"), QStringLiteral("HOST[:PORT]"), Open, Check});

}  // namespace
