// --socket HOST[:PORT]: the dongle's package server through the host's network stack,
// connected as the update client does (attempts of 1500 ms, 100 ms apart).
#include <QHostAddress>

#include "cli_update_common.h"
#include "farrow/dongle_endpoint.h"
#include "farrow/socket_dongle_link.h"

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

std::shared_ptr<dongle::DongleLink> Make(const QString& target)
{
    Endpoint endpoint;
    ParseEndpoint(target, &endpoint);
    return std::make_shared<dongle::SocketDongleLink>(endpoint.host, endpoint.port);
}

const CliDongleLinkRegistrar socketLink({QStringLiteral("--socket"), QStringLiteral("HOST[:PORT]"), Make, Check});

}  // namespace
