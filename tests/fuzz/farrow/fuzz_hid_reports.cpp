// What a dongle sends back over HID: the 64-byte input report's fields and the
// get-info reply in it, and the reports a message is cut into (whose length and
// count fields a dongle checks). No crash, and the layouts hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/hid/hid_report_layout.h"
#include "fuzz_check.h"

using namespace dongle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hid::InputReport report{};
    std::memcpy(report.data(), data, size < report.size() ? size : report.size());

    const bool lost = hid::SignalsLostMessage(report);
    FUZZ_CHECK(lost
               == (report[hid::kAnswerOkOffset] != hid::kAnswerOk && report[hid::kLostMarkOffset] == hid::kLostMark));
    FUZZ_CHECK(hid::ResultAvailable(report) == ((hid::BufferFlags(report) & 1) != 0));
    FUZZ_CHECK(hid::DevStatus(report) == static_cast<int8_t>(report[hid::kDevStatusOffset]));
    const uint32_t status = hid::ResponseStatus(report);
    FUZZ_CHECK(status
               == (static_cast<uint32_t>(report[32]) | static_cast<uint32_t>(report[33]) << 8
                   | static_cast<uint32_t>(report[34]) << 16 | static_cast<uint32_t>(report[35]) << 24));
    FUZZ_CHECK(hid::VerifyData(report).size() == hid::kVerifyDataSize);

    const hid::InfoReply info = hid::DecodeInfoReply(report);
    FUZZ_CHECK(info.value.size() <= 8);
    FUZZ_CHECK(info.value.find('\0') == std::string::npos);
    FUZZ_CHECK(info.type == report[50] && info.code == report[51] && info.cid == report[52]);

    // What the rest of the input would be as a message: its reports and their fields.
    if (size > report.size()) {
        const uint8_t* message = data + report.size();
        const size_t n = size - report.size();
        const auto type = static_cast<DataFlagType>(report[0] % 2 == 0 ? 6 : 8);
        const std::vector<uint8_t> reports = hid::EncodeMessage(message, n, status, 3000, type);
        const size_t count = hid::ReportCount(n);
        FUZZ_CHECK(reports.size() == count * hid::kOutputReportSize);
        FUZZ_CHECK(reports[0] == hid::kReportId);
        FUZZ_CHECK((static_cast<size_t>(reports[1]) << 16 | static_cast<size_t>(reports[2]) << 8 | reports[3])
                   == count);
        FUZZ_CHECK(std::memcmp(reports.data() + hid::kHeaderSize, message,
                               n < hid::kFirstReportData ? n : hid::kFirstReportData)
                   == 0);
        const auto start =
            hid::EncodeFileStart(static_cast<uint32_t>(n), std::string(message, message + (n < 64 ? n : 64)));
        FUZZ_CHECK(start.size() >= 33 && std::memcmp(start.data(), "sendfile:", 9) == 0);
    }
    return 0;
}
