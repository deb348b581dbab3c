// The dongle's request/status protocol over raw HID reports: status polling
// around every message, messages cut into 2048-byte reports, the commands the
// HID session uses and the two file transfers built from update commands.
// Used from one thread at a time. A null report or false result leaves its
// cause in LastError.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/hid/hid_error.h"
#include "common/hid/hid_report_layout.h"
#include "common/hid/i_data_proxy.h"

namespace dongle {

class HidClient {
public:
    // A copy of one 64-byte input report; null means failure.
    using Report = std::shared_ptr<const hid::InputReport>;

    // id: the dongle's HID device path, handed to the proxy with every transfer.
    HidClient(std::string id, std::shared_ptr<IDataProxy> proxy);
    ~HidClient();
    HidClient(const HidClient&) = delete;
    HidClient& operator=(const HidClient&) = delete;

    // First contact: true when the dongle is ready for data and answers a probe.
    bool IsDongleReady();
    // Asks until the dongle is ready, 100 ms apart; false once keep_waiting says stop.
    bool WaitUntilReady(const std::function<bool()>& keep_waiting);

    // Sends one message after waiting until the dongle can take it; the message's own answer.
    Report SendData(const uint8_t* data, size_t n, DataFlagType type, uint32_t limit_ms);
    Report ReceiveSendResult();
    Report SendRequestStatus(uint8_t flag);
    bool WaitConnectedOkAndBufferEmpty(DataFlagType type, uint32_t limit_ms);
    // Polls until the last message's result shows; its report, or null on failure or time-out.
    Report WaitSendSucess(uint32_t limit_ms);

    // Message and result: the final report, or null.
    Report SendGetInfoCommand(const uint8_t* data, size_t n, uint32_t limit_ms);
    Report SendUpdateCommand(const uint8_t* data, size_t n, uint32_t limit_ms);
    Report SendVerifyCommand(const uint8_t* data, size_t n, uint32_t limit_ms);
    Report SendVerifyContinueCommand(const uint8_t* data, size_t n, uint32_t limit_ms);

    bool SendPairData(const std::vector<uint8_t>& data, const std::string& remote_name);
    // Bytes of a file sent so far, and its size.
    using SentCallback = std::function<void(uint64_t sent, uint64_t total)>;
    // size_out, when given, receives the file's size once it is known; on_sent, when set, hears
    // 0 before the first chunk and the running count after each one.
    bool SendUpdateFile(const std::string& local_path, const std::string& remote_name, uint64_t* size_out = nullptr,
                        const SentCallback& on_sent = SentCallback());

    const std::string& Id() const { return id_; }
    // The dongle was pulled out: the transfer under way fails at once (its device is
    // closed) and so does every later one, instead of running into the device's time
    // limits. May be called from any thread.
    void Disconnect();
    // The same for stopping (Stop, Ctrl-C): the cause then reads "interrupted".
    void Interrupt();
    // Interrupt was called.
    bool Interrupted() const { return interrupted_; }
    // Sleeps for pause unless Disconnect or Interrupt comes first (or came); false then.
    bool Pause(std::chrono::milliseconds pause);
    // Why the last operation failed: the transfer's cause, or the dongle's (not ready,
    // failure status, no result in time); kind None after a report came back. Any thread.
    HidError LastError() const;

private:
    Report SendMessage(const uint8_t* data, size_t n, DataFlagType type, uint32_t limit_ms);
    Report SendCommand(DataFlagType type, const uint8_t* data, size_t n, uint32_t header_limit_ms,
                       uint32_t wait_limit_ms, const char* error_line);
    bool SendFrame(const std::vector<uint8_t>& frame);
    // A message's reports through the proxy: at once, or while on_written_ is set in slices
    // of slice_reports_, telling it after each slice but the last. The dongle gets the same
    // reports in the same order either way.
    int WriteReports(const std::vector<uint8_t>& reports);
    // Records a cause of its own; nullptr / false for returning it.
    std::nullptr_t Fail(HidError cause);
    // Takes the proxy's cause of a failed transfer, or "closed" once disconnected.
    std::nullptr_t FailTransfer();
    bool Stopped() const;
    // Sets flag, wakes a pause and closes the device.
    void Cut(std::atomic<bool>& flag);
    void Succeeded();

    std::string id_;
    std::shared_ptr<IDataProxy> proxy_;
    uint32_t sequence_ = 1;
    // Either ends every transfer; both are set before the device is closed.
    std::atomic<bool> disconnected_{false};
    std::atomic<bool> interrupted_{false};
    std::mutex pause_mutex_;
    std::condition_variable pause_cut_;
    // Set by SendUpdateFile around a data frame, so that a 2 MiB frame is not one silent step.
    std::function<void(size_t reports_written)> on_written_;
    size_t slice_reports_ = 0;
    mutable std::mutex error_mutex_;
    HidError last_error_;
};

}  // namespace dongle
