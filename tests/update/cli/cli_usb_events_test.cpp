// marlix-cli usb-events on a umockdev testbed (run under umockdev-wrapper; the
// child process sees the testbed made here).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_json_lines.h"
#include "common/hid/hid_device_id.h"
#include "piped_child.h"
#include "temp_dir.h"
#include "usb_testbed.h"

namespace {

using Child = testsupport::PipedChild;

// The usb event of the testbed's default device on hidraw3, present or arriving.
nlohmann::json DefaultDeviceEvent(const std::string& action)
{
    // vid and pid are lowercase hex without leading zeros beyond the pair shown ("0f52"), hub is
    // empty, and the manufacturer string comes through whole, semicolons included.
    return nlohmann::json{{"event", "usb"},
                          {"action", action},
                          {"id", dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw3")},
                          {"vid", "2b9d"},
                          {"pid", "0f52"},
                          {"hub", ""},
                          {"product_name", "DX40"},
                          {"serial", "A1B2C3D4"},
                          {"manufacturer", "vendor;DX40;socket"}};
}

TEST(CliUsbEvents, PrintsArrivalsWithTheirIdentityAndRemovalsUntilInterrupted)
{
    farrow_test::UsbTestbed testbed;
    testsupport::TempDir dir("cli-usb");
    Child cli({MARLIX_CLI, "--data-dir", dir.Path(), "usb-events", "--vendor", "2b9d"});
    // The device is added only after the watching banner appears, so it shows up as an arrival
    // ("add") and not as already present.
    ASSERT_TRUE(cli.WaitFor("watching HID devices", true)) << cli.Err();

    const std::string hidraw = testbed.Add(farrow_test::UsbHidSpec{}).at(0);
    const std::string id = dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw3");
    // The text form is the action word directly followed by the id, then an indented detail line.
    // Here pid prints as "f52", without the zero that the JSON "0f52" keeps.
    ASSERT_TRUE(cli.WaitFor("add" + id
                            + "\n  pid: f52, vid: 2b9d, hub: , product_name: DX40, serial: A1B2C3D4, "
                              "manufacturer: vendor;DX40;socket\n"))
        << cli.Out();
    // A remove uevent gives a line with the id only and no detail line.
    testbed.Uevent(hidraw, "remove");
    ASSERT_TRUE(cli.WaitFor("remove" + id + "\n")) << cli.Out();

    // Interrupt returns the exit status, and a Ctrl-C with no failure ends with 0.
    EXPECT_EQ(cli.Interrupt(), 0) << cli.Err();
}

TEST(CliUsbEvents, DevicesPluggedInBeforeTheStartComeFirstAsPresent)
{
    farrow_test::UsbTestbed testbed;
    testsupport::TempDir dir("cli-usb-present");
    // The device is added before the child starts, so it is reported as "present". The same
    // plugged device is then checked again in --json mode.
    testbed.Add(farrow_test::UsbHidSpec{});
    const std::string id = dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw3");
    {
        Child cli({MARLIX_CLI, "--data-dir", dir.Path(), "usb-events", "--vendor", "2b9d"});
        ASSERT_TRUE(cli.WaitFor("present" + id
                                + "\n  pid: f52, vid: 2b9d, hub: , product_name: DX40, serial: A1B2C3D4, "
                                  "manufacturer: vendor;DX40;socket\n"))
            << cli.Out();
        EXPECT_EQ(cli.Interrupt(), 0) << cli.Err();
        // rfind at position 0 checks that stdout begins with the present line, so nothing is
        // printed on stdout before it.
        EXPECT_EQ(cli.Out().rfind("present", 0), 0u) << cli.Out();
    }
    Child cli({MARLIX_CLI, "--json", "--data-dir", dir.Path(), "usb-events", "--vendor", "2b9d"});
    ASSERT_TRUE(cli.WaitFor("\"action\":\"present\"")) << cli.Out();
    const int code = cli.Interrupt();
    const auto events = testsupport::CheckJsonLines(cli.Out(), code, {"notice", "usb"});
    bool found = false;
    for (const auto& e : events) {
        // Only usb events are compared; notice events pass unchecked.
        if (e["event"] == "usb") {
            EXPECT_EQ(e, DefaultDeviceEvent("present"));
            found = true;
        }
    }
    EXPECT_TRUE(found) << cli.Out();
}

TEST(CliUsbEvents, JsonModeGivesUsbEventsAndTheResult)
{
    farrow_test::UsbTestbed testbed;
    testsupport::TempDir dir("cli-usb-json");
    Child cli({MARLIX_CLI, "--json", "--data-dir", dir.Path(), "usb-events", "--vendor", "2b9d"});
    // In JSON mode the banner appears as a quoted JSON string, so the wait includes the quotes.
    ASSERT_TRUE(cli.WaitFor("\"watching HID devices; Ctrl-C ends\"")) << cli.Out();

    const std::string hidraw = testbed.Add(farrow_test::UsbHidSpec{}).at(0);
    const std::string id = dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw3");
    ASSERT_TRUE(cli.WaitFor("\"action\":\"add\"")) << cli.Out();
    testbed.Uevent(hidraw, "remove");
    ASSERT_TRUE(cli.WaitFor("\"action\":\"remove\"")) << cli.Out();

    const int code = cli.Interrupt();
    EXPECT_EQ(code, 0) << cli.Err();
    const auto events = testsupport::CheckJsonLines(cli.Out(), code, {"notice", "usb"});
    std::vector<nlohmann::json> usb;
    for (const auto& e : events) {
        if (e["event"] == "usb") {
            usb.push_back(e);
        }
    }
    // Exactly two usb events, the add and then the remove. No device was plugged in at the start,
    // so there is no present event.
    ASSERT_EQ(usb.size(), 2u) << cli.Out();
    EXPECT_EQ(usb[0], DefaultDeviceEvent("add"));
    // The remove event carries only event, action and id, with none of the identity fields of the
    // add.
    EXPECT_EQ(usb[1], (nlohmann::json{{"event", "usb"}, {"action", "remove"}, {"id", id}}));
}

}  // namespace
