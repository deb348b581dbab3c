// USB identity of a plugged device, as the USB monitor reads it.
#pragma once

#include <cstdint>
#include <string>

namespace dongle {

struct UsbInfo {
    uint16_t pid = 0;
    uint16_t vid = 0;
    // Empty when the platform cannot tell the hub; an empty hub never matches anything.
    std::string hub;
    std::string product;
    // Upper case.
    std::string serial;
    // For dongles: "customer;model;mode".
    std::string manufacturer;
    // Where the device is plugged in: the USB port's name in sysfs on Linux ("1-3"), the
    // location text on Windows ("Port_#0002.Hub_#0003"). Not part of the text form.
    std::string port;

    // Text form used in log lines.
    std::string ToString() const;
};

}  // namespace dongle
