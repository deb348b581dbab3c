// marlix-cli usb-events on a umockdev testbed (run under umockdev-wrapper; the
// child process sees the testbed made here).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/hid/hid_device_id.h"
#include "piped_child.h"
#include "temp_dir.h"
#include "usb_testbed.h"

namespace {

using Child = testsupport::PipedChild;

TEST(CliUsbEvents, PrintsArrivalsWithTheirIdentityAndRemovalsUntilInterrupted)
{
    farrow_test::UsbTestbed testbed;
    testsupport::TempDir dir("cli-usb");
    Child cli({MARLIX_CLI, "--data-dir", dir.Path(), "usb-events", "--vendor", "2b9d"});
    ASSERT_TRUE(cli.WaitFor("watching HID devices", true)) << cli.Err();

    const std::string hidraw = testbed.Add(farrow_test::UsbHidSpec{}).at(0);
    const std::string id = dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw3");
    ASSERT_TRUE(cli.WaitFor("add" + id
                            + "\n  pid: f52, vid: 2b9d, hub: , product_name: DX40, serial: A1B2C3D4, "
                              "manufacturer: vendor;DX40;socket\n"))
        << cli.Out();
    testbed.Uevent(hidraw, "remove");
    ASSERT_TRUE(cli.WaitFor("remove" + id + "\n")) << cli.Out();

    EXPECT_EQ(cli.Interrupt(), 0) << cli.Err();
}

}  // namespace
