// A umockdev testbed with USB HID devices: a USB device, its interfaces, the
// HID device of each and the hidraw node, with /dev/hidrawN played by the test.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <string>
#include <vector>

namespace farrow_test {

struct UsbHidSpec {
    std::string port = "1-3";  // USB port name in sysfs
    uint16_t vid = 0x2B9D;
    uint16_t pid = 0x0F52;
    std::string manufacturer = "vendor;DX40;socket";
    std::string product = "DX40";
    std::string serial = "a1b2c3d4";
    // One hidraw node per interface: interface number and node number.
    struct Interface {
        int number;
        int hidraw;
        // Top-level collections of the interface's report descriptor; a dongle's HID
        // interface has two.
        int collections = 2;
    };
    std::vector<Interface> interfaces = {{0, 3}};
    // A network function of the device: one more interface (class 02) with this net
    // device below it. Read ifindex and MAC of a real interface before the testbed exists.
    struct Net {
        int number;
        std::string name;
        int ifindex;
        std::string mac;
    };
    std::vector<Net> nets;
};

class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Adds the device, which sends an "add" uevent for each of its parts;
    // returns the sysfs paths of its hidraw nodes.
    std::vector<std::string> Add(const UsbHidSpec& spec);
    void Uevent(const std::string& syspath, const char* action);
    // Unplugs a hidraw node: its "remove" uevent, then the node leaves the testbed (it is
    // no longer listed by an enumeration).
    void Remove(const std::string& syspath);
    void SetAttribute(const std::string& syspath, const char* name, const std::string& value);
    // The device side of /dev/hidrawN, in raw mode.
    int DeviceFd(int hidraw);

    // sysfs path of the USB device on a port.
    static std::string UsbDevicePath(const std::string& port);

private:
    UMockdevTestbed* testbed_;
};

}  // namespace farrow_test
