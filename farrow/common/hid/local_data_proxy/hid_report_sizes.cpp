/*
 * Matches a device's declared report lengths against the protocol's sizes. 0 on the device side
 * passes the protocol size through, a device length at least as long wins, and a shorter one gives
 * 0. For example, output 64 with a 2048-byte report gives 0.
 */
#include "common/hid/local_data_proxy/hid_report_sizes.h"

namespace dongle {

uint32_t HidReportSizes::OutputTransfer(uint32_t report_size) const
{
    if (report_size == 0) {
        return 0;
    }
    if (output == 0) {
        return report_size;
    }
    return output >= report_size ? output : 0;
}

uint32_t HidReportSizes::InputTransfer(uint32_t length) const
{
    if (length == 0) {
        return 0;
    }
    if (input == 0) {
        return length;
    }
    return input >= length ? input : 0;
}

}  // namespace dongle
