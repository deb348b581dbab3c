// The virtual dongle (tools/virtual_dongle) as a child process on a loopback
// address, with its MQTT broker on a free port. Faults are switched through
// its standard input.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class VirtualDongleProcess {
public:
    explicit VirtualDongleProcess(QString address = QStringLiteral("127.0.0.1"));
    // Stops the dongle and its broker.
    ~VirtualDongleProcess();

    // Starts the dongle and waits for its READY line.
    bool Start(int timeout_ms = 30000);
    void Stop();
    // Sends one control command ("reply none", "delay 800", ...); true on "OK".
    bool Control(const QString& command, int timeout_ms = 10000);

    QString address() const { return address_; }
    quint16 mqttPort() const { return mqtt_port_; }
    // The "cmd" member of every request the dongle has received, in order.
    QStringList ReceivedCommands() const;
    // What the dongle logged so far.
    QString ErrorOutput() const;

private:
    bool ReadLine(QString& line, int timeout_ms);

    QString address_;
    quint16 mqtt_port_ = 0;
    QTemporaryDir dir_;
    QProcess process_;
};
