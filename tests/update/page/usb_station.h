// An update station for the update page's tests: HID dongles of the virtual dongle
// plugged into a umockdev testbed (so the test runs under umockdev-wrapper), and an
// update package in the page's folder. Lives until the page and its monitor are gone.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>

#include "hid_node_bridge.h"
#include "sanitizer_slowdown.h"
#include "temp_dir.h"
#include "virtual_dongle_child.h"

namespace farrow_test {
// Kept out of this header: its GLib headers clash with Qt's keywords.
class UsbTestbed;
}  // namespace farrow_test

class UsbStation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastError)
    // How many times longer timing checks may take in this build (sanitizers slow it down).
    Q_PROPERTY(int slowdown READ slowdown CONSTANT)
public:
    UsbStation();
    ~UsbStation() override;

    // A DX40 of customer ZUZ on /dev/hidrawN at a USB port; serial "" for none. The
    // virtual dongle behind it gets `faults` (its fault switches).
    Q_INVOKABLE bool plug(int hidraw, const QString& serial, const QString& port, const QStringList& faults);
    Q_INVOKABLE void unplug(int hidraw);
    // Every dongle still plugged in.
    Q_INVOKABLE void unplugAll();
    // The signed package <update folder>/<model>/Android_update.upd: a folder made, a
    // 512 KiB file sent to /data/x/app.bin, a sync, with progress 10, 40 and 70.
    Q_INVOKABLE bool makePackage(const QString& model);
    // Size of a file on the dongle behind /dev/hidrawN; -1 when it has none.
    Q_INVOKABLE qint64 dongleFileSize(int hidraw, const QString& path) const;
    QString lastError() const { return last_error_; }
    int slowdown() const { return testsupport::kSanitizerSlowdown; }

private:
    struct Plugged {
        testsupport::VirtualDongleChild dongle;
        std::unique_ptr<farrow_test::HidNodeBridge> bridge;
        std::string node;
    };

    bool Fail(const std::string& error);

    testsupport::TempDir work_{"usb-station"};
    std::unique_ptr<farrow_test::UsbTestbed> testbed_;
    std::map<int, std::unique_ptr<Plugged>> plugged_;
    QString last_error_;
};
