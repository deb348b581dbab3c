// Linux USB identity of an event: the hidraw node named by the id, and the
// attributes of its USB device in sysfs.
#include <libudev.h>

#include "client/usb_event_monitor/usb_event_parse.h"
#include "common/farrow_log.h"
#include "common/hid/hid_device_id.h"
#include "farrow/usb_event_monitor.h"

namespace dongle {

namespace {

std::string Attribute(udev_device* device, const char* name)
{
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr ? value : "";
}

}  // namespace

// ParseUsbEventIds returning false ends here with only vid possibly set. Another vendor is refused
// silently, and pid stays unset.
UsbInfo GetUsbInfo(const std::string& event, uint16_t vendor_filter)
{
    UsbInfo info;
    if (!ParseUsbEventIds(event, vendor_filter, info)) {
        return info;
    }
    std::string node;
    if (!FindHidDeviceNode(event, node)) {
        FARROW_LOG(Loge, "get hub index error");
        return info;
    }
    udev* context = udev_new();
    if (context == nullptr) {
        FARROW_LOG(Loge, "INVALID_HANDLE_VALUE");
        return info;
    }
    // The sysfs name is the text after the node path's last '/', so "/dev/hidraw3" gives
    // "hidraw3". A path without '/' is used whole, because npos + 1 wraps to 0.
    const std::string sysname = node.substr(node.rfind('/') + 1);
    udev_device* hidraw = udev_device_new_from_subsystem_sysname(context, "hidraw", sysname.c_str());
    udev_device* usb =
        hidraw != nullptr ? udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device") : nullptr;
    const char* devnode = hidraw != nullptr ? udev_device_get_devnode(hidraw) : nullptr;
    // The device found by that name must have exactly the node the event named. Otherwise serial,
    // manufacturer, product and port all stay empty.
    if (usb == nullptr || devnode == nullptr || node != devnode) {
        FARROW_LOG(Loge, "get hub index error");
    } else {
        info.serial = Attribute(usb, "serial");
        // Upper case, the same form GetSerialName gives for a serial.
        for (char& c : info.serial) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        info.manufacturer = Attribute(usb, "manufacturer");
        info.product = Attribute(usb, "product");
        const char* port = udev_device_get_sysname(usb);
        info.port = port != nullptr ? port : "";
    }
    // usb is a parent lookup tied to hidraw and goes with it, so only hidraw and the context are
    // unreferenced here.
    if (hidraw != nullptr) {
        udev_device_unref(hidraw);
    }
    udev_unref(context);
    return info;
}

}  // namespace dongle
