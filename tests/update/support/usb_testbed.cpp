/*
 * Builds a umockdev text description of one USB device and loads it into the testbed in a single
 * call. The description holds the USB device; for each HID interface a usb_interface, a hid device
 * and a hidraw node; and for each network function a class 02 interface with its net device. Add
 * returns the hidraw sysfs paths that Uevent, Remove and SetAttribute take, and DeviceFd opens the
 * pty side of /dev/hidrawN for a bridge to play the device.
 */
#include "usb_testbed.h"

#include <fmt/format.h>
#include <termios.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace farrow_test {

namespace {

// A report descriptor with the given number of vendor-defined application collections.
std::string ReportDescriptorHex(int collections)
{
    std::string hex;
    // Each collection gets report ID i+1 as two hex digits, so two collections carry IDs 01 and
    // 02.
    for (int i = 0; i < collections; ++i) {
        // Usage Page (vendor), Usage (1), Collection (Application), Report ID (i+1),
        // Report Size 8, Report Count 63, Input, End Collection.
        hex += fmt::format("0600ff0901a10185{:02x}75089540810200c0", i + 1);
    }
    return hex;
}

}  // namespace

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new())
{
    if (!umockdev_in_mock_environment()) {
        throw std::runtime_error("run this program under umockdev-wrapper");
    }
}

UsbTestbed::~UsbTestbed()
{
    g_object_unref(testbed_);
}

std::string UsbTestbed::UsbDevicePath(const std::string& port)
{
    // Every device hangs below one fixed controller path: port 1-3 gives .../usb1/1-3.
    return "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
}

std::vector<std::string> UsbTestbed::Add(const UsbHidSpec& spec)
{
    const std::string usb = UsbDevicePath(spec.port).substr(4);  // "P:" lines start below /sys
    std::string text = fmt::format(
        "P: {}\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: idVendor={:04x}\nA: idProduct={:04x}\n"
        "A: manufacturer={}\nA: product={}\nA: serial={}\n\n",
        usb, spec.vid, spec.pid, spec.manufacturer, spec.product, spec.serial);
    std::vector<std::string> nodes;
    for (const UsbHidSpec::Interface& interface : spec.interfaces) {
        // Interface paths follow sysfs naming: port 1-3 with interface 0 gives .../1-3/1-3:1.0.
        const std::string usb_interface = fmt::format("{}/{}:1.{}", usb, spec.port, interface.number);
        const std::string hid =
            fmt::format("{}/0003:{:04X}:{:04X}.{:04X}", usb_interface, spec.vid, spec.pid, interface.hidraw + 1);
        const std::string hidraw = fmt::format("{}/hidraw/hidraw{}", hid, interface.hidraw);
        text += fmt::format(
            "P: {}\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nA: bInterfaceNumber={:02x}\n"
            "A: bInterfaceClass=03\n\n",
            usb_interface, interface.number);
        text += fmt::format("P: {}\nE: SUBSYSTEM=hid\nE: HID_ID=0003:{:08X}:{:08X}\nH: report_descriptor={}\n\n", hid,
                            spec.vid, spec.pid, ReportDescriptorHex(interface.collections));
        text += fmt::format("P: {}\nN: hidraw{}\nE: DEVNAME=/dev/hidraw{}\nE: SUBSYSTEM=hidraw\nA: dev=241:{}\n\n",
                            hidraw, interface.hidraw, interface.hidraw, interface.hidraw);
        // The returned paths put back the /sys prefix that was stripped for the P: lines.
        nodes.push_back("/sys" + hidraw);
    }
    for (const UsbHidSpec::Net& net : spec.nets) {
        const std::string usb_interface = fmt::format("{}/{}:1.{}", usb, spec.port, net.number);
        text += fmt::format(
            "P: {}\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nA: bInterfaceNumber={:02x}\n"
            "A: bInterfaceClass=02\n\n",
            usb_interface, net.number);
        text += fmt::format(
            "P: {}/net/{}\nE: SUBSYSTEM=net\nE: INTERFACE={}\nE: IFINDEX={}\nA: ifindex={}\nA: address={}\n\n",
            usb_interface, net.name, net.name, net.ifindex, net.ifindex, net.mac);
    }
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        // The message is copied before the error is cleared, because clearing frees it.
        const std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: " + message);
    }
    return nodes;
}

void UsbTestbed::Uevent(const std::string& syspath, const char* action)
{
    umockdev_testbed_uevent(testbed_, syspath.c_str(), action);
}

void UsbTestbed::Remove(const std::string& syspath)
{
    umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
    // A listener reads the event's attributes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

void UsbTestbed::SetAttribute(const std::string& syspath, const char* name, const std::string& value)
{
    umockdev_testbed_set_attribute(testbed_, syspath.c_str(), name, value.c_str());
}

int UsbTestbed::DeviceFd(int hidraw)
{
    const int fd = umockdev_testbed_get_dev_fd(testbed_, fmt::format("/dev/hidraw{}", hidraw).c_str());
    if (fd < 0) {
        throw std::runtime_error("no device side for hidraw" + std::to_string(hidraw));
    }
    termios mode{};
    tcgetattr(fd, &mode);
    // Raw mode turns off the pty's line processing, such as echo and newline translation, which
    // would alter binary reports.
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
    return fd;
}

}  // namespace farrow_test
