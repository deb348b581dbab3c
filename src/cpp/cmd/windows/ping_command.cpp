// Windows ping:
//   ping -n 2 -w 100 ADDRESS
// -n 2: two echo requests; -w: wait at most wait_ms for each reply. Every
// reply line carries "TTL=" in all languages ("Reply from 127.0.0.1: bytes=32
// time<1ms TTL=128"); "Destination host unreachable" lines have none. The
// program is a console program, so it writes in the OEM code page.
#include "cpp/cmd/ping_command.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <string>

PingCommand BuildPingCommand(const QString& address, int wait_ms)
{
    // The address last: Windows ping has no "--", and a text after the
    // options is always taken as the target.
    return PingCommand{
        QStringLiteral("ping"),
        {QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-w"), QString::number(wait_ms), address}};
}

QString PingReplyMarker()
{
    return QStringLiteral("TTL");
}

QString DecodePingOutput(const QByteArray& output)
{
    if (output.isEmpty()) {
        return QString();
    }
    const int size = ::MultiByteToWideChar(CP_OEMCP, 0, output.constData(), output.size(), nullptr, 0);
    if (size <= 0) {
        return QString::fromLatin1(output);
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_OEMCP, 0, output.constData(), output.size(), &wide[0], size);
    return QString::fromStdWString(wide);
}
