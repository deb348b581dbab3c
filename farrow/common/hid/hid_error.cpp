/*
 * Gives each error kind a fixed name and builds the text a caller shows for an HidError.
 */
#include "common/hid/hid_error.h"

namespace dongle {

const char* HidErrorKindName(HidErrorKind kind)
{
    // The switch has one case for each enumerator, and a value outside them falls through to
    // "unknown".
    switch (kind) {
        case HidErrorKind::None: return "no error";
        case HidErrorKind::TimedOut: return "timed out";
        case HidErrorKind::DeviceGone: return "device gone";
        case HidErrorKind::Closed: return "closed";
        case HidErrorKind::NotOpen: return "not open";
        case HidErrorKind::SystemError: return "system error";
        case HidErrorKind::BadReport: return "short or malformed report";
        case HidErrorKind::DevicesBusy: return "every hid device slot busy";
        case HidErrorKind::NotReady: return "dongle not ready";
        case HidErrorKind::Refused: return "refused by the dongle";
        case HidErrorKind::BadRequest: return "bad request";
    }
    return "unknown";
}

// The kind name comes first, then ": detail" when there is a detail, then " (code)" only when code
// is nonzero. For example, Refused with no detail and code 0 gives just "refused by the dongle".
std::string HidError::ToString() const
{
    std::string text = HidErrorKindName(kind);
    if (!detail.empty()) {
        text += ": " + detail;
    }
    if (code != 0) {
        text += " (" + std::to_string(code) + ")";
    }
    return text;
}

}  // namespace dongle
