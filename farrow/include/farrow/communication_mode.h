// How the host talks to a dongle.
#pragma once

#include <cstdint>
#include <string>

namespace dongle {

enum class CommunicationMode : int32_t {
    Hid = 0,     // raw HID reports
    Socket = 1,  // TCP to the dongle
    CoHid = 2,   // TCP through the stack tunnelled in HID reports
    Unknown = 3,
};

// "Hid", "Socket", "CoHid", "Unkown" for anything else.
const char* CommunicationModeText(CommunicationMode mode);

// Mode word of a manufacturer descriptor: "hid", "socket", "Co-HID" (exact); else Unknown.
CommunicationMode CommunicationModeFromWord(const std::string& word);

}  // namespace dongle
