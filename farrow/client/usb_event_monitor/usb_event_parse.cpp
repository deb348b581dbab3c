#include "client/usb_event_monitor/usb_event_parse.h"

#include <cstdlib>

#include "common/farrow_log.h"

namespace dongle {

namespace {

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
    const size_t begin = vid == 0 ? 0 : vid - 1;
    const size_t mi = event.find("mi");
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
    const std::string digits =
        location.substr(hash + 1, dot == std::string::npos || dot < hash ? std::string::npos : dot - hash);
    return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

}  // namespace dongle
