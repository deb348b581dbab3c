// Why the last HID transfer or exchange failed, kept beside the 0 / -1 and null
// results so that callers can say more than "it failed".
#pragma once

#include <string>
#include <utility>

namespace dongle {

enum class HidErrorKind {
    None,
    TimedOut,     // nothing within the time limit
    DeviceGone,   // unplugged, or the node or socket is not there
    Closed,       // closed while the transfer waited (removal, Stop, Reset)
    NotOpen,      // no open device to talk to
    SystemError,  // any other failure of the system, see code and text
    BadReport,    // a short or malformed report
    DevicesBusy,  // every open device slot is in an exchange
    NotReady,     // the dongle's status says it takes no messages yet
    Refused,      // the dongle answered with a failure status
    BadRequest,   // the message itself cannot be sent (empty, too large)
};

struct HidError {
    HidErrorKind kind = HidErrorKind::None;
    int code = 0;        // errno, or the Windows error code; 0 when there is none
    std::string detail;  // the system's text or what was refused

    HidError() = default;
    HidError(HidErrorKind k, std::string text = std::string(), int system_code = 0)
        : kind(k), code(system_code), detail(std::move(text))
    {}

    bool IsError() const { return kind != HidErrorKind::None; }
    // "timed out", "device gone: No such file or directory (2)", ...
    std::string ToString() const;
};

// The fixed name of a kind, e.g. "device gone".
const char* HidErrorKindName(HidErrorKind kind);

}  // namespace dongle
