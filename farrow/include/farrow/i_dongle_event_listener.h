// What the update library reports to its user. Calls arrive on library threads, so an
// implementation must be thread-safe and must not block for long.
#pragma once

#include <string>

#include "farrow/dongle_description.h"
#include "farrow/error.h"

namespace dongle {

class IDongleEventListener {
public:
    virtual ~IDongleEventListener() = default;
    // A supported dongle was plugged in and registered.
    virtual void OnInsert(const std::string& id, int type) = 0;
    // Its session is up and, for HID, it passed verification.
    virtual void OnReady(const std::string& id, int type) = 0;
    virtual void OnRemoved(const std::string& id, int type) = 0;
    // It cannot be used (unsupported mode, verification or connection failure).
    virtual void OnError(const std::string& id, const Error& error) = 0;
    // Where the dongle stands, for a station's row per dongle: found, waiting until ready,
    // verifying (HID), updating, done or failed (with the result), removed. Comes beside
    // the calls above (after OnInsert, before OnReady, beside OnError and OnRemoved) and
    // at the start and end of each update task. Does nothing unless overridden.
    virtual void OnStateChanged(const std::string& /*id*/, const DongleStatus& /*status*/) {}
};

}  // namespace dongle
