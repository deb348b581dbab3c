// Driver of the switch fixture: a USB serial box that connects the dongle's
// Type-C line to interface 1 or 2 on command.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWaitCondition>

#include <atomic>

class TolvExecutor : public QObject {
    Q_OBJECT
public:
    // What the port search needs to know of one serial port.
    struct PortIds {
        QString name;
        bool has_ids = false;
        quint16 vendor_id = 0;
        quint16 product_id = 0;
    };

    static constexpr quint16 kVendorId = 0x1A86;
    static constexpr quint16 kProductId = 0x7523;
    // Names a port to use instead of searching (a bench without the USB
    // adapter, e.g. a pseudo-terminal fixture).
    static constexpr const char* kPortOverrideEnv = "MARLIX_FIXTURE_PORT";

    explicit TolvExecutor(QObject* parent = nullptr);
    ~TolvExecutor() override;

    // Names of the fixture adapters in system order.
    static QStringList findPorts();
    static QStringList MatchFixturePorts(const QVector<PortIds>& ports);

    static QByteArray BuildFrame(quint8 command, const QByteArray& data);
    static quint8 Crc8(const QByteArray& bytes);

    // Both block until the executor's thread has done the work; never call
    // them from that thread.
    bool startPort(const QString& port_name);
    void stopPort();

    // Called from a thread other than the executor's.
    bool setTypecSwitch(quint8 iface);
    quint8 getTypecSwitch();
    // Code of the last exchange: 0, -1 time-out, -2 wrong length, -3 refused
    // (switch); 0, 254 wrong length, 255 time-out (query).
    int lastErrorCode() const { return last_error_code_; }

signals:
    void sigStart(QString port_name, bool* ret);
    void sigStop();
    void sigSendData(QByteArray data);
    void sigProcessUpdated(QString pro_str);

private slots:
    void slotStart(QString port_name, bool* ret);
    void slotStop();
    void slotRecvData();
    void slotSendData(QByteArray data);
    void slotErrorOccurred(QSerialPort::SerialPortError error);

private:
    void sendFrame(quint8 command, const QByteArray& data);
    // Sends a command and waits for the reply command; returns false on time-out.
    bool exchange(quint8 command, const QByteArray& data, quint8 reply_command, QByteArray* reply);

    QSerialPort port_;
    QWaitCondition reply_cond_;
    QMutex reply_mutex_;
    quint8 reply_command_ = 0;
    QByteArray reply_data_;
    QMutex command_mutex_;
    QString last_error_name_;
    std::atomic<int> last_error_code_{0};
};
