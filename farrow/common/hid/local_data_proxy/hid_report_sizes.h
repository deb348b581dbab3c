// What a HID interface says of its report lengths (report id byte included;
// 0 where it says nothing) against the reports the protocol sends and expects.
// A device's reports may be longer than the protocol's, never shorter.
#pragma once

#include <cstdint>

namespace dongle {

struct HidReportSizes {
    uint32_t input = 0;
    uint32_t output = 0;

    // Bytes one write of a report_size-byte report hands over: the device's
    // output report length when known (the report padded with zeros), else
    // report_size; 0 when the report does not fit the device's.
    uint32_t OutputTransfer(uint32_t report_size) const;
    // Bytes one read asks for to get a length-byte input report: the device's
    // input report length when known, else length; 0 when that is shorter.
    uint32_t InputTransfer(uint32_t length) const;
};

}  // namespace dongle
