// Watches HID device interfaces coming and going. Each notification reaches
// the callback, on the monitor's own thread, as "add" or "remove" directly
// followed by the device id, all lower case. With SetReportPresent, every
// device already there when the monitor starts comes first, as "present"
// followed by its id, before any live event. A device id is a HID interface
// path that contains "vid_XXXX&pid_XXXX&mi_XX&col01"; it names what the HID
// transport opens. GetUsbInfo reads the USB identity behind an event text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "farrow/usb_info.h"

namespace dongle {

class UsbEventMonitor {
public:
    using Callback = std::function<void(const std::string&)>;

    UsbEventMonitor();
    // Stops a running monitor.
    ~UsbEventMonitor();
    UsbEventMonitor(const UsbEventMonitor&) = delete;
    UsbEventMonitor& operator=(const UsbEventMonitor&) = delete;

    // Before Start.
    void SetCallback(const Callback& callback);
    // Before Start: report the devices already there ("present" texts). Off by default,
    // for code that wants live events only.
    void SetReportPresent(bool on);
    // Starts the monitor thread; notifications that come after Start has
    // returned are delivered. A second Start while running only logs.
    void Start();
    // Wakes the thread at once and joins it; nothing happens without Start.
    void Stop();

    class UsbEventMonitorImpl;

private:
    std::unique_ptr<UsbEventMonitorImpl> impl_;
};

// vid and pid from the event text; unless vendor_filter is 0 or matches vid,
// nothing else. Then product, serial (upper case) and manufacturer of the USB
// device. hub stays empty. Failures leave fields empty and are logged.
UsbInfo GetUsbInfo(const std::string& event, uint16_t vendor_filter);

}  // namespace dongle
