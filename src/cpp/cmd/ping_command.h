// The operating system's ping program, as each platform spells it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct PingCommand {
    QString program;
    QStringList arguments;
};

// Two echo requests to `address`, waiting at most wait_ms for each.
PingCommand BuildPingCommand(const QString& address, int wait_ms);

// Text found in the program's standard output once per reply received.
QString PingReplyMarker();

// The program's standard output as text, in the encoding that program writes.
QString DecodePingOutput(const QByteArray& output);

// Whether the program's standard output shows at least one reply.
bool PingAnswered(const QByteArray& output);
