/*
 * A fake HID dongle that takes the 2048-byte reports a client writes, answers them the way the
 * real device would, and records everything for the tests to inspect. SendData logs each write,
 * then walks its reports one by one. A status poll queues a 64-byte answer built from the current
 * response state right away. Other reports are gathered until a full message is in, which
 * TakeMessage decodes, passes to on_message and acknowledges; the returned FakeResult becomes the
 * response that later polls report. RecvData hands out the queued answers strictly in the order
 * they were queued.
 */
#include "fake_hid_dongle.h"

#include <algorithm>
#include <cstring>

namespace farrow_test {

namespace {

constexpr size_t kReport = 2048;

uint32_t Le32(const uint8_t* p)
{
    // Little-endian read; the top byte is cast first because a uint8_t promotes to int, and 0xFF
    // shifted by 24 would overflow it.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Builds the 64-byte input report: byte 0 is 1, bytes 1 and 2 are set only for a message answer
// (byte 1 is 0 when lost), flags at 16, device status at 17, response little-endian at 32..35, and
// 16 extra bytes at 48.
std::vector<uint8_t> InputReport(uint8_t flags, int dev_status, uint32_t response, const uint8_t* extra, bool answer,
                                 bool lost)
{
    std::vector<uint8_t> r(64, 0);
    r[0] = 1;
    if (answer) {
        r[1] = lost ? 0 : 1;
        r[2] = 108;
    }
    r[16] = flags;
    r[17] = static_cast<uint8_t>(dev_status);
    r[32] = static_cast<uint8_t>(response);
    r[33] = static_cast<uint8_t>(response >> 8);
    r[34] = static_cast<uint8_t>(response >> 16);
    r[35] = static_cast<uint8_t>(response >> 24);
    if (extra != nullptr) {
        std::memcpy(r.data() + 48, extra, 16);
    }
    return r;
}

}  // namespace

std::string FakeMessage::Text() const
{
    // Text stops at the first zero byte, or takes all of data when there is none.
    const auto end = std::find(data.begin(), data.end(), 0);
    return std::string(data.begin(), end);
}

std::vector<std::string> FakeHidDongle::CommandTexts() const
{
    std::vector<std::string> texts;
    for (const auto& m : messages) {
        texts.push_back(m.Text());
    }
    return texts;
}

std::vector<uint8_t> FakeHidDongle::StatusAnswer(uint8_t flag)
{
    // A poll with flag 1 drops whatever an earlier message left behind, so it reports 0 with no
    // holds.
    if (flag == 1) {
        response_ = 0;
        hold_polls_ = 0;
        extra_ = {};
    }
    // A busy buffer answers with flags 0 and response 0, leaving the pending holds untouched.
    if (buffer_busy) {
        return InputReport(0, dev_status, 0, nullptr, false, false);
    }
    uint32_t response = response_;
    // hold_while forces 0 for as long as it is true; a negative hold_polls_ holds forever, and a
    // positive one counts down, e.g. polls_before 2 gives 0, 0, then the real response.
    if (hold_while && hold_while()) {
        response = 0;
    } else if (hold_polls_ != 0) {
        response = 0;
        if (hold_polls_ > 0) {
            --hold_polls_;
        }
    }
    // Extra bytes go out only with a response of 1.
    return InputReport(1, dev_status, response, response == 1 ? extra_.data() : nullptr, false, false);
}

int FakeHidDongle::SendData(const std::string& path, const std::vector<uint8_t>& data, uint32_t report_size)
{
    paths.push_back(path);
    writes.push_back(data);
    report_sizes.push_back(report_size);
    // The write is recorded even when refused; anything but whole 2048-byte reports, or an empty
    // write, fails with -1.
    if (fail_send || report_size != kReport || data.empty() || data.size() % kReport != 0) {
        return -1;
    }
    // Report by report, as the dongle reads them: a message may come in several writes.
    for (size_t i = 0; i < data.size() / kReport; ++i) {
        const uint8_t* report = data.data() + i * kReport;
        const bool status_request =
            report[1] == 0 && report[2] == 0 && report[3] == 0 && Le32(report + 4) == 0xA57A828A;
        if (status_request) {
            status_flags.push_back(report[8]);
            answers_.push_back(StatusAnswer(report[8]));
            continue;
        }
        if (report[1] != 0xFF) {
            pending_.clear();  // a first report starts a message, whatever came before
        } else if (pending_.empty()) {
            continue;  // a continuation without its start
        }
        pending_.insert(pending_.end(), report, report + kReport);
        // The report count is big-endian in bytes 1..3 of the first report, e.g. 00 00 03 waits
        // for three reports; continuations carry 0xFF in byte 1.
        const uint32_t count = (pending_[1] << 16) | (pending_[2] << 8) | pending_[3];
        if (pending_.size() / kReport >= count) {
            TakeMessage(pending_);
            pending_.clear();
        }
    }
    return 0;
}

void FakeHidDongle::TakeMessage(const std::vector<uint8_t>& data)
{
    const uint8_t* first = data.data();
    FakeMessage m;
    m.report_count = (first[1] << 16) | (first[2] << 8) | first[3];
    m.length = Le32(first + 8);
    m.sequence = Le32(first + 12);
    m.limit_ms = Le32(first + 24);
    m.type = Le32(first + 28);
    // Reassembly as the dongle does it: 2008 bytes from the first report, 2046 from each next one.
    size_t offset = 0;
    // Length 3000 takes 2008 bytes from the first report and 992 from the second; reports past
    // length are ignored.
    for (size_t i = 0; i < data.size() / kReport && offset < m.length; ++i) {
        const uint8_t* report = data.data() + i * kReport;
        const size_t skip = i == 0 ? 40 : 2;
        const size_t k = std::min<size_t>(kReport - skip, m.length - offset);
        m.data.insert(m.data.end(), report + skip, report + skip + k);
        offset += k;
    }
    messages.push_back(m);
    FakeResult result = on_message ? on_message(m) : FakeResult{};
    // For every type but 3 and 7, a device status below 5 replaces the callback's status with 2
    // unless the message is lost.
    const bool needs_ready = m.type != 3 && m.type != 7;
    if (!result.lost && needs_ready && dev_status < 5) {
        result.status = 2;
    }
    // The acknowledgement is queued before any answer to a later poll, so the client reads it
    // first.
    answers_.push_back(InputReport(0, dev_status, 0, nullptr, true, result.lost));
    // A lost message keeps the response state the previous message left.
    if (!result.lost) {
        response_ = result.status;
        extra_ = result.extra;
        hold_polls_ = result.polls_before;
    }
}

int FakeHidDongle::RecvData(const std::string& path, std::vector<uint8_t>& data)
{
    paths.push_back(path);
    // The caller must size data to 64 bytes beforehand; with nothing queued the read fails.
    if (fail_recv || answers_.empty() || data.size() != 64) {
        return -1;
    }
    data = answers_.front();
    answers_.erase(answers_.begin());
    return 0;
}

}  // namespace farrow_test
