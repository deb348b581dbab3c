/*
 * Short user-facing words for a dongle's connection kind and its state in the registry.
 */
#include "farrow/dongle_description.h"

namespace dongle {

const char* DongleConnectionText(CommunicationMode mode)
{
    switch (mode) {
        case CommunicationMode::Hid: return "HID";
        case CommunicationMode::Socket: return "socket";
        case CommunicationMode::CoHid: return "bridge";
        // Unknown and values outside the enumerators.
        default: return "unknown";
    }
}

const char* DongleStateText(DongleState state)
{
    switch (state) {
        case DongleState::Found: return "found";
        case DongleState::WaitingUntilReady: return "waiting";
        case DongleState::Verifying: return "verifying";
        case DongleState::Updating: return "updating";
        case DongleState::Done: return "done";
        case DongleState::Failed: return "failed";
        case DongleState::Removed: return "removed";
    }
    // The switch has no default, so only values outside the listed enumerators reach this line.
    return "unknown";
}

}  // namespace dongle
