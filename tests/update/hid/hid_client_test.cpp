// The HID protocol client: report layouts byte by byte, and the client's
// polling, limits, sequence numbers, lost-message recovery and file transfer
// against an in-process dongle that records what it was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/hid/hid_client.h"
#include "common/hid/hid_report_layout.h"
#include "fake_hid_dongle.h"
#include "log_capture.h"
#include "test_support.h"

namespace dongle {
namespace {

using farrow_test::FakeHidDongle;
using farrow_test::FakeMessage;
using farrow_test::FakeResult;
using farrow_test::LogCapture;
using farrow_test::TempDir;

const char kPath[] = "/dev/hidraw-test";

// Reads four bytes at at as a little-endian 32-bit value. The top byte is widened to uint32_t
// first: uint8_t promotes to int, and a byte of 0x80 or more shifted by 24 would not fit in int.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Each byte is i*7+3 cut to 8 bits, so neighbouring positions differ and a shifted, dropped or
// repeated byte changes the comparison.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return data;
}

// --- layouts

TEST(HidReportLayout, MessageReportsAtTheBoundaries)
{
    struct Case {
        size_t n;
        size_t reports;
        size_t bytes_in_last;  // data bytes in the last report
    };
    // Sizes around the report capacities. The first report holds 2008 data bytes and each later
    // one 2046. So 2008 fills one report, 2009 spills one byte into a second, 4054 (2008 + 2046)
    // fills two exactly, and 4055 needs a third.
    const Case cases[] = {{1, 1, 1}, {2008, 1, 2008}, {2009, 2, 1}, {4054, 2, 2046}, {4055, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const std::vector<uint8_t> data = Pattern(c.n);
        const std::vector<uint8_t> out =
            hid::EncodeMessage(data.data(), data.size(), 0x01020304, 3000, DataFlagType::UpdateCommandMessage);
        // Every message is padded out to whole 2048-byte reports, so the encoded size is the
        // report count times 2048.
        ASSERT_EQ(out.size(), c.reports * 2048);
        EXPECT_EQ(hid::ReportCount(c.n), c.reports);
        // Header of the first report.
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 0);
        // Bytes 1 to 3 hold the report count, high byte first; with fewer than 256 reports only
        // byte 3 is non-zero.
        EXPECT_EQ(out[3], c.reports);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.begin() + 8),
                  (std::vector<uint8_t>{0x8A, 0x82, 0x7A, 0xA5}));
        EXPECT_EQ(Le32At(out, 8), c.n);
        EXPECT_EQ(Le32At(out, 12), 0x01020304u);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 24), std::vector<uint8_t>(8, 0));
        EXPECT_EQ(Le32At(out, 24), 3000u);
        // 6 is the type the encoder writes for DataFlagType::UpdateCommandMessage; the client
        // tests read the same value back from the fake's messages.
        EXPECT_EQ(Le32At(out, 28), 6u);
        EXPECT_EQ(Le32At(out, 32), 0xFFFFFFFFu);
        EXPECT_EQ(Le32At(out, 36), 0u);
        // Data: 2008 bytes from offset 40, then 2046 per report from offset 2; the rest zero.
        std::vector<uint8_t> reassembled;
        for (size_t r = 0; r < c.reports; ++r) {
            const size_t base = r * 2048;
            // Reports after the first open with the two bytes 1 and 0xFF instead of the 40-byte
            // header.
            if (r > 0) {
                EXPECT_EQ(out[base], 1);
                EXPECT_EQ(out[base + 1], 0xFF);
            }
            const size_t skip = r == 0 ? 40 : 2;
            // Data bytes carried by this report: the full capacity (2008 in the first, 2046 after)
            // except in the last report, whose count the case gives.
            const size_t k = r + 1 == c.reports ? c.bytes_in_last : 2048 - skip;
            reassembled.insert(reassembled.end(), out.begin() + base + skip, out.begin() + base + skip + k);
            // MessageBytesIn must match the running total after each report, e.g. 2008 after one
            // report of a 4055-byte message and 4054 after two.
            EXPECT_EQ(hid::MessageBytesIn(r + 1, c.n), reassembled.size()) << "reports " << r + 1;
            // Everything after the data up to the report's end must be zero padding.
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + base + skip + k, out.begin() + base + 2048),
                      std::vector<uint8_t>(2048 - skip - k, 0));
        }
        EXPECT_EQ(reassembled, data);
    }
    // The count is 24 bits, big-endian.
    EXPECT_EQ(hid::ReportCount(2008 + 2046 * 0x10000), 0x10001u);
}

TEST(HidReportLayout, MessageBytesInItsFirstReports)
{
    struct Case {
        size_t reports;
        size_t n;
        size_t bytes;
    };
    // A full file data frame: the 10-byte word EncodeFileData writes plus one chunk of 1019 * 2048
    // = 2086912 bytes, 2086922 in all. 1020 reports carry 2008 + 1019 * 2046 = 2086882 bytes, 40
    // short, so the frame takes 1021 reports.
    const size_t frame = hid::kFileDataOffset + hid::kFileChunkSize;
    // Zero reports hold nothing. Counts past the message's own report count give the whole length:
    // 3 and 4 reports of a 5000-byte message both give 5000. Even SIZE_MAX reports must still give
    // n, so a huge count's capacity must not wrap around.
    const Case cases[] = {
        {0, 5000, 0},
        {1, 1, 1},
        {1, 5000, 2008},
        {2, 5000, 4054},
        {3, 5000, 5000},
        {4, 5000, 5000},
        {1020, frame, 2008 + 1019 * 2046},
        {1021, frame, frame},
        {SIZE_MAX, 10, 10},
        {SIZE_MAX / 2, frame, frame},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hid::MessageBytesIn(c.reports, c.n), c.bytes) << c.reports << " reports of " << c.n;
    }
}

TEST(HidReportLayout, StatusRequest)
{
    // Byte 8 carries the flag. The client tests below record 0 for ordinary polls and 1 for the
    // give-up request and for first contact.
    for (uint8_t flag : {0, 1}) {
        const std::vector<uint8_t> r = hid::EncodeStatusRequest(flag);
        ASSERT_EQ(r.size(), 2048u);
        // After the 9-byte head the rest of the report is filled with 0xF6, not zero.
        std::vector<uint8_t> expected(2048, 0xF6);
        const uint8_t head[] = {0x01, 0x00, 0x00, 0x00, 0x8A, 0x82, 0x7A, 0xA5, flag};
        std::copy(std::begin(head), std::end(head), expected.begin());
        EXPECT_EQ(r, expected);
    }
}

TEST(HidReportLayout, InputReportFields)
{
    hid::InputReport r{};
    r[0] = 5;
    r[16] = 0x03;
    // Byte 17 is read as a signed byte, so 0xFE decodes to a device status of -2; byte 16 gives
    // the buffer flags.
    r[17] = 0xFE;  // signed
    r[32] = 0x02;
    r[33] = 0x01;
    for (int i = 0; i < 16; ++i) {
        r[48 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    EXPECT_EQ(hid::DevStatus(r), -2);
    EXPECT_EQ(hid::BufferFlags(r), 0x03);
    EXPECT_TRUE(hid::ResultAvailable(r));
    // Bytes 32 and 33 form the response status, low byte first: 0x02, 0x01 gives 0x0102.
    EXPECT_EQ(hid::ResponseStatus(r), 0x0102u);
    // The verify data is the 16 raw bytes from offset 48.
    EXPECT_EQ(hid::VerifyData(r), std::string("\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"));

    struct Case {
        uint8_t b1, b2;
        bool lost;
    };
    // Byte 2 at 108 marks a lost message unless byte 1 is 1; the (0, 0) case is not lost.
    for (const Case& c : {Case{1, 108, false}, Case{0, 108, true}, Case{2, 108, true}, Case{0, 0, false}}) {
        r[1] = c.b1;
        r[2] = c.b2;
        EXPECT_EQ(hid::SignalsLostMessage(r), c.lost) << int(c.b1) << "," << int(c.b2);
    }

    // Get-info reply: type, code, cid, cos, c_code at 50-54, the value at 56 (8 bytes at most).
    hid::InputReport info{};
    const uint8_t head[] = {4, 1, 0x04, 0x01, 22};
    std::copy(std::begin(head), std::end(head), info.begin() + 50);
    const std::string value = "20240517";
    std::copy(value.begin(), value.end(), info.begin() + 56);
    const hid::InfoReply reply = hid::DecodeInfoReply(info);
    EXPECT_EQ(reply.type, 4);
    EXPECT_EQ(reply.code, 1);
    EXPECT_EQ(reply.cid, 4);
    EXPECT_EQ(reply.cos, 1);
    EXPECT_EQ(reply.c_code, 22);
    EXPECT_EQ(reply.value, "20240517");
    // A zero inside the value ends it: a zero at offset 59 leaves only the three bytes at 56 to
    // 58.
    info[59] = 0;
    EXPECT_EQ(hid::DecodeInfoReply(info).value, "202");

    // The get-info request is 16 bytes, with the field code in byte 3 and zeros after it.
    EXPECT_EQ(hid::EncodeGetInfoRequest(21),
              (std::vector<uint8_t>{0x04, 0x01, 0x03, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(HidReportLayout, FileFramesAndChecksum)
{
    const std::vector<uint8_t> data = {0x01, 0x02, 0xFF};
    // The checksum is the plain byte sum: 1 + 2 + 255 = 258.
    EXPECT_EQ(hid::AdditiveChecksum(data.data(), data.size()), 258u);
    const std::vector<uint8_t> ff(16, 0xFF);
    // A start value can be passed in. 0xFFFFFF00 plus 16 * 255 = 0xFF0 gives 0x100000EF0, of which
    // 32 bits keep 0xEF0.
    EXPECT_EQ(hid::AdditiveChecksum(ff.data(), ff.size(), 0xFFFFFF00u), 0xEF0u);  // wraps in 32 bits

    const std::string name = "/tmp/a.bin";
    const std::vector<uint8_t> start = hid::EncodeFileStart(3, name);
    // A 32-byte head, then the name, then its terminating zero: 10 + 33 = 43 bytes for this name.
    ASSERT_EQ(start.size(), name.size() + 33);
    // The word and its zero fill the first 10 bytes; the file size sits little-endian at 16 and
    // the name at 32.
    EXPECT_EQ(std::string(start.begin(), start.begin() + 10), std::string("sendfile:\0", 10));
    EXPECT_EQ(Le32At(start, 16), 3u);
    EXPECT_EQ(std::string(start.begin() + 32, start.end()), name + std::string(1, '\0'));

    const std::vector<uint8_t> frame = hid::EncodeFileData(data.data(), data.size());
    // A data frame is the 10-byte word and its zero followed by the bytes as given, with no size
    // field.
    EXPECT_EQ(frame, (std::vector<uint8_t>{'f', 'i', 'l', 'e', 'd', 'a', 't', 'a', ':', 0, 0x01, 0x02, 0xFF}));

    const std::vector<uint8_t> done = hid::EncodeFileDone(3, 258, name);
    ASSERT_EQ(done.size(), name.size() + 33);
    EXPECT_EQ(std::string(done.begin(), done.begin() + 10), std::string("filedone:\0", 10));
    EXPECT_EQ(Le32At(done, 16), 3u);
    // The end frame repeats the size at 16 and adds the additive checksum of the data at 20.
    EXPECT_EQ(Le32At(done, 20), 258u);
    EXPECT_EQ(std::string(done.begin() + 32, done.end()), name + std::string(1, '\0'));

    // TextWithZero appends one zero byte, so 13 characters become 14.
    EXPECT_EQ(hid::TextWithZero("start update:").size(), 14u);
    // A full data frame stays below the message limit.
    EXPECT_LT(hid::kFileDataOffset + hid::kFileChunkSize, hid::kMessageLimit);
    EXPECT_EQ(hid::kFileChunkSize, 1019u * 2048u);
}

// --- client

class HidClientTest : public testing::Test {
protected:
    // Declared before client_ so it already exists when client_ is built from it; members are
    // initialised in declaration order.
    std::shared_ptr<FakeHidDongle> dongle_ = std::make_shared<FakeHidDongle>();
    HidClient client_{kPath, dongle_};
};

TEST_F(HidClientTest, StatusPollingAroundACommand)
{
    // Every message reads "still working" for two polls before its result shows.
    dongle_->on_message = [](const FakeMessage&) {
        FakeResult r;
        r.polls_before = 2;
        return r;
    };
    const std::vector<uint8_t> cmd = hid::TextWithZero("runcmd:sync");
    const HidClient::Report report = client_.SendUpdateCommand(cmd.data(), cmd.size(), 5000);
    ASSERT_TRUE(report);
    EXPECT_EQ(hid::ResponseStatus(*report), 1u);
    // One status query before the message, then polls until the result shows (2 working + 1).
    ASSERT_EQ(dongle_->writes.size(), 5u);
    EXPECT_EQ(dongle_->writes[0], hid::EncodeStatusRequest(0));
    EXPECT_EQ(dongle_->writes[1].size(), 2048u);
    // All status requests carry flag 0: the result arrived, so no give-up request was needed.
    EXPECT_EQ(dongle_->status_flags, (std::vector<int>{0, 0, 0, 0}));
    for (uint32_t size : dongle_->report_sizes) {
        EXPECT_EQ(size, 2048u);
    }
    for (const std::string& path : dongle_->paths) {
        EXPECT_EQ(path, kPath);
    }
    ASSERT_EQ(dongle_->messages.size(), 1u);
    EXPECT_EQ(dongle_->messages[0].Text(), "runcmd:sync");
    // 11 characters plus the zero that TextWithZero adds.
    EXPECT_EQ(dongle_->messages[0].length, 12u);
    EXPECT_EQ(dongle_->messages[0].type, 6u);
}

TEST_F(HidClientTest, LimitsOutsideTheRangeBecome3000)
{
    const uint8_t byte = 'x';
    struct Case {
        uint32_t given, header;
    };
    // Only limits from 501 to 9999 reach the header unchanged; 500 and 10000 are replaced by 3000.
    for (const Case& c : {Case{500, 3000}, Case{501, 501}, Case{9999, 9999}, Case{10000, 3000}}) {
        ASSERT_TRUE(client_.SendData(&byte, 1, DataFlagType::UpdateCommandMessage, c.given));
        EXPECT_EQ(dongle_->messages.back().limit_ms, c.header) << c.given;
    }
    // The status wait before the message uses the same limit: a buffer that never empties
    // times out against 3000, not 500.
    dongle_->buffer_busy = true;
    LogCapture log;
    EXPECT_FALSE(client_.SendData(&byte, 1, DataFlagType::UpdateCommandMessage, 500));
    EXPECT_TRUE(log.Contains("> 3000"));
    EXPECT_TRUE(log.Contains("wait connect ok and buffer empty error"));
    // Once the status wait runs out, the client sends one more status request with flag 1.
    EXPECT_EQ(dongle_->status_flags.back(), 1);  // the host gave up
}

TEST_F(HidClientTest, SequenceNumbersAndTheResetAfterAPing)
{
    const uint8_t byte = 'x';
    ASSERT_TRUE(client_.SendData(&byte, 1, DataFlagType::UpdateCommandMessage, 3000));
    ASSERT_TRUE(client_.SendData(&byte, 1, DataFlagType::GetInfoMessage, 3000));
    ASSERT_TRUE(client_.SendData(&byte, 1, DataFlagType::UpdateCommandMessage, 3000));
    ASSERT_TRUE(client_.SendData(nullptr, 0, DataFlagType::PingMessage, 3000));
    ASSERT_TRUE(client_.SendData(&byte, 1, DataFlagType::UpdateCommandMessage, 3000));
    std::vector<uint32_t> sequences;
    for (const auto& m : dongle_->messages) {
        sequences.push_back(m.sequence);
    }
    // Sequence numbers run 1, 2, 3 across message types. The ping is numbered 1 and restarts the
    // count, so the next message gets 2.
    EXPECT_EQ(sequences, (std::vector<uint32_t>{1, 2, 3, 1, 2}));
    // A ping without data carries one dummy byte.
    EXPECT_EQ(dongle_->messages[3].length, 1u);
    EXPECT_EQ(dongle_->messages[3].type, 3u);
}

TEST_F(HidClientTest, LostMessageIsSentAgainAfterAPing)
{
    // The command is lost once, then fails on the dongle: the failure must show, not the
    // ping's success.
    int seen = 0;
    dongle_->on_message = [&](const FakeMessage& m) {
        FakeResult r;
        // Only the first update command is lost. Its resend answers with status 2, while the
        // get-info message and the ping succeed.
        if (m.type == 6 && seen++ == 0) {
            r.lost = true;
        } else if (m.type == 6) {
            r.status = 2;
        }
        return r;
    };
    const uint8_t first = 'a';
    ASSERT_TRUE(client_.SendData(&first, 1, DataFlagType::GetInfoMessage, 3000));
    LogCapture log;
    const std::vector<uint8_t> cmd = hid::TextWithZero("runcmd:false");
    EXPECT_FALSE(client_.SendUpdateCommand(cmd.data(), cmd.size(), 3000));
    EXPECT_TRUE(log.Contains("receive send result error, send ping..."));
    EXPECT_TRUE(log.Contains("response status: 2"));
    // The get-info message, the lost command, the ping, then the command again.
    ASSERT_EQ(dongle_->messages.size(), 4u);
    // The lost command carried 2 after the get-info's 1. After the ping, numbered 1, the resend
    // carries 2 again.
    EXPECT_EQ(dongle_->messages[1].sequence, 2u);
    EXPECT_EQ(dongle_->messages[2].type, 3u);  // ping
    EXPECT_EQ(dongle_->messages[2].sequence, 1u);
    EXPECT_EQ(dongle_->messages[3].Text(), "runcmd:false");
    EXPECT_EQ(dongle_->messages[3].sequence, 2u);
}

TEST_F(HidClientTest, LostTwiceFails)
{
    dongle_->on_message = [](const FakeMessage& m) {
        FakeResult r;
        // Every message except the ping (type 3) is reported lost, so the resend is lost as well.
        r.lost = m.type != 3;
        return r;
    };
    LogCapture log;
    const std::vector<uint8_t> cmd = hid::TextWithZero("runcmd:sync");
    EXPECT_FALSE(client_.SendUpdateCommand(cmd.data(), cmd.size(), 3000));
    EXPECT_TRUE(log.Contains("message lost again after a ping"));
    std::vector<uint32_t> types;
    for (const auto& m : dongle_->messages) {
        types.push_back(m.type);
    }
    // Only one ping and one resend: a second loss ends the call instead of starting another ping.
    EXPECT_EQ(types, (std::vector<uint32_t>{6, 3, 6}));
}

TEST_F(HidClientTest, DevStatusThreeTakesOnlyPingAndProbe)
{
    dongle_->dev_status = 3;
    const uint8_t byte = 'x';
    // At status 3 the ping and the probe still get through.
    EXPECT_TRUE(client_.SendData(nullptr, 0, DataFlagType::PingMessage, 3000));
    EXPECT_TRUE(client_.SendData(nullptr, 0, DataFlagType::ProbeMessage, 3000));
    for (DataFlagType type : {DataFlagType::GetInfoMessage, DataFlagType::UpdateCommandMessage,
                              DataFlagType::VerifyMessage, DataFlagType::VerifyContinueMessage}) {
        LogCapture log;
        dongle_->status_flags.clear();
        EXPECT_FALSE(client_.SendData(&byte, 1, type, 3000));
        EXPECT_TRUE(log.Contains("dev status :3, not equal 4"));
        // For the other types the client polls once with flag 0, finds the status too low, and
        // sends a flag-1 request instead of the message.
        EXPECT_EQ(dongle_->status_flags, (std::vector<int>{0, 1}));
    }
    // Only the ping and the probe reached the fake.
    EXPECT_EQ(dongle_->messages.size(), 2u);

    // At 1 not even a ping goes out, and there is no error line.
    dongle_->dev_status = 1;
    LogCapture log;
    EXPECT_FALSE(client_.SendData(nullptr, 0, DataFlagType::PingMessage, 3000));
    EXPECT_FALSE(log.Contains("dev status"));
    EXPECT_EQ(dongle_->messages.size(), 2u);
}

TEST_F(HidClientTest, ResultThatNeverShowsTimesOutAndGivesUp)
{
    dongle_->on_message = [](const FakeMessage&) {
        FakeResult r;
        // -1 keeps every poll at "still working".
        r.polls_before = -1;
        return r;
    };
    LogCapture log;
    const std::vector<uint8_t> cmd = hid::TextWithZero("runcmd:sleep 100");
    EXPECT_FALSE(client_.SendUpdateCommand(cmd.data(), cmd.size(), 600));
    EXPECT_TRUE(log.Contains("> 600"));
    // Several polls pass within the 600 ms before the client sends its give-up request with flag
    // 1.
    EXPECT_GT(dongle_->status_flags.size(), 3u);
    EXPECT_EQ(dongle_->status_flags.back(), 1);
}

TEST_F(HidClientTest, FailingTransferAndBadArguments)
{
    const uint8_t byte = 'x';
    struct Case {
        const char* name;
        std::function<void(FakeHidDongle&)> set;
        const uint8_t* data;
        size_t n;
        const char* line;
    };
    // One byte over the largest accepted size, 2097120, which is sent further below.
    const std::vector<uint8_t> big(2097121, 1);
    const Case cases[] = {
        {"empty", [](FakeHidDongle&) {}, nullptr, 0, "send buffer is empty"},
        {"too large", [](FakeHidDongle&) {}, big.data(), big.size(), "send data too large"},
        {"send fails", [](FakeHidDongle& d) { d.fail_send = true; }, &byte, 1, "send hid date error"},
        {"receive fails", [](FakeHidDongle& d) { d.fail_recv = true; }, &byte, 1, "receive hid response error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dongle = std::make_shared<FakeHidDongle>();
        c.set(*dongle);
        HidClient client(kPath, dongle);
        LogCapture log;
        // A fresh dongle and client per case keep each fault switch away from the fixture's
        // client_.
        EXPECT_FALSE(client.SendData(c.data, c.n, DataFlagType::UpdateCommandMessage, 3000));
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        // In none of the failing cases does a complete message reach the fake.
        EXPECT_TRUE(dongle->messages.empty());
    }
    // The largest message that may go.
    const std::vector<uint8_t> largest(2097120, 1);
    EXPECT_TRUE(client_.SendData(largest.data(), largest.size(), DataFlagType::UpdateCommandMessage, 3000));
    // 2008 + 2046 * 1024 = 2097112 bytes fit in 1025 reports, so the last 8 bytes take a 1026th.
    EXPECT_EQ(dongle_->messages.back().report_count, 1026u);
    EXPECT_EQ(dongle_->messages.back().data, largest);
}

TEST_F(HidClientTest, EachFailureLeavesItsCause)
{
    using dongle::HidError;
    using dongle::HidErrorKind;
    const std::vector<uint8_t> cmd = hid::TextWithZero("runcmd:sync");
    struct Case {
        const char* name;
        std::function<void(FakeHidDongle&)> set;
        HidErrorKind kind;
    };
    const Case cases[] = {
        {"the transport's own cause",
         [](FakeHidDongle& d) {
             d.fail_recv = true;
             // The client's LastError must pass on the transport's kind, text and code unchanged.
             d.cause = HidError(HidErrorKind::DeviceGone, "No such device", 19);
         },
         HidErrorKind::DeviceGone},
        {"a transport that cannot tell", [](FakeHidDongle& d) { d.fail_send = true; }, HidErrorKind::SystemError},
        {"status too low for data", [](FakeHidDongle& d) { d.dev_status = 3; }, HidErrorKind::NotReady},
        // The status request that gives up after the limit must not hide the time-out.
        {"result never shows",
         [](FakeHidDongle& d) {
             d.on_message = [](const FakeMessage&) {
                 FakeResult r;
                 r.polls_before = -1;
                 return r;
             };
         },
         HidErrorKind::TimedOut},
        {"buffer never empties", [](FakeHidDongle& d) { d.buffer_busy = true; }, HidErrorKind::TimedOut},
        {"failure status",
         [](FakeHidDongle& d) {
             d.on_message = [](const FakeMessage&) {
                 FakeResult r;
                 r.status = 3;
                 return r;
             };
         },
         HidErrorKind::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dongle = std::make_shared<FakeHidDongle>();
        c.set(*dongle);
        HidClient client(kPath, dongle);
        // A 600 ms limit keeps the time-out cases short.
        EXPECT_FALSE(client.SendUpdateCommand(cmd.data(), cmd.size(), 600));
        const HidError cause = client.LastError();
        EXPECT_EQ(cause.kind, c.kind) << cause.ToString();
        if (c.kind == HidErrorKind::DeviceGone) {
            EXPECT_EQ(cause.code, 19);
            EXPECT_EQ(cause.ToString(), "device gone: No such device (19)");
        }
    }

    // Pulled out: every later transfer fails as closed; an answer clears the cause.
    client_.Disconnect();
    EXPECT_FALSE(client_.SendUpdateCommand(cmd.data(), cmd.size(), 3000));
    EXPECT_EQ(client_.LastError().kind, HidErrorKind::Closed);
    // A new client on the same fake starts with its own cause. Its failure at status 3 is then
    // cleared by a command that succeeds.
    HidClient fresh(kPath, dongle_);
    dongle_->dev_status = 3;
    EXPECT_FALSE(fresh.SendUpdateCommand(cmd.data(), cmd.size(), 3000));
    dongle_->dev_status = 5;
    EXPECT_TRUE(fresh.SendUpdateCommand(cmd.data(), cmd.size(), 3000));
    EXPECT_FALSE(fresh.LastError().IsError()) << fresh.LastError().ToString();
}

TEST_F(HidClientTest, IsDongleReady)
{
    struct Case {
        int dev_status;
        bool ready;
        size_t probes;
        const char* line;
    };
    // Statuses 0 and 1 send no probe. Statuses 2 and 4 send one but count as not ready and log the
    // status. Only 5 is ready.
    const Case cases[] = {
        {0, false, 0, ""},
        {1, false, 0, ""},
        {2, false, 1, "send data flag package error, dev_status: 2, ret: true"},
        {4, false, 1, "send data flag package error, dev_status: 4, ret: true"},
        {5, true, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dev_status);
        auto dongle = std::make_shared<FakeHidDongle>();
        dongle->dev_status = c.dev_status;
        HidClient client(kPath, dongle);
        LogCapture log;
        EXPECT_EQ(client.IsDongleReady(), c.ready);
        EXPECT_EQ(dongle->messages.size(), c.probes);
        if (c.probes > 0) {
            // The probe is type 7 and carries one byte.
            EXPECT_EQ(dongle->messages[0].type, 7u);
            EXPECT_EQ(dongle->messages[0].length, 1u);
        }
        ASSERT_FALSE(dongle->status_flags.empty());
        // The first status request IsDongleReady sends carries flag 1.
        EXPECT_EQ(dongle->status_flags[0], 1);  // first contact
        EXPECT_TRUE(log.Contains(c.line));
    }
}

TEST_F(HidClientTest, PairDataFrames)
{
    // Three bytes whose additive checksum is 258, as in FileFramesAndChecksum.
    ASSERT_TRUE(client_.SendPairData({0x01, 0x02, 0xFF}, "/data/wifi/wpa_supplicant.conf"));
    ASSERT_EQ(dongle_->messages.size(), 3u);
    const auto& start = dongle_->messages[0].data;
    const auto& data = dongle_->messages[1].data;
    const auto& done = dongle_->messages[2].data;
    EXPECT_EQ(dongle_->messages[0].Text(), "sendfile:");
    EXPECT_EQ(Le32At(start, 16), 3u);
    EXPECT_EQ(start.size(), std::string("/data/wifi/wpa_supplicant.conf").size() + 33);
    EXPECT_EQ(data, (std::vector<uint8_t>{'f', 'i', 'l', 'e', 'd', 'a', 't', 'a', ':', 0, 0x01, 0x02, 0xFF}));
    EXPECT_EQ(dongle_->messages[2].Text(), "filedone:");
    EXPECT_EQ(Le32At(done, 16), 3u);
    EXPECT_EQ(Le32At(done, 20), 258u);
    EXPECT_EQ(std::string(done.begin() + 32, done.end() - 1), "/data/wifi/wpa_supplicant.conf");
    for (const auto& m : dongle_->messages) {
        // Pairing frames go out as update commands (type 6) with a 5000 ms limit.
        EXPECT_EQ(m.limit_ms, 5000u);
        EXPECT_EQ(m.type, 6u);
    }

    LogCapture log;
    EXPECT_FALSE(client_.SendPairData({}, "/x"));
    EXPECT_TRUE(log.Contains("pari data is empty"));
}

TEST_F(HidClientTest, UpdateFileInChunks)
{
    TempDir tmp;
    // Two data frames: one full chunk and five bytes.
    const std::string content = farrow_test::PseudoRandomBytes(hid::kFileChunkSize + 5, 3);
    farrow_test::WriteFile(tmp / "fw.bin", content);
    uint64_t size = 0;
    std::vector<std::pair<uint64_t, uint64_t>> sent;
    ASSERT_TRUE(client_.SendUpdateFile(tmp / "fw.bin", "/tmp/fw.bin", &size,
                                       [&](uint64_t n, uint64_t total) { sent.emplace_back(n, total); }));
    EXPECT_EQ(size, content.size());
    // Before the first chunk, after each, and in between as the chunk's reports go out.
    const uint64_t total = content.size();
    using Sent = std::pair<uint64_t, uint64_t>;
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (Sent{0, total}));
    EXPECT_EQ(sent.back(), (Sent{total, total}));
    // Progress is also reported exactly where the first full chunk ends.
    EXPECT_NE(std::find(sent.begin(), sent.end(), Sent{hid::kFileChunkSize, total}), sent.end());
    ASSERT_EQ(dongle_->messages.size(), 4u);
    // The full frame is the chunk plus its 10-byte word and takes 1021 reports, as worked out in
    // MessageBytesInItsFirstReports. The second frame is 5 + 10 = 15 bytes.
    EXPECT_EQ(dongle_->messages[1].length, hid::kFileChunkSize + 10);
    EXPECT_EQ(dongle_->messages[1].report_count, 1021u);
    EXPECT_EQ(dongle_->messages[2].length, 15u);
    std::string received;
    uint32_t sum = 0;
    for (int i : {1, 2}) {
        const auto& d = dongle_->messages[i].data;
        EXPECT_EQ(dongle_->messages[i].Text(), "filedata:");
        received.append(d.begin() + 10, d.end());
    }
    // The end frame's checksum is the byte sum of the whole file, wrapping in 32 bits like
    // AdditiveChecksum.
    for (unsigned char c : content) {
        sum += c;
    }
    EXPECT_EQ(received, content);
    EXPECT_EQ(Le32At(dongle_->messages[0].data, 16), content.size());
    EXPECT_EQ(Le32At(dongle_->messages[3].data, 16), content.size());
    EXPECT_EQ(Le32At(dongle_->messages[3].data, 20), sum);

    // An empty or missing file fails before anything is sent.
    dongle_->writes.clear();
    farrow_test::WriteFile(tmp / "empty.bin", "");
    {
        LogCapture log;
        EXPECT_FALSE(client_.SendUpdateFile(tmp / "empty.bin", "/tmp/e"));
        EXPECT_TRUE(log.Contains("file size less than 0"));
    }
    {
        LogCapture log;
        EXPECT_FALSE(client_.SendUpdateFile(tmp / "missing.bin", "/tmp/e"));
        EXPECT_TRUE(log.Contains("open file error,file [" + (tmp / "missing.bin") + "] not exist"));
    }
    EXPECT_TRUE(dongle_->writes.empty());

    // A data frame the dongle refuses ends the transfer without the end frame.
    dongle_->messages.clear();
    // Data frames are refused with status 2 while the start frame succeeds.
    dongle_->on_message = [](const FakeMessage& m) {
        FakeResult r;
        r.status = m.Text() == "filedata:" ? 2 : 1;
        return r;
    };
    LogCapture log;
    EXPECT_FALSE(client_.SendUpdateFile(tmp / "fw.bin", "/tmp/fw.bin"));
    EXPECT_TRUE(log.Contains("send update command error"));
    // Only the start frame and the refused data frame: no second data frame and no end frame.
    EXPECT_EQ(dongle_->messages.size(), 2u);
}

// A file's progress is told at least every 1 % of it and every MiB, also inside a 2 MiB
// data frame as its reports go out, never backwards (a lost frame goes again), while the
// dongle gets the same messages as when each frame went out in one write.
TEST_F(HidClientTest, UpdateFileProgressEveryPercentAndEveryMiB)
{
    struct Case {
        const char* name;
        size_t size;
        bool lose_first_frame;
    };
    const Case cases[] = {
        {"3 MiB", 3u << 20, false},
        {"a chunk and five bytes", hid::kFileChunkSize + 5, false},
        {"one report's worth", 1500, false},
        {"3 MiB, the first data frame lost once", 3u << 20, true},
        // 1 % of it is more than a MiB.
        {"101 MiB", 101u << 20, false},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = farrow_test::PseudoRandomBytes(c.size, 5);
        farrow_test::WriteFile(tmp / "fw.bin", content);
        dongle_->messages.clear();
        bool lost = false;
        // The lost flag makes only the first data frame go missing, and only once.
        dongle_->on_message = [&](const FakeMessage& m) {
            FakeResult r;
            if (c.lose_first_frame && !lost && m.Text() == "filedata:") {
                r.lost = lost = true;
            }
            return r;
        };
        // Only the file's data is kept as it arrives (the lost frame's copy left out), so a
        // big file costs its size once.
        std::string received;
        std::vector<std::string> texts;
        // Runs from the progress callback and once after the transfer. It moves the data of
        // messages not seen yet into received, then empties each message's data and the recorded
        // writes. Memory therefore stays near one frame even for 101 MiB.
        const auto take_data = [&] {
            for (size_t i = texts.size(); i < dongle_->messages.size(); ++i) {
                FakeMessage& m = dongle_->messages[i];
                texts.push_back(m.Text());
                // With a lost frame, the second message is the lost copy; the resend after the
                // ping brings the same data again.
                const bool lost_copy = c.lose_first_frame && texts.size() == 2;
                if (m.Text() == "filedata:" && !lost_copy) {
                    received.append(m.data.begin() + 10, m.data.end());
                }
                m.data.clear();
            }
            dongle_->writes.clear();
        };
        std::vector<uint64_t> sent;
        // No size output is passed here, so the call must accept nullptr for it.
        ASSERT_TRUE(client_.SendUpdateFile(tmp / "fw.bin", "/tmp/fw.bin", nullptr, [&](uint64_t n, uint64_t total) {
            EXPECT_EQ(total, c.size);
            sent.push_back(n);
            take_data();
        }));
        take_data();
        // The widest allowed gap is 1 % of the file capped at 1 MiB, but never less than
        // kNextReportData. For 3 MiB that is 31457 bytes. For 101 MiB, 1 % exceeds 1 MiB, so the
        // cap applies. For 1500 bytes, 1 % is 15, so kNextReportData sets the gap.
        const uint64_t most_apart =
            std::max<uint64_t>(hid::kNextReportData, std::min<uint64_t>(c.size / 100, 1u << 20));
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), 0u);
        EXPECT_EQ(sent.back(), c.size);
        for (size_t i = 1; i < sent.size(); ++i) {
            // Order is checked first: the difference below is unsigned and would wrap on a step
            // back.
            EXPECT_GE(sent[i], sent[i - 1]) << "report " << i;
            EXPECT_LE(sent[i] - sent[i - 1], most_apart) << "report " << i;
        }
        // Start frame, data frames (the lost one, a ping and the same again), end frame:
        // whole messages, as ever.
        std::vector<std::string> expected = {"sendfile:"};
        if (c.lose_first_frame) {
            // The ping's message reads as an empty text.
            expected.insert(expected.end(), {"filedata:", ""});
        }
        // One data frame per started chunk: 3 MiB = 3145728 bytes gives 2 frames, and 101 MiB
        // gives 51.
        expected.insert(expected.end(), (c.size + hid::kFileChunkSize - 1) / hid::kFileChunkSize, "filedata:");
        expected.push_back("filedone:");
        EXPECT_EQ(texts, expected);
        // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print contents of up to 101
        // MiB.
        EXPECT_TRUE(received == content);
    }
}

}  // namespace
}  // namespace dongle
