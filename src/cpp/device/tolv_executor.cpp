#include "cpp/device/tolv_executor.h"

#include <QMetaEnum>
#include <QMutexLocker>
#include <QSerialPortInfo>

#include "cpp/common/app_log.h"

namespace {

constexpr char kHead = char(0xA5);
constexpr char kAddress = 0x01;
constexpr char kTail = 0x55;
constexpr quint8 kCmdConnect = 0x03;
constexpr quint8 kCmdConnectReply = 0x04;
constexpr quint8 kCmdQuery = 0x05;
constexpr quint8 kCmdQueryReply = 0x06;
constexpr unsigned long kReplyWaitMs = 1000;
constexpr int kWriteWaitMs = 500;

std::string hexText(const QByteArray& bytes)
{
    return bytes.toHex('-').toUpper().toStdString();
}

}  // namespace

TolvExecutor::TolvExecutor(QObject* parent) : QObject(parent)
{
    MLOGI("TolvExecutor create!");
    connect(this, &TolvExecutor::sigStart, this, &TolvExecutor::slotStart, Qt::BlockingQueuedConnection);
    connect(this, &TolvExecutor::sigStop, this, &TolvExecutor::slotStop, Qt::BlockingQueuedConnection);
}

TolvExecutor::~TolvExecutor()
{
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

bool TolvExecutor::startPort(const QString& port_name)
{
    bool ret = false;
    emit sigStart(port_name, &ret);
    return ret;
}

void TolvExecutor::stopPort()
{
    emit sigStop();
}

void TolvExecutor::slotStart(QString port_name, bool* ret)
{
    MLOGI("start");
    port_.setPortName(port_name);
    port_.setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    connect(&port_, &QSerialPort::errorOccurred, this, &TolvExecutor::slotErrorOccurred, Qt::UniqueConnection);
    connect(&port_, &QSerialPort::readyRead, this, &TolvExecutor::slotRecvData, Qt::UniqueConnection);
    connect(this, &TolvExecutor::sigSendData, this, &TolvExecutor::slotSendData, Qt::UniqueConnection);
    *ret = port_.open(QIODevice::ReadWrite);
}

void TolvExecutor::slotStop()
{
    MLOGI("stop");
    last_error_name_.clear();
    disconnect(&port_, &QSerialPort::errorOccurred, this, &TolvExecutor::slotErrorOccurred);
    disconnect(&port_, &QSerialPort::readyRead, this, &TolvExecutor::slotRecvData);
    disconnect(this, &TolvExecutor::sigSendData, this, &TolvExecutor::slotSendData);
    port_.close();
}

void TolvExecutor::sendFrame(quint8 command, const QByteArray& data)
{
    emit sigSendData(BuildFrame(command, data));
}

void TolvExecutor::slotSendData(QByteArray data)
{
    if (!port_.isOpen()) {
        emit sigProcessUpdated(tr("设备不在运行状态!"));
        return;
    }
    const qint64 written = port_.write(data);
    port_.waitForBytesWritten(kWriteWaitMs);
    const std::string hex = hexText(data);
    MLOGI("Send: {}", hex);
    if (written <= 0) {
        MLOGI("write: {}", written);
        emit sigProcessUpdated(
            QStringLiteral("Device data sending error: %1, errcode: %2").arg(QString::fromStdString(hex)).arg(written));
    }
}

void TolvExecutor::slotRecvData()
{
    const QByteArray chunk = port_.readAll();
    const std::string hex = hexText(chunk);
    MLOGI("Recv: {}", hex);
    // The fixture answers each command with one write, so a chunk is taken
    // as one whole frame.
    if (chunk.isEmpty() || chunk.front() != kHead || chunk.back() != kTail) {
        MLOGW("data error!");
        emit sigProcessUpdated(QStringLiteral("Device data receiving error: %1").arg(QString::fromStdString(hex)));
        return;
    }
    if (chunk.size() <= 5 || chunk.at(1) != kAddress) {
        return;
    }
    const int n = quint8(chunk.at(3));
    if (chunk.size() != n + 6) {
        return;
    }
    QMutexLocker lock(&reply_mutex_);
    reply_command_ = quint8(chunk.at(2));
    reply_data_.append(chunk.mid(4, n));
    reply_cond_.wakeAll();
}

bool TolvExecutor::exchange(quint8 command, const QByteArray& data, quint8 reply_command, QByteArray* reply)
{
    // Caller holds the command mutex and the reply mutex.
    reply_command_ = 0;
    reply_data_.clear();
    sendFrame(command, data);
    while (reply_command_ != reply_command) {
        // A reply of another command restarts the full wait.
        if (!reply_cond_.wait(&reply_mutex_, kReplyWaitMs)) {
            return false;
        }
    }
    *reply = reply_data_;
    return true;
}

bool TolvExecutor::setTypecSwitch(quint8 iface)
{
    int err_code = 0;
    {
        QMutexLocker command_lock(&command_mutex_);
        QMutexLocker reply_lock(&reply_mutex_);
        QByteArray reply;
        if (!exchange(kCmdConnect, QByteArray(1, char(iface)), kCmdConnectReply, &reply)) {
            err_code = -1;
        } else if (reply.size() != 1) {
            err_code = -2;
        } else if (reply.at(0) != 0) {
            err_code = -3;
        }
    }
    last_error_code_ = err_code;
    if (err_code != 0) {
        MLOGI("err_code: {}", err_code);
    }
    return err_code == 0;
}

quint8 TolvExecutor::getTypecSwitch()
{
    int err_code = 0;
    quint8 iface = 0;
    {
        QMutexLocker command_lock(&command_mutex_);
        QMutexLocker reply_lock(&reply_mutex_);
        QByteArray reply;
        if (!exchange(kCmdQuery, QByteArray(), kCmdQueryReply, &reply)) {
            err_code = 255;
        } else if (reply.size() != 1) {
            err_code = 254;
        } else {
            iface = quint8(reply.at(0));
        }
    }
    last_error_code_ = err_code;
    if (err_code != 0) {
        MLOGI("err_code: {}", err_code);
        return 255;
    }
    return iface;
}

void TolvExecutor::slotErrorOccurred(QSerialPort::SerialPortError error)
{
    const QString name = QString::fromLatin1(QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error));
    if (name == last_error_name_) {
        return;
    }
    last_error_name_ = name;
    if (name != QLatin1String("NoError")) {
        MLOGE("device error: {}", name.toStdString());
        emit sigProcessUpdated(QStringLiteral("device error: %1").arg(name));
    }
    // The adapter is gone: a dead descriptor would otherwise keep raising
    // read and resource errors in turn, and each change would be reported
    // again. Which of the two comes first depends on the timing of the unplug.
    const bool gone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    if (gone && port_.isOpen()) {
        port_.close();
    }
}
