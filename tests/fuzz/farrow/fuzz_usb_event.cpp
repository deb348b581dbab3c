// What the system's device notifications and paths carry: the USB event text and
// the parts read from it without a device (ids, match key, serial, port), and dongle
// ids (the node between the last '#'s). No crash; an id made from a node gives the
// node back, and lower-casing it changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/usb_event_monitor/usb_event_parse.h"
#include "common/hid/hid_device_id.h"
#include "fuzz_check.h"

using namespace dongle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    UsbInfo info;
    if (ParseUsbEventIds(text, 0, info)) {
        FUZZ_CHECK(text.find("vid_") != std::string::npos && text.find("pid_") != std::string::npos);
    }
    UsbInfo filtered;
    if (ParseUsbEventIds(text, 0x2B9D, filtered)) {
        FUZZ_CHECK(filtered.vid == 0x2B9D);
    }
    const std::string key = UsbMatchKey(text);
    FUZZ_CHECK(key.size() <= text.size());
    const std::string serial = GetSerialName(text);
    FUZZ_CHECK(serial.find('#') == std::string::npos);
    ParsePortNumber(text);

    std::string node;
    if (FindHidDeviceNode(text, node)) {
        FUZZ_CHECK(!node.empty());
    }
    HidDeviceNode(text);

    if (!text.empty() && size >= 5) {
        const uint16_t vid = static_cast<uint16_t>(data[0] << 8 | data[1]);
        const uint16_t pid = static_cast<uint16_t>(data[2] << 8 | data[3]);
        const std::string given = text.substr(5);
        const std::string id = MakeHidDeviceId(vid, pid, data[4], given);
        std::string lower = id;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        FUZZ_CHECK(lower == id);
        std::string back;
        FUZZ_CHECK(FindHidDeviceNode(id, back) == !given.empty());
        FUZZ_CHECK(given.empty() || back == given);
        UsbInfo ids;
        FUZZ_CHECK(ParseUsbEventIds(id, 0, ids) && ids.vid == vid && ids.pid == pid);
    }
    return 0;
}
