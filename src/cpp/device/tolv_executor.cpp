/*
 * Drives the switch fixture from any thread. A FixturePort lives on thread_, each command is
 * posted to it, and the caller waits on reply_cond_ until OnReply, run on that thread, stores the
 * matching reply. command_mutex_ lets one exchange run at a time, and reply_mutex_ guards the
 * reply fields shared by the two threads.
 */
#include "cpp/device/tolv_executor.h"

#include <QMutexLocker>
#include <QSerialPortInfo>

#include "cpp/common/app_log.h"
#include "cpp/device/fixture_port.h"

namespace {

constexpr char kHead = char(0xA5);
constexpr char kAddress = 0x01;
constexpr char kTail = 0x55;
constexpr quint8 kCmdConnect = 0x03;
constexpr quint8 kCmdConnectReply = 0x04;
constexpr quint8 kCmdQuery = 0x05;
constexpr quint8 kCmdQueryReply = 0x06;
constexpr unsigned long kReplyWaitMs = 1000;

}  // namespace

// The port gets no parent because only a parentless object can be moved to another thread;
// deleteLater removes it once thread_ finishes.
TolvExecutor::TolvExecutor(QObject* parent) : QObject(parent), port_(new FixturePort())
{
    MLOGI("TolvExecutor create!");
    thread_.setObjectName(QStringLiteral("fixture"));
    port_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, port_, &QObject::deleteLater);
    // DirectConnection runs OnReply on the port's thread as the signal is emitted, so replies
    // arrive even when the waiting thread runs no event loop.
    connect(port_, &FixturePort::sigReply, this, &TolvExecutor::OnReply, Qt::DirectConnection);
    // Passed on at once: the lines belong to the exchange in progress.
    connect(port_, &FixturePort::sigProcessUpdated, this, &TolvExecutor::sigProcessUpdated, Qt::DirectConnection);
    thread_.start();
}

TolvExecutor::~TolvExecutor()
{
    // Ending the thread deletes the port there, which closes it.
    thread_.quit();
    thread_.wait();
    MLOGI("TolvExecutor destory!");
}

QStringList TolvExecutor::findPorts()
{
    const QString override_name = qEnvironmentVariable(kPortOverrideEnv);
    if (!override_name.isEmpty()) {
        return {override_name};
    }
    QVector<PortIds> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortIds ids;
        ids.name = info.portName();
        ids.has_ids = info.hasVendorIdentifier() && info.hasProductIdentifier();
        ids.vendor_id = info.vendorIdentifier();
        ids.product_id = info.productIdentifier();
        ports.append(ids);
    }
    return MatchFixturePorts(ports);
}

QStringList TolvExecutor::MatchFixturePorts(const QVector<PortIds>& ports)
{
    QStringList names;
    for (const PortIds& p : ports) {
        if (p.has_ids && p.vendor_id == kVendorId && p.product_id == kProductId) {
            names.append(p.name);
        }
    }
    return names;
}

quint8 TolvExecutor::Crc8(const QByteArray& bytes)
{
    quint8 crc = 0;
    // CRC-8 with polynomial 0x07 and start value 0, one bit at a time. Each byte is XORed in, then
    // shifted eight times; for the single byte 01, the eighth shift finds the top bit set and
    // gives 07.
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) ? quint8((crc << 1) ^ 0x07) : quint8(crc << 1);
        }
    }
    return crc;
}

QByteArray TolvExecutor::BuildFrame(quint8 command, const QByteArray& data)
{
    // The checksum covers command, length and data but not head, address or tail. A switch to
    // interface 1 sends A5 01 03 01 01, then the checksum, then 55.
    QByteArray body;
    body.append(char(command));
    body.append(char(quint8(data.size())));
    body.append(data);
    QByteArray frame;
    frame.append(kHead);
    frame.append(kAddress);
    frame.append(body);
    frame.append(char(Crc8(body)));
    frame.append(kTail);
    return frame;
}

int TolvExecutor::SwitchCode(Result result)
{
    switch (result) {
        case Result::Ok: return 0;
        case Result::NoReply: return -1;
        case Result::WrongLength: return -2;
        case Result::Refused: return -3;
    }
    return -1;
}

int TolvExecutor::QueryCode(Result result)
{
    switch (result) {
        case Result::Ok: return 0;
        case Result::WrongLength: return 254;
        case Result::NoReply:
        case Result::Refused: return 255;
    }
    return 255;
}

bool TolvExecutor::startPort(const QString& port_name)
{
    bool opened = false;
    QString error;
    // BlockingQueuedConnection runs the lambda on thread_ and waits for it to finish, so opened
    // and error can be captured by reference. Calling this from thread_ itself would deadlock.
    QMetaObject::invokeMethod(
        port_,
        [this, &opened, &error, port_name] {
            opened = port_->Open(port_name);
            if (!opened) {
                error = port_->OpenError();
            }
        },
        Qt::BlockingQueuedConnection);
    last_open_error_ = error;
    return opened;
}

QString TolvExecutor::lastOpenError() const
{
    return last_open_error_;
}

void TolvExecutor::stopPort()
{
    QMetaObject::invokeMethod(
        port_, [this] { port_->Close(); }, Qt::BlockingQueuedConnection);
}

void TolvExecutor::OnReply(quint8 command, const QByteArray& data)
{
    QMutexLocker lock(&reply_mutex_);
    reply_command_ = command;
    // Data is appended, not replaced, so a stray reply that lands while Exchange waits adds its
    // bytes as well; any total other than one byte ends as WrongLength.
    reply_data_.append(data);
    reply_cond_.wakeAll();
}

TolvExecutor::Result TolvExecutor::Exchange(quint8 command, const QByteArray& data, quint8 reply_command,
                                            QByteArray* reply)
{
    // The fields are reset under reply_mutex_ before the frame is posted, and wait releases that
    // mutex. A reply therefore cannot be stored between the reset and the wait and be missed.
    QMutexLocker lock(&reply_mutex_);
    reply_command_ = 0;
    reply_data_.clear();
    const QByteArray frame = BuildFrame(command, data);
    FixturePort* port = port_;
    QMetaObject::invokeMethod(
        port_, [port, frame] { port->Send(frame); }, Qt::QueuedConnection);
    while (reply_command_ != reply_command) {
        // A reply of another command restarts the full wait.
        if (!reply_cond_.wait(&reply_mutex_, kReplyWaitMs)) {
            return Result::NoReply;
        }
    }
    *reply = reply_data_;
    // Both commands answer with exactly one byte: a status for the switch, the interface number
    // for the query.
    return reply->size() == 1 ? Result::Ok : Result::WrongLength;
}

bool TolvExecutor::setTypecSwitch(quint8 iface)
{
    Result result = Result::Ok;
    {
        // Held for the whole exchange, so that a second caller cannot reset the reply fields
        // during this wait.
        QMutexLocker command_lock(&command_mutex_);
        QByteArray reply;
        result = Exchange(kCmdConnect, QByteArray(1, char(iface)), kCmdConnectReply, &reply);
        // A non-zero status turns an answered switch into Refused, which is logged as -3.
        if (result == Result::Ok && reply.at(0) != 0) {
            result = Result::Refused;
        }
    }
    last_result_ = result;
    if (result != Result::Ok) {
        MLOGI("err_code: {}", SwitchCode(result));
    }
    return result == Result::Ok;
}

quint8 TolvExecutor::getTypecSwitch()
{
    Result result = Result::Ok;
    quint8 iface = 0;
    {
        QMutexLocker command_lock(&command_mutex_);
        QByteArray reply;
        result = Exchange(kCmdQuery, QByteArray(), kCmdQueryReply, &reply);
        if (result == Result::Ok) {
            iface = quint8(reply.at(0));
        }
    }
    last_result_ = result;
    if (result != Result::Ok) {
        MLOGI("err_code: {}", QueryCode(result));
        return 255;
    }
    return iface;
}
