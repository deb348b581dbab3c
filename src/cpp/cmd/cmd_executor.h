// Runs shell commands on the dongle of the settings through its command
// executor, one blocking call per command.
#pragma once

#include <QObject>
#include <QScopedPointer>
#include <QString>

#include <string>

class CmdExecutorPrivate;

class CmdExecutor : public QObject {
    Q_OBJECT
public:
    // Starts connecting to "server/ip_addr":"server/mqtt_port" at once; the
    // connection is not ready when the constructor returns.
    explicit CmdExecutor(QObject* parent = nullptr);
    ~CmdExecutor() override;

    bool IsConnected() const;

    // Sends `cmd` and waits up to timeout_ms for its output. True with the
    // output in `out` (possibly empty) when a reply came in time; false with
    // `out` untouched when not connected, on time-out, or when the reply is
    // longer than 16 MiB.
    bool Cmd(std::string cmd, std::string& out, quint16 timeout_ms);
    bool Cmd(QString cmd, QString& out, quint16 timeout_ms);

private:
    QScopedPointer<CmdExecutorPrivate> d_;
};
