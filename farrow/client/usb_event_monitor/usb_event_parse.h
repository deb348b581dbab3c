// The platform-independent parts of reading USB identities from device paths
// and event texts.
#pragma once

#include <cstdint>
#include <string>

#include "farrow/usb_info.h"

namespace dongle {

// Fills vid from the text after "vid_" and, unless vendor_filter excludes the
// vendor, pid from the text after "pid_" (at most 4 hex digits each). False
// when the caller must stop there (missing field, logged; or another vendor).
bool ParseUsbEventIds(const std::string& event, uint16_t vendor_filter, UsbInfo& info);

// The part of the event text that identifies the USB device: from one
// character before the first "vid" to just before the character that precedes
// the first "mi" (or to the end): "#vid_2b9d&pid_0f52" of "...#vid_2b9d&pid_0f52&mi_00&col01#...".
std::string UsbMatchKey(const std::string& event);

// Serial number in a USB device interface path: the text between its last two
// '#', upper case; "" (logged) when there is none.
std::string GetSerialName(const std::string& path);

// Port number in a location text such as "Port_#0012.Hub_#0001" (12); 0 when
// it holds none.
int ParsePortNumber(const std::string& location);

}  // namespace dongle
