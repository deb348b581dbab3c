// Raw HID report channel that the HID protocol client talks through; the one
// implementation opens the device named by the path on demand.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/hid/hid_error.h"

namespace dongle {

class IDataProxy {
public:
    virtual ~IDataProxy() = default;
    // Drops every open device; the next transfer opens its device afresh.
    virtual void Reset() = 0;
    // Drops the device of one path only. The default drops them all.
    virtual void ResetDevice(const std::string& /*path*/) { Reset(); }
    // From any thread: closes the device of path at once (the dongle is gone, or its use
    // stops). A transfer waiting on it fails now, and later ones fail without opening it
    // again until ResetDevice or Reset. The default does nothing, for fakes.
    virtual void CloseDevice(const std::string& /*path*/) {}
    // Writes data.size() / report_size reports of report_size bytes each.
    // 0 on success, -1 on failure.
    virtual int SendData(const std::string& path, const std::vector<uint8_t>& data, uint32_t report_size) = 0;
    // Reads one input report of exactly data.size() bytes. 0 on success, -1 on failure.
    virtual int RecvData(const std::string& path, std::vector<uint8_t>& data) = 0;
    // Held by a protocol client around one request and its answer, so that
    // nothing else can slip a transfer to the same device in between (the
    // device has one answer queue). Recursive: SendData and RecvData for that
    // path may be called while it is held. The default holds nothing.
    virtual std::unique_lock<std::recursive_mutex> LockExchange(const std::string& /*path*/) { return {}; }
    // Why the last transfer to path failed (kind None after one that succeeded). Read it
    // while holding LockExchange to be sure it is about one's own transfer. Proxies that
    // cannot tell say nothing.
    virtual HidError LastError(const std::string& /*path*/) { return HidError(); }
};

}  // namespace dongle
