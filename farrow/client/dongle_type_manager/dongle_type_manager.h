// Decides a dongle's type, model name and communication mode from its USB information.
// Filled once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "farrow/communication_mode.h"
#include "farrow/dongle_type.h"
#include "farrow/usb_info.h"

namespace dongle {

class DongleTypeManager {
public:
    static constexpr uint16_t kDongleVendorId = 0x2B9D;

    DongleTypeManager();
    ~DongleTypeManager();

    void RegisterPid(uint16_t pid);
    void RegisterDongleType(const std::string& name, DongleType type);
    // The products and model names this program ships support for (done at start-up).
    void RegisterKnownDongles();

    DongleType GetType(const UsbInfo& info) const;
    CommunicationMode GetMode(const UsbInfo& info) const;
    // Model name (field 1 of the manufacturer descriptor), "" without one.
    std::string GetName(const UsbInfo& info) const;

    // Older dongles whose manufacturer string names no model.
    static DongleType QueryOldDongle(const UsbInfo& info);

private:
    std::set<uint16_t> pids_;
    std::map<std::string, DongleType> types_;
};

}  // namespace dongle
