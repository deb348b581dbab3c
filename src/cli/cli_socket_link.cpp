// --socket HOST[:PORT]: the dongle's package server through the host's network stack,
// connected as the update client does (attempts of 1500 ms, 100 ms apart).
#include <QHostAddress>

#include <chrono>

#include "cli_update_common.h"
#include "farrow/error_code.h"
#include "farrow/socket_connection.h"

namespace {

struct Endpoint {
    QString host;
    quint16 port = dongle::kDonglePackagePort;
};

// "HOST" or "HOST:PORT"; an IPv6 address goes in brackets when a port follows.
bool ParseEndpoint(const QString& text, Endpoint* out)
{
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return false;
        }
        host = text.mid(1, close - 1);
        const QString after = text.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                return false;
            }
            port = after.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    }
    if (QHostAddress(host).isNull()) {
        return false;
    }
    out->host = host;
    if (!port.isNull()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        if (!ok || value == 0 || value > 65535) {
            return false;
        }
        out->port = static_cast<quint16>(value);
    }
    return true;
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
    if (!connection->Connect(endpoint.host.toStdString(), endpoint.port, std::chrono::milliseconds(wait_ms))) {
        *error = dongle::Error(dongle::ErrorCode::ConnectTimeout);
        return nullptr;
    }
    const auto session = connection->Session();
    // The session's owner travels with it.
    return std::shared_ptr<dongle::ISession>(connection, session.get());
}

const CliDongleLinkRegistrar socketLink({QStringLiteral("--socket"), QStringLiteral("HOST[:PORT]"), Open, Check});

}  // namespace
