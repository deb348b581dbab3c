/*
 * Starts the Python virtual dongle with a private temporary data folder and reads its standard
 * output until a READY line gives the MQTT port, while its standard error goes to a file in that
 * folder. While it runs, the other methods work on that folder: the dongle's file system under
 * rootfs, its request record commands.log and its control socket. Stop ends the process. The
 * destructor calls Stop, and because process_ is destroyed before data_dir_, the folder outlives
 * the process.
 */
#include "virtual_dongle_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>

#include "application.h"

namespace testsupport {

namespace {

// Generous: a loaded 2-core machine starts Python, a broker and an FTP server.
constexpr int kReadyTimeoutMs = 60000;
// Time terminate is given before kill, which then waits at most five more seconds.
constexpr int kStopTimeoutMs = 20000;

}  // namespace

VirtualDongleProcess::VirtualDongleProcess() : data_dir_(std::make_unique<QTemporaryDir>()) {}

VirtualDongleProcess::~VirtualDongleProcess()
{
    Stop();
}

bool VirtualDongleProcess::Start(const QString& address, const QStringList& extra_args, QString* error,
                                 quint16 ftp_port)
{
    address_ = address;
    // MQTT port 0 makes the dongle pick a free port, which is learned from the READY line;
    // extra_args are appended after these.
    QStringList args = {QStringLiteral(MARLIX_VIRTUAL_DONGLE),
                        QStringLiteral("--address"),
                        address,
                        QStringLiteral("--mqtt-port"),
                        QStringLiteral("0"),
                        QStringLiteral("--ftp-port"),
                        QString::number(ftp_port),
                        QStringLiteral("--data-dir"),
                        data_dir_->path()};
    args += extra_args;
    // A file, not a pipe: nobody drains the log while a test runs.
    process_.setStandardErrorFile(data_dir_->filePath(QStringLiteral("stderr.log")));
    process_.start(QStringLiteral("/usr/bin/python3"), args);
    if (!process_.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start the virtual dongle: %1").arg(process_.errorString());
        return false;
    }
    static const QRegularExpression ready(QStringLiteral("^READY mqtt=[^ ]+:(\\d+) ftp="));
    QDeadlineTimer deadline(kReadyTimeoutMs);
    while (!deadline.hasExpired()) {
        // Lines already buffered are read first; otherwise it waits up to 200 ms, and gives up
        // early once the process has exited.
        if (!process_.canReadLine() && !process_.waitForReadyRead(200)) {
            if (process_.state() == QProcess::NotRunning) {
                break;
            }
            continue;
        }
        while (process_.canReadLine()) {
            const QRegularExpressionMatch m = ready.match(QString::fromUtf8(process_.readLine()).trimmed());
            if (m.hasMatch()) {
                mqtt_port_ = static_cast<quint16>(m.captured(1).toUInt());
                return true;
            }
        }
    }
    *error = QStringLiteral("the virtual dongle on %1 did not get ready:\n%2").arg(address, Log());
    // A failed start also ends the process, so a later Stop or the destructor finds it not
    // running.
    Stop();
    return false;
}

void VirtualDongleProcess::Stop()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    if (!process_.waitForFinished(kStopTimeoutMs)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString VirtualDongleProcess::HostPath(const QString& remote_path) const
{
    return data_dir_->path() + QStringLiteral("/rootfs") + remote_path;
}

QByteArray VirtualDongleProcess::ReadRemote(const QString& remote_path, bool* exists) const
{
    QFile f(HostPath(remote_path));
    const bool ok = f.open(QIODevice::ReadOnly);
    // exists tells a missing file from an empty one, since both return an empty array.
    if (exists != nullptr) {
        *exists = ok;
    }
    return ok ? f.readAll() : QByteArray();
}

QStringList VirtualDongleProcess::Commands() const
{
    QStringList cmds;
    QFile f(data_dir_->filePath(QStringLiteral("commands.log")));
    if (!f.open(QIODevice::ReadOnly)) {
        return cmds;
    }
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.isEmpty()) {
            // A line that is not a JSON object yields an empty string, so positions in the list
            // still follow the order of requests.
            cmds << QJsonDocument::fromJson(line).object().value(QStringLiteral("cmd")).toString();
        }
    }
    return cmds;
}

QString VirtualDongleProcess::Control(const QString& line) const
{
    QLocalSocket sock;
    // A fresh connection for each command; the socket sits in the data folder, so each dongle has
    // its own.
    sock.connectToServer(data_dir_->filePath(QStringLiteral("control.sock")));
    if (!sock.waitForConnected(5000)) {
        return QStringLiteral("ERR cannot connect: ") + sock.errorString();
    }
    sock.write(line.toUtf8() + '\n');
    sock.flush();
    QDeadlineTimer deadline(10000);
    // If no full line arrives within 10 s, readLine returns whatever has arrived, which may be an
    // empty string.
    while (!sock.canReadLine() && !deadline.hasExpired()) {
        sock.waitForReadyRead(200);
    }
    return QString::fromUtf8(sock.readLine()).trimmed();
}

QString VirtualDongleProcess::Log() const
{
    QFile f(data_dir_->filePath(QStringLiteral("stderr.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void VirtualDongleProcess::PointSettingsHere() const
{
    Application* app = Application::instance();
    // mqtt_port_ stays 0 until a Start has succeeded.
    app->setConfigValue(QStringLiteral("server/ip_addr"), address_);
    app->setConfigValue(QStringLiteral("server/mqtt_port"), QString::number(mqtt_port_));
}

}  // namespace testsupport
