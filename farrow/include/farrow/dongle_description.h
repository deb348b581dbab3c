// What a station shows about each dongle: who it is (label, model, connection) and
// where its update stands. DongleUpdateApi::Describe gives the first while the dongle
// is plugged in; IDongleEventListener::OnStateChanged reports the second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "farrow/communication_mode.h"
#include "farrow/error.h"

namespace dongle {

struct DongleDescription {
    std::string id;
    // Short and unique at a station: the USB serial number, else the USB port.
    std::string label;
    std::string serial;
    // UsbInfo::port.
    std::string port;
    // Model name (DX40, ...), from the manufacturer descriptor or the type.
    std::string model;
    // DongleType value.
    int type = 0;
    CommunicationMode mode = CommunicationMode::Unknown;
    // When the dongle was found (its arrival, or the start for one already there).
    std::chrono::steady_clock::time_point found_at{};
};

// How the station reaches a dongle: "HID", "socket" or "bridge" (the USB network stack
// bridge, mode CoHid); "unknown" otherwise.
const char* DongleConnectionText(CommunicationMode mode);

enum class DongleState : int32_t {
    Found = 0,              // registered (after OnInsert)
    WaitingUntilReady = 1,  // its ready thread waits for it (HID) or connects (socket)
    Verifying = 2,          // HID: answering, being authenticated
    Updating = 3,           // an update task runs for it
    Done = 4,               // the update succeeded
    Failed = 5,             // the update failed, or the dongle cannot be used (OnError)
    Removed = 6,            // pulled out
};

// "found", "waiting", "verifying", "updating", "done", "failed", "removed".
const char* DongleStateText(DongleState state);

struct DongleStatus {
    DongleState state = DongleState::Found;
    // Done and Failed: the result (code 0 for Done).
    Error result;
    // Since the dongle was found.
    std::chrono::milliseconds elapsed{0};
};

}  // namespace dongle
