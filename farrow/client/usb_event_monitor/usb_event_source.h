// The operating system's side of UsbEventMonitor: device notifications on the
// monitor thread. One instance serves one run of the thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dongle {

class UsbEventSource {
public:
    using Callback = std::function<void(const std::string&)>;

    virtual ~UsbEventSource() = default;
    // On the monitor thread, before Loop. False when no notification can
    // arrive; Loop then returns at once.
    virtual bool Open(const Callback& callback) = 0;
    // On the monitor thread, after Open and before Loop: hands the callback one
    // "present" text (the word, then the id, lower case) for every device
    // interface already there.
    virtual void ReportPresent(const Callback& callback) = 0;
    // Hands every event text to the callback until Wake.
    virtual void Loop() = 0;
    // From another thread, after Open has returned: Loop returns at once.
    virtual void Wake() = 0;
};

// The backend of this platform.
std::unique_ptr<UsbEventSource> CreateUsbEventSource();

}  // namespace dongle
