/*
 * Runs the fixture script as a child process and talks to it line by line. start() launches it
 * with a link path inside a private temporary folder and takes the first stdout line as the port.
 * control() sends a command and waits for its echo. waitForLine() and lines() read stdout through
 * readAvailable() into one list that only grows.
 */
#include "virtual_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

VirtualFixture::~VirtualFixture()
{
    if (proc_.state() != QProcess::NotRunning) {
        // Closing stdin ends the script. It gets 3000 ms to exit, then it is killed and given
        // another 3000 ms.
        proc_.closeWriteChannel();  // end of input ends the program
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
}

bool VirtualFixture::start(const QStringList& extra_args)
{
    const QString script = QStringLiteral(MARLIX_SOURCE_DIR "/tools/virtual_dongle/virtual_fixture.py");
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!link_dir_.isValid()) {
        return false;
    }
    // Named after its unique folder: the serial port's lock file is made from the name.
    const QString link = link_dir_.filePath(QStringLiteral("tty") + QFileInfo(link_dir_.path()).fileName());
    proc_.start(QStringLiteral("/usr/bin/python3"), QStringList{script, QStringLiteral("--link"), link} + extra_args);
    if (!proc_.waitForStarted(5000)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Polls every 100 ms, for up to 10000 ms, until the first stdout line arrives.
    while (lines_.isEmpty() && timer.elapsed() < 10000) {
        proc_.waitForReadyRead(100);
        readAvailable();
    }
    if (lines_.isEmpty()) {
        return false;
    }
    // The first line is the port the script made, and any later lines stay in lines_. The start
    // succeeds only if that port is the link that was asked for.
    port_path_ = lines_.takeFirst();
    return port_path_ == link;
}

void VirtualFixture::control(const QString& line)
{
    proc_.write((line + QLatin1Char('\n')).toUtf8());
    proc_.waitForBytesWritten(1000);
    waitForLine(QStringLiteral("ok ") + line);
}

bool VirtualFixture::waitForLine(const QString& line, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    // Because this is a do-while, even a timeout of 0 checks once. A line read during an earlier
    // wait still matches.
    do {
        readAvailable();
        if (lines_.contains(line)) {
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        proc_.waitForReadyRead(20);
    } while (timer.elapsed() < timeout_ms);
    return false;
}

QStringList VirtualFixture::lines()
{
    readAvailable();
    return lines_;
}

void VirtualFixture::readAvailable()
{
    pending_ += proc_.readAllStandardOutput();
    int nl;
    // Only whole lines are taken and a partial tail waits in pending_. For example, "ab\ncd"
    // appends "ab" and leaves "cd".
    while ((nl = pending_.indexOf('\n')) >= 0) {
        lines_.append(QString::fromUtf8(pending_.left(nl)));
        pending_.remove(0, nl + 1);
    }
}
