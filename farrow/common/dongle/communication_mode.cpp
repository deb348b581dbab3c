/*
 * Maps CommunicationMode to display text and parses configuration words back. Parsing is exact and
 * case-sensitive, so "Hid" or "co-hid" give Unknown.
 */
#include "farrow/communication_mode.h"

namespace dongle {

const char* CommunicationModeText(CommunicationMode mode)
{
    switch (mode) {
        case CommunicationMode::Hid: return "Hid";
        case CommunicationMode::Socket: return "Socket";
        case CommunicationMode::CoHid: return "CoHid";
        // Unknown and any value outside the enumerators give this text.
        default: return "Unkown";
    }
}

CommunicationMode CommunicationModeFromWord(const std::string& word)
{
    if (word == "hid") {
        return CommunicationMode::Hid;
    }
    if (word == "socket") {
        return CommunicationMode::Socket;
    }
    if (word == "Co-HID") {
        return CommunicationMode::CoHid;
    }
    return CommunicationMode::Unknown;
}

}  // namespace dongle
