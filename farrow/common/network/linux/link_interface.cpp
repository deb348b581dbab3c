// Linux: the net device among the children of the hidraw node's USB device in sysfs
// (the network function is another interface of the same USB device), bound with
// SO_BINDTODEVICE (no privilege needed since Linux 5.7).
#include "common/network/link_interface.h"

#include <libudev.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/farrow_log.h"
#include "common/hid/hid_device_id.h"

namespace dongle {

// Resolves the dongle's hidraw node to its sysname, walks up to the owning USB device and takes
// the first net device enumerated under it; any missing step gives "".
std::string FindLinkInterface(const std::string& dongle_id)
{
    const std::string node = HidDeviceNode(dongle_id);
    const std::string sysname = node.substr(node.rfind('/') + 1);
    // rfind from position 0 is a prefix test: a node whose last path part does not start with
    // hidraw is not searched.
    if (sysname.rfind("hidraw", 0) != 0) {
        return std::string();
    }
    udev* context = udev_new();
    if (context == nullptr) {
        return std::string();
    }
    std::string link;
    udev_device* hidraw = udev_device_new_from_subsystem_sysname(context, "hidraw", sysname.c_str());
    // The parent belongs to hidraw and is released with it, so it gets no unref of its own.
    udev_device* usb =
        hidraw != nullptr ? udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device") : nullptr;
    udev_enumerate* children = usb != nullptr ? udev_enumerate_new(context) : nullptr;
    if (children != nullptr) {
        udev_enumerate_add_match_subsystem(children, "net");
        udev_enumerate_add_match_parent(children, usb);
        udev_enumerate_scan_devices(children);
        udev_list_entry* entry = udev_enumerate_get_list_entry(children);
        // Only the first matching entry is used; a USB device with several net interfaces yields
        // whichever the enumeration lists first.
        if (entry != nullptr) {
            udev_device* net = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (net != nullptr) {
                const char* name = udev_device_get_sysname(net);
                link = name != nullptr ? name : "";
                udev_device_unref(net);
            }
        }
        udev_enumerate_unref(children);
    }
    if (hidraw != nullptr) {
        udev_device_unref(hidraw);
    }
    udev_unref(context);
    return link;
}

std::error_code BindToLinkInterface(asio::ip::tcp::socket::native_handle_type socket, const std::string& link,
                                    bool /*ipv6*/)
{
    // The length passed is the name's without its terminator; ipv6 is unused here, as the option
    // is set at socket level for either family.
    if (::setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, link.c_str(), static_cast<socklen_t>(link.size())) != 0) {
        return std::error_code(errno, std::system_category());
    }
    return std::error_code();
}

}  // namespace dongle
