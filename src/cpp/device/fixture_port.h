// The switch fixture's serial line, living on the fixture driver's thread:
// opens and closes the port, writes frames and hands over the reply frames
// that arrive.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

class FixturePort : public QObject {
    Q_OBJECT
public:
    explicit FixturePort(QObject* parent = nullptr);
    ~FixturePort() override;

    // All four run on the port's thread.
    bool Open(const QString& port_name);
    // Why the last Open failed, in the serial port's words.
    QString OpenError() const;
    void Close();
    void Send(const QByteArray& frame);

signals:
    // A well-formed frame from the fixture (checksum not examined); emitted
    // on the port's thread.
    void sigReply(quint8 command, QByteArray data);
    void sigProcessUpdated(QString pro_str);

private:
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);

    // A child, so it moves to the driver's thread with this object.
    QSerialPort* port_;
    QString last_error_name_;
};
