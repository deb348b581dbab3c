// Device-change notifications and hub answers, decoded from their bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/usb_event_monitor/usb_event_parse.h"
#include "farrow/usb_info.h"

#ifdef _WIN32
// clang-format off
#  include <windows.h>
#  include <dbt.h>
#  include <winioctl.h>
#  include <usbioctl.h>
// clang-format on
#  include <cstddef>

// The byte offsets the decoders use are the system's own.
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) == dongle::kDeviceInterfaceNameOffset, "");
// The broadcast's device type sits at byte 4 of the header, which is where Broadcast writes it
// with Put32.
static_assert(offsetof(DEV_BROADCAST_HDR, dbch_devicetype) == 4, "");
static_assert(DBT_DEVICEARRIVAL == dongle::kDeviceArrival && DBT_DEVICEREMOVECOMPLETE == dongle::kDeviceRemoveComplete,
              "");
static_assert(DBT_DEVTYP_DEVICEINTERFACE == dongle::kDeviceTypeInterface, "");
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, Data) == dongle::kDescriptorRequestHeader, "");
// Byte 18 of a connection-information answer holds the manufacturer string index, and byte 19
// holds the product index; the StringIndexesOf check below writes them there.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor)
                      + offsetof(USB_DEVICE_DESCRIPTOR, iManufacturer)
                  == 18,
              "");
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Writes value little-endian: Put32(b, 0, 0x11223344) stores 0x44, 0x33, 0x22, 0x11 in b[0..3].
// The caller must have four bytes from at.
void Put32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A device interface broadcast as the system builds it: header, class, name.
Bytes Broadcast(uint32_t device_type, const std::string& name, uint32_t stated_size = 0)
{
    // Room for the fixed fields, the name and one zero terminator; the vector starts zeroed, so
    // the terminator is already in place.
    Bytes bytes(dongle::kDeviceInterfaceNameOffset + name.size() + 1, 0);
    // A zero stated_size writes the real length into the header; any other value overrides it, as
    // the header-only case does with 12.
    Put32(bytes, 0, stated_size != 0 ? stated_size : static_cast<uint32_t>(bytes.size()));
    Put32(bytes, 4, device_type);
    std::copy(name.begin(), name.end(), bytes.begin() + dongle::kDeviceInterfaceNameOffset);
    return bytes;
}

const char kCollection1[] =
    "\\\\?\\HID#VID_2B9D&PID_0F52&MI_00&Col01#7&1A2B3C4D&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char kLower1[] =
    "\\\\?\\hid#vid_2b9d&pid_0f52&mi_00&col01#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(DeviceChange, ArrivalsAndRemovalsOfInterfacesBecomeEventTexts)
{
    struct Case {
        const char* name;
        uint32_t event;
        Bytes message;
        std::string text;
    };
    Bytes unterminated = Broadcast(5, "\\\\?\\HID#VID_2B9D");
    unterminated.back() = 'X';  // the name runs to the size the header states
    // Only arrival and removal of a type-5 broadcast give text. That text is "add" or "remove"
    // followed by the name lowercased, so kCollection1 becomes kLower1. Other events and other
    // device types give an empty text.
    const Case cases[] = {
        {"arrival", 0x8000, Broadcast(5, kCollection1), std::string("add") + kLower1},
        {"removal", 0x8004, Broadcast(5, kCollection1), std::string("remove") + kLower1},
        {"query remove", 0x8001, Broadcast(5, kCollection1), ""},
        {"device node changes", 0x0007, Broadcast(5, kCollection1), ""},
        {"a volume, not an interface", 0x8000, Broadcast(2, kCollection1), ""},
        {"header only", 0x8000, Broadcast(5, "", 12), ""},
        {"no terminating zero", 0x8000, unterminated, "add\\\\?\\hid#vid_2b9dx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dongle::DeviceChangeText(c.event, c.message.data()), c.text);
    }
    // A null message gives an empty text instead of being read.
    EXPECT_EQ(dongle::DeviceChangeText(0x8000, nullptr), "");

    // Whatever size the header claims, the name ends at the limit.
    Bytes huge = Broadcast(5, std::string(dongle::kDeviceChangeLimit + 100, 'a'));
    // 3 counts the characters of "add". The rest is every byte from the name offset up to
    // kDeviceChangeLimit, so the name is cut there even though the header states the full, larger
    // size.
    EXPECT_EQ(dongle::DeviceChangeText(0x8000, huge.data()).size(),
              3 + dongle::kDeviceChangeLimit - dongle::kDeviceInterfaceNameOffset);
}

TEST(DeviceChange, EventTextGivesTheIdsAndTheUsbDeviceKey)
{
    const Bytes message = Broadcast(5, kCollection1);
    const std::string text = dongle::DeviceChangeText(0x8000, message.data());
    dongle::UsbInfo info;
    // The vid in the text equals the filter 0x2B9D, so parsing goes on to the pid and returns
    // true.
    ASSERT_TRUE(dongle::ParseUsbEventIds(text, 0x2B9D, info));
    EXPECT_EQ(info.vid, 0x2B9D);
    EXPECT_EQ(info.pid, 0x0F52);
    // The key runs from the '#' before vid_ up to '&mi_'. The USB parent's own path contains the
    // same key, as the next check shows.
    EXPECT_EQ(dongle::UsbMatchKey(text), "#vid_2b9d&pid_0f52");
    // The USB device's own path holds the key; its serial sits between the last two '#'.
    const std::string usb_path = "\\\\?\\usb#vid_2b9d&pid_0f52#5&2a3b&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    EXPECT_NE(usb_path.find(dongle::UsbMatchKey(text)), std::string::npos);
    // The serial comes back upper-cased: 5&2a3b&0&1 in the path gives 5&2A3B&0&1.
    EXPECT_EQ(dongle::GetSerialName(usb_path), "5&2A3B&0&1");
    // The port digits are read as decimal with leading zeros dropped, so 0012 gives 12.
    EXPECT_EQ(dongle::ParsePortNumber("Port_#0012.Hub_#0001"), 12);
}

TEST(HubAnswers, StringRequestsAndAnswersKeepToTheirBytes)
{
    const Bytes request = dongle::StringDescriptorRequest(0x0102, 3, 0x0409);
    // The request is a 12-byte header followed by 255 bytes, which the hub's answer fills with the
    // descriptor.
    ASSERT_EQ(request.size(), 12u + 255u);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 12),
              (Bytes{0x02, 0x01, 0x00, 0x00, 0x80, 0x06, 0x03, 0x03, 0x09, 0x04, 0xFF, 0x00}));

    // Header, then the descriptor: length, type 3, UTF-16LE "Hi" and one more unit.
    Bytes answer(12, 0);
    const Bytes descriptor = {8, 3, 'H', 0, 'i', 0, 0xAC, 0x20};
    answer.insert(answer.end(), descriptor.begin(), descriptor.end());
    struct Case {
        const char* name;
        size_t returned;
        uint8_t stated;
        std::u16string text;
    };
    // The text is cut at the smaller of the bytes returned and the descriptor's stated length, and
    // a trailing odd byte is dropped. For example, 12 + 5 returned leaves 5 descriptor bytes: the
    // 2-byte length and type, then 3 bytes that make one whole UTF-16 unit, "H". A stated length
    // of 4 also leaves one unit.
    const Case cases[] = {
        {"whole", answer.size(), 8, u"Hi\u20ac"},
        {"cut by the transfer", 12 + 5, 8, u"H"},
        {"stated shorter", answer.size(), 4, u"H"},
        {"stated longer than arrived", answer.size(), 255, u"Hi\u20ac"},
        {"no descriptor", 12, 8, u""},
        {"length below the header", answer.size(), 1, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = answer;
        // Byte 12 is the descriptor's own length field, rewritten for each case.
        bytes[12] = c.stated;
        EXPECT_EQ(dongle::StringDescriptorText(bytes.data(), c.returned), c.text);
    }

    // A zeroed answer of the full connection-information size, with the two string indexes set to
    // 1 and 2.
    Bytes connection(dongle::kConnectionInfoSize, 0);
    connection[18] = 1;
    connection[19] = 2;
    uint8_t manufacturer = 0;
    uint8_t product = 0;
    ASSERT_TRUE(dongle::StringIndexesOf(connection.data(), connection.size(), manufacturer, product));
    EXPECT_EQ(manufacturer, 1);
    EXPECT_EQ(product, 2);
    // Nineteen bytes end just before the product index at byte 19, so the call fails.
    EXPECT_FALSE(dongle::StringIndexesOf(connection.data(), 19, manufacturer, product));
}

}  // namespace
