// The virtual switch fixture (tools/virtual_dongle/virtual_fixture.py) as a
// child process: a pseudo-terminal that answers like the switch box.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class VirtualFixture {
public:
    VirtualFixture() = default;
    ~VirtualFixture();

    // Starts the program and waits for the slave path; false on failure.
    bool start(const QStringList& extra_args = {});
    QString portPath() const { return port_path_; }
    // A control line: "fault refuse", "iface 2", "vanish", ...
    void control(const QString& line);
    // Waits until a line of its output equals `line`.
    bool waitForLine(const QString& line, int timeout_ms = 5000);
    QStringList lines();

private:
    void readAvailable();

    QProcess proc_;
    QString port_path_;
    QStringList lines_;
    QByteArray pending_;
};
