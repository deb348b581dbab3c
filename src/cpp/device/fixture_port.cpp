/*
 * Serial link to the switch fixture. Open sets 115200 baud, 8N1 without flow control, and connects
 * the port's signals. Send writes and logs a frame, and OnReadyRead checks each arriving chunk
 * against the frame layout before emitting sigReply with the command byte and the data. OnError
 * reports each change of error once and closes the port when the adapter disappears. Close drops
 * Open's connections, so a later Open connects them afresh.
 */
#include "cpp/device/fixture_port.h"

#include <QCoreApplication>
#include <QMetaEnum>

#include "cpp/common/app_log.h"

namespace {

// Head, fixture address and tail of a frame; the driver builds its frames with the same three
// values.
constexpr char kHead = char(0xA5);
constexpr char kAddress = 0x01;
constexpr char kTail = 0x55;
constexpr int kWriteWaitMs = 500;

std::string hexText(const QByteArray& bytes)
{
    return bytes.toHex('-').toUpper().toStdString();
}

// The fixture's texts belong to its driver.
QString Text(const char* source)
{
    return QCoreApplication::translate("TolvExecutor", source);
}

}  // namespace

FixturePort::FixturePort(QObject* parent) : QObject(parent), port_(new QSerialPort(this))
{
    MLOGI("FixturePort create!");
}

FixturePort::~FixturePort()
{
    MLOGI("FixturePort destory!");
}

bool FixturePort::Open(const QString& port_name)
{
    MLOGI("start");
    port_->setPortName(port_name);
    port_->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    // UniqueConnection keeps a repeated Open without a Close between from connecting a slot twice.
    connect(port_, &QSerialPort::errorOccurred, this, &FixturePort::OnError, Qt::UniqueConnection);
    connect(port_, &QSerialPort::readyRead, this, &FixturePort::OnReadyRead, Qt::UniqueConnection);
    return port_->open(QIODevice::ReadWrite);
}

QString FixturePort::OpenError() const
{
    return port_->errorString();
}

void FixturePort::Close()
{
    MLOGI("stop");
    // Cleared so that the first error after a reopen is reported even when it matches the last one
    // before.
    last_error_name_.clear();
    disconnect(port_, &QSerialPort::errorOccurred, this, &FixturePort::OnError);
    disconnect(port_, &QSerialPort::readyRead, this, &FixturePort::OnReadyRead);
    port_->close();
}

void FixturePort::Send(const QByteArray& frame)
{
    if (!port_->isOpen()) {
        emit sigProcessUpdated(Text("设备不在运行状态!"));
        return;
    }
    const qint64 written = port_->write(frame);
    // Blocks this thread for up to 500 ms while the bytes go out.
    port_->waitForBytesWritten(kWriteWaitMs);
    const std::string hex = hexText(frame);
    MLOGI("Send: {}", hex);
    if (written <= 0) {
        MLOGI("write: {}", written);
        emit sigProcessUpdated(
            QStringLiteral("Device data sending error: %1, errcode: %2").arg(QString::fromStdString(hex)).arg(written));
    }
}

void FixturePort::OnReadyRead()
{
    const QByteArray chunk = port_->readAll();
    const std::string hex = hexText(chunk);
    MLOGI("Recv: {}", hex);
    // The fixture answers each command with one write, so a chunk is taken
    // as one whole frame.
    if (chunk.isEmpty() || chunk.front() != kHead || chunk.back() != kTail) {
        MLOGW("data error!");
        emit sigProcessUpdated(QStringLiteral("Device data receiving error: %1").arg(QString::fromStdString(hex)));
        return;
    }
    // Layout: A5, address 01, command, length n, n data bytes, checksum, 55. Anything shorter than
    // six bytes or meant for another address is dropped without a message.
    if (chunk.size() <= 5 || chunk.at(1) != kAddress) {
        return;
    }
    const int n = quint8(chunk.at(3));
    // For example, a reply with one data byte has n = 1 and must be 7 bytes long; its data starts
    // at index 4.
    if (chunk.size() != n + 6) {
        return;
    }
    emit sigReply(quint8(chunk.at(2)), chunk.mid(4, n));
}

void FixturePort::OnError(QSerialPort::SerialPortError error)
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
    if (gone && port_->isOpen()) {
        port_->close();
    }
}
