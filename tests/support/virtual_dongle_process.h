// Runs tools/virtual_dongle as a child process for tests and benchmarks: its
// own loopback address, FTP on port 21 there unless told otherwise, MQTT on a
// free port, a throw-away data folder. Faults are switched through its
// control socket. Also points the application's settings at it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class VirtualDongleProcess {
public:
    // Where the real dongle's FTP daemon listens; binding it needs root.
    static constexpr quint16 kDefaultFtpPort = 21;
    // For tests that never use FTP: the dongle picks a free port.
    static constexpr quint16 kAnyFtpPort = 0;

    VirtualDongleProcess();
    // Stops the dongle and its broker.
    ~VirtualDongleProcess();

    // Starts the dongle and waits for its READY line; false with a reason.
    bool Start(const QString& address, const QStringList& extra_args, QString* error,
               quint16 ftp_port = kDefaultFtpPort);
    void Stop();

    QString Address() const { return address_; }
    quint16 MqttPort() const { return mqtt_port_; }
    qint64 Pid() const { return process_.processId(); }
    QString DataDir() const { return data_dir_->path(); }
    // Host path of a file of the dongle's file system.
    QString HostPath(const QString& remote_path) const;
    QByteArray ReadRemote(const QString& remote_path, bool* exists = nullptr) const;
    // The "cmd" of every request the dongle received, in order; a request it
    // could not read counts as an empty string.
    QStringList Commands() const;
    // One control-channel command ("reply none", "delay 800", ...); the answer
    // line ("OK ..." / "ERR ...").
    QString Control(const QString& line) const;
    // Its stderr so far, for failure messages.
    QString Log() const;

    // server/ip_addr and server/mqtt_port of the running Application.
    void PointSettingsHere() const;

private:
    std::unique_ptr<QTemporaryDir> data_dir_;
    QProcess process_;
    QString address_;
    quint16 mqtt_port_ = 0;
};

}  // namespace testsupport
