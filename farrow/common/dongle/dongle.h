// Registry record of one plugged dongle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "farrow/communication_mode.h"
#include "farrow/dongle_type.h"
#include "farrow/i_session.h"

namespace dongle {

struct Dongle {
    DongleType type = DongleType::Unknow;
    CommunicationMode mode = CommunicationMode::Unknown;
    std::string hub;
    // Empty until the dongle is ready.
    std::shared_ptr<ISession> session;
    // The session its ready thread talks through until then: removal and stopping cut
    // that thread's waits through it.
    std::shared_ptr<ISession> waiting;
    // The arrival's outcome has been told: OnReady (its update then reports), or OnError.
    // Whoever sets it first tells it (the ready thread, the removal, the stop), so every
    // arrival ends with exactly one.
    std::atomic<bool> settled{false};
    // Model name from the manufacturer descriptor, or the type's text.
    std::string name;
    // Which arrival made the record: a ready thread belongs to one arrival, and a quick
    // re-plug under the same id makes a new record with a new number.
    uint64_t generation = 0;
    // USB serial number and port (UsbInfo), for telling dongles apart.
    std::string serial;
    std::string port;
    std::chrono::steady_clock::time_point found_at = std::chrono::steady_clock::now();
    // Socket mode: the network interface of its USB device (FindLinkInterface), found at
    // arrival; written before its ready thread starts, read by that thread only.
    std::string link;
};

}  // namespace dongle
