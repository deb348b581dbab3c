// usb-events: the USB monitor of the firmware update, on the console.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "cli_command.h"
#include "farrow/usb_event_monitor.h"

namespace {

// Set only by onInterrupt and read by the polling loop in runUsbEvents; it is reset before each
// run so an earlier Ctrl-C does not end it at once.
std::atomic_bool g_interrupted{false};

void onInterrupt(int)
{
    g_interrupted = true;
}

// Takes hex with or without a 0x prefix in either case, and rejects empty text or values above
// 0xFFFF; e.g. "0x2B9D" becomes "2B9D", then 11165. On failure vendor is left as it was.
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

// Four lowercase hex digits, zero padded; the buffer holds four digits plus the terminator, enough
// for any uint16_t, e.g. 10 gives "000a".
std::string hex4(uint16_t value)
{
    char text[5];
    std::snprintf(text, sizeof(text), "%04x", value);
    return text;
}

// The word of a monitor text ("add", "present", "remove"); "" for anything else.
std::string actionOf(const std::string& text)
{
    // rfind at position 0 is a prefix test, and no word is a prefix of another, so the order does
    // not matter.
    for (const char* word : {"add", "present", "remove"}) {
        if (text.rfind(word, 0) == 0) {
            return word;
        }
    }
    return std::string();
}

// The monitor's text is the action glued to the device id ("add...", "present...", "remove...").
nlohmann::json usbEvent(const std::string& text, const std::string& action, const dongle::UsbInfo& info)
{
    nlohmann::json event = {{"event", "usb"}};
    if (action.empty()) {
        event["action"] = "other";
        event["text"] = text;
        return event;
    }
    event["action"] = action;
    event["id"] = text.substr(action.size());
    // Removals get only the id, because the callback fetches no identity for them and info would
    // be empty.
    if (action != "remove") {
        event["vid"] = hex4(info.vid);
        event["pid"] = hex4(info.pid);
        event["hub"] = info.hub;
        event["product_name"] = info.product;
        event["serial"] = info.serial;
        event["manufacturer"] = info.manufacturer;
    }
    return event;
}

// Accepts no arguments or exactly --vendor HEX; any other shape is a usage error. Without
// --vendor, vendor is still 0 when it reaches GetUsbInfo.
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
    // Set before Start so that devices already plugged in are reported as present.
    monitor.SetReportPresent(true);
    monitor.SetCallback([vendor](const std::string& text) {
        const std::string action = actionOf(text);
        // Devices there before the start ("present") are identified like arrivals.
        const bool arrived = action == "add" || action == "present";
        const dongle::UsbInfo info = arrived ? dongle::GetUsbInfo(text, vendor) : dongle::UsbInfo();
        // Text mode prints the raw line plus an indented identity line for arrivals; JSON mode
        // prints one event per text.
        if (!cliJsonOutput()) {
            cliOut(QString::fromStdString(text));
            if (arrived) {
                cliOut(QStringLiteral("  ") + QString::fromStdString(info.ToString()));
            }
            return;
        }
        cliEvent(usbEvent(text, action, info));
    });
    g_interrupted = false;
    const auto previous_int = std::signal(SIGINT, onInterrupt);
    const auto previous_term = std::signal(SIGTERM, onInterrupt);
    monitor.Start();
    cliNotice(QStringLiteral("watching HID devices; Ctrl-C ends"));
    // Polled every 100 ms, so the command exits within about that long after Ctrl-C; the exit
    // status is always 0.
    while (!g_interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The monitor is stopped before the old handlers come back, so a second Ctrl-C during Stop
    // still only sets the flag.
    monitor.Stop();
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
    return 0;
}

// Namespace-scope object whose construction passes the command's name, usage, help and handler to
// CliRegistrar.
const CliRegistrar usbEventsCommand(
    {QStringLiteral("usb-events"), QStringLiteral("usb-events [--vendor HEX]"),
     QStringLiteral("Print every HID device as the firmware update sees it: first the ones already plugged in "
                    "(\"present\" and the device id), then each arrival and removal (\"add\" or \"remove\" and "
                    "the device id), with the USB identity of each present or arriving device; --vendor gives only "
                    "the vendor id for other vendors. Runs until Ctrl-C."),
     runUsbEvents});

}  // namespace
