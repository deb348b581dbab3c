// An in-process HID dongle behind the IDataProxy interface: it records every
// output report the client writes, reassembles messages from them (also when a
// message's reports come in several writes) and answers
// status requests and messages the way the dongle's protocol does, with
// switches for the faults the client must handle. Its decoding is written
// here, apart from the library's encoder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/hid/i_data_proxy.h"

namespace farrow_test {

struct FakeMessage {
    uint32_t report_count = 0;
    uint32_t length = 0;
    uint32_t sequence = 0;
    uint32_t limit_ms = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // Text up to the first zero byte.
    std::string Text() const;
};

struct FakeResult {
    uint32_t status = 1;  // response status once the result shows
    std::array<uint8_t, 16> extra{};
    int polls_before = 0;  // status polls reading "still working" first; -1: for good
    bool lost = false;     // the message's own answer says it was lost
};

class FakeHidDongle : public dongle::IDataProxy {
public:
    void Reset() override {}
    int SendData(const std::string& path, const std::vector<uint8_t>& data, uint32_t report_size) override;
    int RecvData(const std::string& path, std::vector<uint8_t>& data) override;
    dongle::HidError LastError(const std::string& /*path*/) override { return cause; }

    // Behaviour.
    int dev_status = 5;
    bool buffer_busy = false;  // the buffer never empties
    bool fail_send = false;
    bool fail_recv = false;
    // What LastError reports (a failing transport's cause).
    dongle::HidError cause;
    // Decides each complete message's result; default: success.
    std::function<FakeResult(const FakeMessage&)> on_message;
    // While set and true, results read "still working".
    std::function<bool()> hold_while;

    // Records.
    std::vector<std::vector<uint8_t>> writes;  // every SendData call, as written
    std::vector<uint32_t> report_sizes;
    std::vector<FakeMessage> messages;  // complete messages, in order
    std::vector<int> status_flags;      // flag byte of every status request
    std::vector<std::string> paths;

    // Update command texts of the messages, in order (file frames by their word).
    std::vector<std::string> CommandTexts() const;

private:
    std::vector<uint8_t> StatusAnswer(uint8_t flag);
    // A message whose reports have all come: recorded, and its answer and result set.
    void TakeMessage(const std::vector<uint8_t>& reports);

    std::vector<std::vector<uint8_t>> answers_;
    uint32_t response_ = 0;
    std::array<uint8_t, 16> extra_{};
    int hold_polls_ = 0;
    // The reports of a message still coming.
    std::vector<uint8_t> pending_;
};

}  // namespace farrow_test
