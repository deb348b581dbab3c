/*
 * One-line log text of a USB identity, with pid and vid in lowercase hex without prefix; for
 * example, vid 0x1A2B prints as "1a2b".
 */
#include "farrow/usb_info.h"

#include <fmt/format.h>

namespace dongle {

std::string UsbInfo::ToString() const
{
    return fmt::format("pid: {0:x}, vid: {1:x}, hub: {2}, product_name: {3}, serial: {4}, manufacturer: {5}", pid, vid,
                       hub, product, serial, manufacturer);
}

}  // namespace dongle
