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

    // Why the last Cmd returned false.
    enum class Failure {
        kNone,
        kNotConnected,  // the broker has not accepted the connection (yet)
        kNoReply,       // nothing came back within the time-out
        kReplyTooLong,  // the reply was refused for its size
    };

    bool IsConnected() const;

    // Sends `cmd` and waits up to timeout_ms for its output. True with the
    // output in `out` (possibly empty) when a reply came in time; false with
    // `out` untouched when not connected, on time-out, or when the reply is
    // longer than 16 MiB.
    bool Cmd(std::string cmd, std::string& out, quint16 timeout_ms);
    bool Cmd(QString cmd, QString& out, quint16 timeout_ms);

    // Of the last Cmd on this executor; kNone after one that succeeded.
    Failure LastFailure() const;
    // The same for people: "the command channel to 127.0.0.41:1 is not
    // connected (Connection refused)", "no reply within 1000 ms"; empty for kNone.
    QString LastFailureText() const;
    // What the user can do about a failure; empty when there is nothing.
    QString Advice(Failure failure) const;

private:
    QScopedPointer<CmdExecutorPrivate> d_;
};
