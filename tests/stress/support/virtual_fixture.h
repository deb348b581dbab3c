// The virtual switch fixture (tools/virtual_dongle/virtual_fixture.py) as a
// child process: a pseudo-terminal that answers like the switch box.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class VirtualFixture {
public:
    VirtualFixture() = default;
    ~VirtualFixture();

    // Starts the program and waits for its port; false on failure. The port is a link
    // to the pty that goes with "vanish", so it never names another program's pty.
    bool start(const QStringList& extra_args = {});
    QString portPath() const { return port_path_; }
    // A control line: "fault refuse", "iface 2", "vanish", ...
    void control(const QString& line);
    // Waits until a line of its output equals `line`.
    bool waitForLine(const QString& line, int timeout_ms = 5000);
    QStringList lines();

private:
    void readAvailable();

    QTemporaryDir link_dir_;
    QProcess proc_;
    QString port_path_;
    QStringList lines_;
    QByteArray pending_;
};
