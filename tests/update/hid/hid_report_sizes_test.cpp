// Report lengths a device states against the protocol's 2048-byte output and
// 64-byte input reports.
#include <gtest/gtest.h>

#include "common/hid/local_data_proxy/hid_report_sizes.h"

namespace {

using dongle::HidReportSizes;

TEST(HidReportSizes, TransfersAreTheDevicesLengthsWhenTheProtocolsReportsFit)
{
    struct Case {
        const char* name;
        HidReportSizes caps;
        uint32_t output;  // bytes per write of a 2048-byte report; 0: refused
        uint32_t input;   // bytes per read of a 64-byte report; 0: refused
    };
    const Case cases[] = {
        {"not a HID collection", {0, 0}, 2048, 64}, {"the dongle's own lengths", {64, 2048}, 2048, 64},
        {"longer reports", {65, 4096}, 4096, 65},   {"output too short", {64, 2047}, 0, 64},
        {"input too short", {63, 2048}, 2048, 0},   {"only the input known", {64, 0}, 2048, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.caps.OutputTransfer(2048), c.output);
        EXPECT_EQ(c.caps.InputTransfer(64), c.input);
    }
    EXPECT_EQ((HidReportSizes{64, 2048}.OutputTransfer(0)), 0u);
    EXPECT_EQ((HidReportSizes{64, 2048}.InputTransfer(0)), 0u);
}

}  // namespace
