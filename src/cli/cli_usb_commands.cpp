// usb-events: the USB monitor of the firmware update, on the console.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "cli_command.h"
#include "farrow/usb_event_monitor.h"

namespace {

std::atomic_bool g_interrupted{false};

void onInterrupt(int)
{
    g_interrupted = true;
}

bool parseVendor(QString text, uint16_t& vendor)
{
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text = text.mid(2);
    }
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xFFFF) {
        return false;
    }
    vendor = static_cast<uint16_t>(value);
    return true;
}

int runUsbEvents(const QStringList& args)
{
    uint16_t vendor = 0;
    if (args.size() == 2 && args[0] == QLatin1String("--vendor")) {
        if (!parseVendor(args[1], vendor)) {
            return cliUsageError(QStringLiteral("--vendor takes a hexadecimal USB vendor id such as 2b9d"));
        }
    } else if (!args.isEmpty()) {
        return cliUsageError(QStringLiteral("usb-events takes only --vendor HEX"));
    }

    // The texts come from the monitor's thread, one call at a time.
    dongle::UsbEventMonitor monitor;
    monitor.SetCallback([vendor](const std::string& text) {
        cliOut(QString::fromStdString(text));
        if (text.rfind("add", 0) == 0) {
            cliOut(QStringLiteral("  ") + QString::fromStdString(dongle::GetUsbInfo(text, vendor).ToString()));
        }
    });
    g_interrupted = false;
    const auto previous_int = std::signal(SIGINT, onInterrupt);
    const auto previous_term = std::signal(SIGTERM, onInterrupt);
    monitor.Start();
    cliErr(QStringLiteral("watching HID devices; Ctrl-C ends"));
    while (!g_interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    monitor.Stop();
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
    return 0;
}

const CliRegistrar usbEventsCommand(
    {QStringLiteral("usb-events"), QStringLiteral("usb-events [--vendor HEX]"),
     QStringLiteral("Print every HID device arrival and removal as the firmware update sees it (\"add\" or "
                    "\"remove\" and the device id), with the USB identity of each arrival; --vendor gives only the "
                    "vendor id for other vendors. Runs until Ctrl-C."),
     runUsbEvents});

}  // namespace
