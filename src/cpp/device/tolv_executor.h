// Driver of the switch fixture: a USB serial box that connects the dongle's
// Type-C line to interface 1 or 2 on command. The serial port lives on a
// thread of the driver's own, so commands may come from any other thread,
// whatever that thread's event loop is doing.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>

class FixturePort;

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

    // How the last exchange with the fixture went.
    enum class Result {
        Ok,
        NoReply,      // no matching reply within 1000 ms
        WrongLength,  // the reply did not carry exactly one data byte
        Refused,      // the fixture answered the switch with a non-zero status
    };

    static constexpr quint16 kVendorId = 0x1A86;
    static constexpr quint16 kProductId = 0x7523;
    // Names a port to use instead of searching (a bench without the USB
    // adapter, e.g. a pseudo-terminal fixture).
    static constexpr const char* kPortOverrideEnv = "MARLIX_FIXTURE_PORT";

    // Starts the driver's thread.
    explicit TolvExecutor(QObject* parent = nullptr);
    // Closes the port on the driver's thread and joins it.
    ~TolvExecutor() override;

    // Names of the fixture adapters in system order.
    static QStringList findPorts();
    static QStringList MatchFixturePorts(const QVector<PortIds>& ports);

    static QByteArray BuildFrame(quint8 command, const QByteArray& data);
    static quint8 Crc8(const QByteArray& bytes);
    // The numbers the log shows for a result: 0, -1, -2, -3 for a switch;
    // 0, 255, 254 for a query.
    static int SwitchCode(Result result);
    static int QueryCode(Result result);

    // Both block until the driver's thread has done the work.
    bool startPort(const QString& port_name);
    void stopPort();
    // Why the last startPort failed ("No such file or directory"); empty after one that opened.
    QString lastOpenError() const;

    // Block the calling thread for the exchange.
    bool setTypecSwitch(quint8 iface);
    // The connected interface, or 255 on any failure.
    quint8 getTypecSwitch();
    Result lastResult() const { return last_result_; }

signals:
    void sigProcessUpdated(QString pro_str);

private:
    // On the driver's thread.
    void OnReply(quint8 command, const QByteArray& data);
    // Sends a command and waits for the reply command. Caller holds the
    // command mutex.
    Result Exchange(quint8 command, const QByteArray& data, quint8 reply_command, QByteArray* reply);

    QThread thread_;
    // Lives on thread_; deleted there when the thread ends.
    FixturePort* port_;
    QWaitCondition reply_cond_;
    QMutex reply_mutex_;
    quint8 reply_command_ = 0;
    QByteArray reply_data_;
    QMutex command_mutex_;
    std::atomic<Result> last_result_{Result::Ok};
    // Written and read by the thread that calls startPort.
    QString last_open_error_;
};
