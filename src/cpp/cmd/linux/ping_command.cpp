// iputils ping:
//   ping -n -c 2 -i 0.1 -W 0.1 -- ADDRESS
// -c 2: two echo requests; -i: sent wait_ms apart; -W: after the last one,
// wait at most wait_ms for a reply; -n: no reverse look-up of the replies.
// Each reply line reads "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=...",
// so "ttl=" marks a reply. An unknown host ends at once with an error on
// standard error and nothing on standard output.
#include "cpp/cmd/ping_command.h"

PingCommand BuildPingCommand(const QString& address, int wait_ms)
{
    const QString seconds = QString::number(wait_ms / 1000.0, 'f', 3);
    return PingCommand{QStringLiteral("ping"),
                       {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-i"), seconds,
                        QStringLiteral("-W"), seconds, QStringLiteral("--"), address}};
}

QString PingReplyMarker()
{
    return QStringLiteral("ttl=");
}

QString DecodePingOutput(const QByteArray& output)
{
    return QString::fromLocal8Bit(output);
}
