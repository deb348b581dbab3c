/*
 * Stateless decoding of USB identities from text and raw bytes: vid, pid and serial from interface
 * paths, port numbers from location texts, and device-change notifications turned into the
 * "add"/"remove" texts the monitor passes on. No function here calls the operating system, so each
 * can be fed plain strings or buffers on any platform. StringIndexesOf, StringDescriptorRequest
 * and StringDescriptorText cover the three steps of reading a device string through a hub: the
 * indexes, the request, and the answer.
 */
#include "client/usb_event_monitor/usb_event_parse.h"

#include <cstdlib>

#include "common/farrow_log.h"

namespace dongle {

namespace {

// Reads at most four hex digits and stops at the first other character. "2b9d&" gives 0x2B9D,
// "2b&" gives 0x2B, and no digit gives 0. Four digits always fit 16 bits.
uint16_t ParseHex4(const std::string& text, size_t pos)
{
    uint16_t value = 0;
    for (size_t i = pos; i < text.size() && i < pos + 4; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            break;
        }
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    return value;
}

}  // namespace

bool ParseUsbEventIds(const std::string& event, uint16_t vendor_filter, UsbInfo& info)
{
    const size_t vid = event.find("vid_");
    if (vid == std::string::npos) {
        FARROW_LOG(Loge, "get vid fail, event name: {}", event);
        return false;
    }
    info.vid = ParseHex4(event, vid + 4);
    // A filter of 0 accepts every vendor.
    if (vendor_filter != 0 && vendor_filter != info.vid) {
        return false;
    }
    const size_t pid = event.find("pid_");
    if (pid == std::string::npos) {
        FARROW_LOG(Loge, "get pid fail, event name: {}", event);
        return false;
    }
    info.pid = ParseHex4(event, pid + 4);
    return true;
}

std::string UsbMatchKey(const std::string& event)
{
    const size_t vid = event.find("vid");
    if (vid == std::string::npos) {
        return std::string();
    }
    // Starting one character early keeps the separator before "vid", such as '#'.
    const size_t begin = vid == 0 ? 0 : vid - 1;
    const size_t mi = event.find("mi");
    // Ending one character before "mi" drops its '&'. An "mi" found at or before begin gives an
    // empty key.
    const size_t end = mi == std::string::npos ? event.size() : (mi == 0 ? 0 : mi - 1);
    return end > begin ? event.substr(begin, end - begin) : std::string();
}

std::string GetSerialName(const std::string& path)
{
    const size_t last = path.rfind('#');
    if (last == std::string::npos || last == 0) {
        FARROW_LOG(Loge, "get usb serialname fail, source: {}", path);
        return std::string();
    }
    // The second-last '#': "...#ABC123#{...}" gives "ABC123". Two adjacent '#' mean an empty
    // serial, which is refused.
    const size_t before = path.rfind('#', last - 1);
    if (before == std::string::npos || before + 1 == last) {
        FARROW_LOG(Loge, "get usb serialname fail, source: {}", path);
        return std::string();
    }
    std::string serial = path.substr(before + 1, last - before - 1);
    for (char& c : serial) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return serial;
}

int ParsePortNumber(const std::string& location)
{
    const size_t hash = location.find('#');
    if (hash == std::string::npos) {
        return 0;
    }
    const size_t dot = location.find('.');
    // "Port_#0012.Hub_#0001": hash 5, dot 10, substr(6, 5) is "0012.", and strtol stops at '.' to
    // give 12. With no '.' after the '#', the rest is taken, and non-digits give 0.
    const std::string digits =
        location.substr(hash + 1, dot == std::string::npos || dot < hash ? std::string::npos : dot - hash);
    return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

namespace {

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
           | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::string DeviceChangeText(uint32_t event, const uint8_t* message)
{
    if ((event != kDeviceArrival && event != kDeviceRemoveComplete) || message == nullptr) {
        return std::string();
    }
    size_t size = Le32(message);
    // The header's size must reach past the name offset, and the type must be a device interface.
    // The first eight bytes are read before either check, so the message must hold them.
    if (size <= kDeviceInterfaceNameOffset || Le32(message + 4) != kDeviceTypeInterface) {
        return std::string();
    }
    if (size > kDeviceChangeLimit) {
        size = kDeviceChangeLimit;
    }
    std::string text = event == kDeviceArrival ? "add" : "remove";
    // Copies one byte per character up to a NUL or the clamped size, lowering only ASCII capitals.
    for (size_t i = kDeviceInterfaceNameOffset; i < size && message[i] != 0; ++i) {
        const char c = static_cast<char>(message[i]);
        text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return text;
}

bool StringIndexesOf(const uint8_t* answer, size_t returned, uint8_t& manufacturer, uint8_t& product)
{
    if (answer == nullptr || returned < 20) {
        return false;
    }
    manufacturer = answer[18];
    product = answer[19];
    return true;
}

std::vector<uint8_t> StringDescriptorRequest(uint32_t port, uint8_t index, uint16_t language)
{
    // 267 zeroed bytes: the 12-byte header, then 255 bytes of room for the answer.
    std::vector<uint8_t> request(kDescriptorRequestHeader + kDescriptorDataSize, 0);
    // String index 2 gives 0x0302, stored low byte first in bytes 6 and 7.
    const uint16_t value = static_cast<uint16_t>(0x0300 | index);  // descriptor type 3: string
    const uint16_t length = static_cast<uint16_t>(kDescriptorDataSize);
    for (int i = 0; i < 4; ++i) {
        request[i] = static_cast<uint8_t>(port >> (8 * i));
    }
    request[4] = 0x80;  // device to host
    request[5] = 6;     // GET_DESCRIPTOR
    request[6] = static_cast<uint8_t>(value);
    request[7] = static_cast<uint8_t>(value >> 8);
    request[8] = static_cast<uint8_t>(language);
    request[9] = static_cast<uint8_t>(language >> 8);
    request[10] = static_cast<uint8_t>(length);
    request[11] = static_cast<uint8_t>(length >> 8);
    return request;
}

std::u16string StringDescriptorText(const uint8_t* answer, size_t returned)
{
    if (answer == nullptr || returned < kDescriptorRequestHeader + 2) {
        return std::u16string();
    }
    // The descriptor's own length byte, clamped to what arrived. With 12 + 22 returned but a
    // length byte of 40, size becomes 22.
    size_t size = answer[kDescriptorRequestHeader];
    if (size > returned - kDescriptorRequestHeader) {
        size = returned - kDescriptorRequestHeader;
    }
    std::u16string text;
    // Starting at 2 skips the length and type bytes. i + 1 < size keeps both bytes of a unit
    // inside, so a length of 10 yields 4 units and an odd last byte is dropped.
    for (size_t i = 2; i + 1 < size; i += 2) {
        const uint8_t* unit = answer + kDescriptorRequestHeader + i;
        text.push_back(static_cast<char16_t>(unit[0] | (unit[1] << 8)));
    }
    return text;
}

}  // namespace dongle
