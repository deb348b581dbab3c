// The platform-independent parts of reading USB identities from device paths
// and event texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Device-change notifications as the window procedure gets them (the broadcast
// header: size, device type, reserved; for a device interface then its class
// and its NUL-terminated name). Plain bytes, so the decoding runs anywhere.
constexpr uint32_t kDeviceArrival = 0x8000;
constexpr uint32_t kDeviceRemoveComplete = 0x8004;
constexpr uint32_t kDeviceTypeInterface = 5;
constexpr size_t kDeviceInterfaceNameOffset = 28;
// Far above any interface path; a header claiming more is cut there.
constexpr size_t kDeviceChangeLimit = 4096;

// "add" or "remove" followed by the interface name, lower case, for an arrival
// or removal of a device interface; "" for every other notification. Nothing
// beyond the size the header states (nor kDeviceChangeLimit) is read.
std::string DeviceChangeText(uint32_t event, const uint8_t* message);

// Hub answers. The node connection information starts with the port number and
// the device descriptor, whose manufacturer and product string indexes are
// bytes 18 and 19; false when the answer is too short to hold them.
constexpr size_t kConnectionInfoSize = 365;
bool StringIndexesOf(const uint8_t* answer, size_t returned, uint8_t& manufacturer, uint8_t& product);

// A string descriptor request of a hub port: the 12-byte request header
// (port, setup packet of GET_DESCRIPTOR for string index in language) and room
// for 255 bytes of answer.
constexpr size_t kDescriptorRequestHeader = 12;
constexpr size_t kDescriptorDataSize = 255;
std::vector<uint8_t> StringDescriptorRequest(uint32_t port, uint8_t index, uint16_t language);
// The UTF-16LE units of the descriptor after the request header of an answer of
// `returned` bytes; its own length byte is kept inside what arrived.
std::u16string StringDescriptorText(const uint8_t* answer, size_t returned);

}  // namespace dongle
