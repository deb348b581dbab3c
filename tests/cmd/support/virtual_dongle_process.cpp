/*
 * Runs the virtual dongle script under python3 as a child, talks to it over standard input and
 * output, and reads back its logs from a private temporary directory. Start asks for ports 0 and
 * waits for a READY line to learn the MQTT port actually bound; Control then writes one command
 * per line and waits for an OK or ERR reply. Both rely on ReadLine, which waits in slices of at
 * most 100 ms and gives up when its deadline passes or the process ends. Stop, also run by the
 * destructor, terminates before resorting to kill.
 */
#include "support/virtual_dongle_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

VirtualDongleProcess::VirtualDongleProcess(QString address) : address_(std::move(address)) {}

VirtualDongleProcess::~VirtualDongleProcess()
{
    Stop();
}

bool VirtualDongleProcess::Start(int timeout_ms)
{
    process_.setProgram(QStringLiteral("/usr/bin/python3"));
    process_.setArguments({QStringLiteral(VIRTUAL_DONGLE_SCRIPT), QStringLiteral("--address"), address_,
                           QStringLiteral("--mqtt-port"), QStringLiteral("0"), QStringLiteral("--ftp-port"),
                           QStringLiteral("0"), QStringLiteral("--data-dir"), dir_.path(),
                           QStringLiteral("--stdin-control")});
    // A file, not a pipe: nobody drains the log while a test runs.
    process_.setStandardErrorFile(dir_.path() + QStringLiteral("/stderr.log"));
    process_.start();
    if (!process_.waitForStarted(timeout_ms)) {
        return false;
    }
    static const QRegularExpression ready(QStringLiteral("^READY mqtt=[^ ]*:(\\d+) "));
    QDeadlineTimer deadline(timeout_ms);
    QString line;
    // remainingTime is recomputed each pass, so all lines share one timeout_ms budget.
    while (ReadLine(line, static_cast<int>(deadline.remainingTime()))) {
        const auto match = ready.match(line);
        if (match.hasMatch()) {
            mqtt_port_ = match.captured(1).toUShort();
            return true;
        }
    }
    return false;
}

void VirtualDongleProcess::Stop()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    // Waits up to 10 s for a clean exit, then kills and waits 5 s more.
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool VirtualDongleProcess::Control(const QString& command, int timeout_ms)
{
    process_.write((command + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(timeout_ms);
    QDeadlineTimer deadline(timeout_ms);
    QString line;
    // Lines that are neither OK nor ERR are skipped; a timeout or an exited process counts as
    // failure.
    while (ReadLine(line, static_cast<int>(deadline.remainingTime()))) {
        if (line.startsWith(QLatin1String("OK"))) {
            return true;
        }
        if (line.startsWith(QLatin1String("ERR"))) {
            return false;
        }
    }
    return false;
}

bool VirtualDongleProcess::ReadLine(QString& line, int timeout_ms)
{
    // A negative time becomes an already expired deadline, yet a line already buffered is still
    // returned because canReadLine is checked first.
    QDeadlineTimer deadline(qMax(timeout_ms, 0));
    while (!process_.canReadLine()) {
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) {
            return false;
        }
        // Short slices make an exited process noticed within about 100 ms instead of at the
        // deadline.
        process_.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 100)));
    }
    line = QString::fromUtf8(process_.readLine()).trimmed();
    return true;
}

QStringList VirtualDongleProcess::ReceivedCommands() const
{
    QStringList commands;
    QFile log(dir_.path() + QStringLiteral("/commands.log"));
    if (!log.open(QIODevice::ReadOnly)) {
        return commands;
    }
    while (!log.atEnd()) {
        // A line that is not a JSON object yields an empty object, so it adds an empty string
        // rather than being dropped.
        const QJsonObject entry = QJsonDocument::fromJson(log.readLine()).object();
        commands << entry.value(QStringLiteral("cmd")).toString();
    }
    return commands;
}

QString VirtualDongleProcess::ErrorOutput() const
{
    QFile log(dir_.path() + QStringLiteral("/stderr.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}
