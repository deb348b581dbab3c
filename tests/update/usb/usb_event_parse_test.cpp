// Reading USB identities from device paths and event texts; the same on
// every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/usb_event_monitor/usb_event_parse.h"
#include "common/hid/hid_device_id.h"
#include "common/hid/hid_report_descriptor.h"
#include "log_capture.h"

namespace {

using farrow_test::LogCapture;

// An arrival text as built on Windows: "add" followed by the lowercased interface path.
const char kWindowsArrival[] =
    "add\\\\?\\hid#vid_2b9d&pid_0f52&mi_00&col01#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(ReportDescriptor, CountsTopLevelCollectionsOnly)
{
    using Bytes = std::vector<uint8_t>;
    // Usage Page (vendor), Usage 1, Collection (Application), Report ID, Report Size 8,
    // Report Count 63, Input, End Collection.
    const Bytes vendor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85,
                          0x01, 0x75, 0x08, 0x95, 0x3F, 0x81, 0x02, 0xC0};
    // Concatenates descriptors in order, so one collection can follow another or follow a long or
    // four-byte item.
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    struct Case {
        const char* name;
        Bytes descriptor;
        int count;
    };
    // -1 marks a descriptor that ends inside an item, or that closes a collection it never opened.
    // A collection left open still counts as one top-level collection.
    const Case cases[] = {
        {"empty", {}, 0},
        {"one application", vendor, 1},
        {"two applications", join({vendor, vendor}), 2},
        // A mouse: application with a physical collection inside.
        {"nested", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x81, 0x02, 0xC0, 0xC0}, 1},
        // A long item whose data holds collection bytes that are no items.
        {"long item", join({{0xFE, 0x04, 0x10, 0xA1, 0x01, 0xA1, 0x01}, vendor}), 1},
        // Four data bytes (size code 3), the last of them looking like a collection.
        {"four-byte item", join({{0x27, 0xFF, 0xFF, 0x00, 0xA1}, vendor}), 1},
        {"collection never closed", {0xA1, 0x01, 0xA1, 0x00}, 1},
        {"cut inside an item", {0xA1, 0x01, 0xC0, 0x06, 0x00}, -1},
        {"cut inside a long item", {0xFE, 0x05, 0x10, 0x00}, -1},
        {"end without a collection", {0xC0, 0xA1, 0x01, 0xC0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dongle::hid::CountTopLevelCollections(c.descriptor.data(), c.descriptor.size()), c.count);
    }
}

TEST(UsbEventParse, SerialNameIsBetweenTheLastTwoHashes)
{
    struct Case {
        const char* path;
        const char* serial;
        bool logs;
    };
    // The serial is upper-cased. A path with fewer than two '#', or with nothing between the last
    // two, gives an empty serial and the failure line naming the path.
    const Case cases[] = {
        {"\\\\?\\usb#vid_2b9d&pid_0f52#5&2a3b&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", "5&2A3B&0&1", false},
        {"x#abc#y", "ABC", false},
        {"only#one", "", true},
        {"no hash", "", true},
        {"a##b", "", true},
        {"#", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(dongle::GetSerialName(c.path), c.serial);
        // The failure line must be logged exactly when the case expects an empty serial.
        EXPECT_EQ(log.Contains(std::string("get usb serialname fail, source: ") + c.path), c.logs) << log.Text();
    }
}

TEST(UsbEventParse, PortNumberOfALocation)
{
    // The number after "Port_#" is decimal with leading zeros dropped, and the ".Hub_#" part after
    // it does not count.
    EXPECT_EQ(dongle::ParsePortNumber("Port_#0012.Hub_#0001"), 12);
    EXPECT_EQ(dongle::ParsePortNumber("Port_#0002.Hub_#0003"), 2);
    EXPECT_EQ(dongle::ParsePortNumber("Port_#0007"), 7);
    // Without "Port_#", even an empty location gives 0.
    EXPECT_EQ(dongle::ParsePortNumber("no port"), 0);
    EXPECT_EQ(dongle::ParsePortNumber(""), 0);
}

TEST(UsbEventParse, MatchKeyRunsFromBeforeVidToBeforeMi)
{
    // The key stops before "&mi_"; a text without "&mi_" keeps everything to its end, as the
    // second case shows.
    EXPECT_EQ(dongle::UsbMatchKey(kWindowsArrival), "#vid_2b9d&pid_0f52");
    EXPECT_EQ(dongle::UsbMatchKey("add\\\\?\\hid#vid_2b9d&pid_0f52#x"), "#vid_2b9d&pid_0f52#x");
    // Our own ids give the same key as the Windows path of that interface.
    EXPECT_EQ(dongle::UsbMatchKey("add" + dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/tmp/Mixed Case.sock")),
              "#vid_2b9d&pid_0f52");
}

TEST(UsbEventParse, IdentifiersAndTheVendorFilter)
{
    struct Case {
        std::string event;
        uint16_t filter;
        bool go_on;
        uint16_t vid;
        uint16_t pid;
        const char* log;
    };
    // A filter of 0 accepts any vid. A vid that differs from the filter stops parsing with pid 0
    // and false. A missing vid_ or pid_ logs its failure with the whole event text. In the last
    // case, "zz" leaves vid 0, but parsing goes on with filter 0, and the pid takes the three hex
    // digits 0f5.
    const Case cases[] = {
        {kWindowsArrival, 0x2B9D, true, 0x2B9D, 0x0F52, nullptr},
        {kWindowsArrival, 0, true, 0x2B9D, 0x0F52, nullptr},
        {"add\\\\?\\hid#vid_046d&pid_c52b&mi_00&col01#x#y", 0x2B9D, false, 0x046D, 0, nullptr},
        {"add\\\\?\\hid#something#else", 0x2B9D, false, 0, 0, "get vid fail, event name: "},
        {"add\\\\?\\hid#vid_2b9d#x", 0x2B9D, false, 0x2B9D, 0, "get pid fail, event name: "},
        {"addvid_zz&pid_0f5", 0, true, 0, 0x0F5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        LogCapture log;
        dongle::UsbInfo info;
        EXPECT_EQ(dongle::ParseUsbEventIds(c.event, c.filter, info), c.go_on);
        EXPECT_EQ(info.vid, c.vid);
        EXPECT_EQ(info.pid, c.pid);
        // The logged text is checked only for cases that name one.
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(c.log + c.event)) << log.Text();
        }
    }
}

}  // namespace
