/*
 * Client for one dongle's HID session through an IDataProxy that can be shared with other dongles.
 * Each message first polls the dongle's status until it is free (WaitConnectedOkAndBufferEmpty).
 * It is then encoded with the next sequence number, written as output reports under the proxy's
 * exchange lock, and answered by one input report. Commands then poll status until a result
 * arrives. A lost message triggers a Ping, which restarts the sequence, and is sent once more.
 * Disconnect and Interrupt set stop flags that end pauses and close the device. Every failure
 * records a HidError under error_mutex_ for LastError.
 */
#include "common/hid/hid_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "common/farrow_log.h"
#include "utils/dir_utils.h"
#include "utils/time_utils.h"

namespace dongle {

namespace {

// Used when a caller's limit falls outside 501–9999 ms, and as the send limit of get-info and
// verify commands.
constexpr uint32_t kDefaultLimitMs = 3000;
constexpr uint32_t kProbeLimitMs = 5000;
constexpr uint32_t kFileFrameLimitMs = 5000;
constexpr int kDevStatusNotReady = 1;  // at or below: not even probes are answered
constexpr int kDevStatusBusy = 4;      // at or below: no data messages
// Wait between readiness checks in WaitUntilReady.
constexpr auto kReadyPause = std::chrono::milliseconds(100);

void PollPause()
{
    // Spacing between status polls in the wait loops.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool IsPingOrProbe(DataFlagType type)
{
    return type == DataFlagType::PingMessage || type == DataFlagType::ProbeMessage;
}

struct FileCloser {
    // unique_ptr calls the deleter only for a non-null FILE.
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

HidClient::HidClient(std::string id, std::shared_ptr<IDataProxy> proxy) : id_(std::move(id)), proxy_(std::move(proxy))
{
    FARROW_LOG(Logi, "HidClient create!");
}

HidClient::~HidClient()
{
    FARROW_LOG(Logi, "HidClient destory!");
}

HidError HidClient::LastError() const
{
    std::lock_guard<std::mutex> lock(error_mutex_);
    return last_error_;
}

// Returns nullptr, so failure paths can return Fail(...) directly as an empty Report.
std::nullptr_t HidClient::Fail(HidError cause)
{
    std::lock_guard<std::mutex> lock(error_mutex_);
    last_error_ = std::move(cause);
    return nullptr;
}

bool HidClient::Stopped() const
{
    return disconnected_ || interrupted_;
}

void HidClient::Disconnect()
{
    Cut(disconnected_);
}

void HidClient::Interrupt()
{
    Cut(interrupted_);
}

// The flag is set under pause_mutex_, so a Pause that has just checked its predicate cannot miss
// the notify. Closing the device then makes blocked proxy calls return.
void HidClient::Cut(std::atomic<bool>& flag)
{
    {
        std::lock_guard<std::mutex> lock(pause_mutex_);
        flag = true;
    }
    pause_cut_.notify_all();
    if (proxy_) {
        proxy_->CloseDevice(id_);
    }
}

bool HidClient::Pause(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(pause_mutex_);
    // True when the whole pause ran out, false when a stop ended it.
    return !pause_cut_.wait_for(lock, pause, [this] { return Stopped(); });
}

// The stop flags are checked first, so a transfer broken by Cut's CloseDevice reports Closed
// instead of whatever the proxy saw.
std::nullptr_t HidClient::FailTransfer()
{
    if (interrupted_) {
        return Fail(HidError(HidErrorKind::Closed, "interrupted"));
    }
    if (disconnected_) {
        return Fail(HidError(HidErrorKind::Closed, "dongle disconnected"));
    }
    HidError cause = proxy_->LastError(id_);
    // When the proxy has no error of its own, a generic system error is recorded.
    if (!cause.IsError()) {
        cause = HidError(HidErrorKind::SystemError, "transfer failed");
    }
    return Fail(std::move(cause));
}

void HidClient::Succeeded()
{
    std::lock_guard<std::mutex> lock(error_mutex_);
    last_error_ = HidError();
}

bool HidClient::IsDongleReady()
{
    // Flag 1 is the form the failure paths send, unlike the polling flag 0.
    const Report status = SendRequestStatus(1);
    if (!status) {
        FARROW_LOG(Loge, "request status error");
        return false;
    }
    const int dev_status = hid::DevStatus(*status);
    if (dev_status <= kDevStatusNotReady) {
        FARROW_LOG(Logt, "dev_status: {}", dev_status);
        Fail(HidError(HidErrorKind::NotReady, "dev status " + std::to_string(dev_status)));
        return false;
    }
    // The probe is sent at every status above not-ready. Only a status at or above kDevStatusReady
    // with an answered probe counts as ready.
    const Report answer = SendData(nullptr, 0, DataFlagType::ProbeMessage, kProbeLimitMs);
    if (dev_status >= hid::kDevStatusReady) {
        if (!answer) {
            FARROW_LOG(Loge, "send data flagpackage error");
            return false;
        }
        return true;
    }
    FARROW_LOG(Loge, "send data flag package error, dev_status: {}, ret: {}", dev_status, answer != nullptr);
    // A probe that failed keeps its own error. A probe answered while the status was still low
    // records NotReady.
    if (answer) {
        Fail(HidError(HidErrorKind::NotReady, "dev status " + std::to_string(dev_status)));
    }
    return false;
}

// There is no time limit here. Waiting ends on readiness, on keep_waiting returning false, or when
// a stop cuts the pause.
bool HidClient::WaitUntilReady(const std::function<bool()>& keep_waiting)
{
    for (;;) {
        if (IsDongleReady()) {
            return true;
        }
        if (!keep_waiting() || !Pause(kReadyPause)) {
            return false;
        }
        FARROW_LOG(Logi, "wait dongle read...");
    }
}

HidClient::Report HidClient::SendData(const uint8_t* data, size_t n, DataFlagType type, uint32_t limit_ms)
{
    Report answer = SendMessage(data, n, type, limit_ms);
    // Failed sends, pings, and answers that do not signal a lost message return at once.
    if (!answer || type == DataFlagType::PingMessage || !hid::SignalsLostMessage(*answer)) {
        return answer;
    }
    // The dongle did not take the message. The Ping resynchronises the sequence; its own
    // answer says nothing about the lost message, which is therefore sent once more.
    FARROW_LOG(Loge, "receive send result error, send ping...");
    const Report ping = SendMessage(nullptr, 0, DataFlagType::PingMessage, limit_ms);
    if (!ping || hid::SignalsLostMessage(*ping)) {
        FARROW_LOG(Loge, "ping after a lost message failed, message type {} not sent", static_cast<uint32_t>(type));
        // If the ping itself failed, its recorded error stands. If the ping was also lost, the
        // result is Refused.
        return ping ? Fail(HidError(HidErrorKind::Refused, "message lost, and the ping after it")) : nullptr;
    }
    FARROW_LOG(Logw, "sending the lost message again, type {}", static_cast<uint32_t>(type));
    answer = SendMessage(data, n, type, limit_ms);
    if (answer && hid::SignalsLostMessage(*answer)) {
        FARROW_LOG(Loge, "message lost again after a ping, type {}", static_cast<uint32_t>(type));
        return Fail(HidError(HidErrorKind::Refused, "message lost again after a ping"));
    }
    return answer;
}

HidClient::Report HidClient::SendMessage(const uint8_t* data, size_t n, DataFlagType type, uint32_t limit_ms)
{
    // Pings and probes with no payload carry this single zero byte.
    static const uint8_t kDummy = 0;
    if (IsPingOrProbe(type)) {
        if (data == nullptr) {
            data = &kDummy;
        }
        if (n == 0) {
            n = 1;
        }
    }
    if (data == nullptr || n == 0) {
        FARROW_LOG(Loge, "send buffer is empty");
        return Fail(HidError(HidErrorKind::BadRequest, "empty message"));
    }
    if (n >= hid::kMessageLimit) {
        FARROW_LOG(Loge, "send data too large");
        return Fail(HidError(HidErrorKind::BadRequest, "message of " + std::to_string(n) + " bytes too large"));
    }
    // Out-of-range limits fall back to 3000 ms. For example, 500 and 10000 both become 3000.
    if (limit_ms < 501 || limit_ms > 9999) {
        limit_ms = kDefaultLimitMs;
    }
    if (type == DataFlagType::PingMessage) {
        // A Ping always goes out as sequence 1, so the next message is 2.
        sequence_ = 1;
    }
    // The sequence number advances only after this wait succeeds, so a message refused here uses
    // no number.
    if (!WaitConnectedOkAndBufferEmpty(type, limit_ms)) {
        FARROW_LOG(Loge, "wait connect ok and buffer empty error");
        return nullptr;
    }
    std::vector<uint8_t> reports;
    try {
        reports = hid::EncodeMessage(data, n, sequence_++, limit_ms, type);
    } catch (const std::bad_alloc&) {
        FARROW_LOG(Loge, "malloc error");
        return Fail(HidError(HidErrorKind::SystemError, "out of memory"));
    }
    // The message and its answer stay together when other dongles share the proxy.
    auto exchange = proxy_->LockExchange(id_);
    // Stopping is checked again once the exchange is held, since the wait above could take
    // seconds.
    if (Stopped() || WriteReports(reports) != 0) {
        FARROW_LOG(Loge, "send data error");
        return FailTransfer();
    }
    return ReceiveSendResult();
}

int HidClient::WriteReports(const std::vector<uint8_t>& reports)
{
    const size_t count = reports.size() / hid::kOutputReportSize;
    // Reports are written at once unless a progress callback is set and there are more than
    // slice_reports_ of them. For example, 10 reports with a slice of 4 go out as 4, 4 and 2, and
    // the callback sees 4 and then 8.
    if (!on_written_ || slice_reports_ == 0 || count <= slice_reports_) {
        return proxy_->SendData(id_, reports, hid::kOutputReportSize);
    }
    std::vector<uint8_t> slice;
    for (size_t done = 0; done < count;) {
        const size_t k = std::min(slice_reports_, count - done);
        const auto begin = reports.begin() + static_cast<std::ptrdiff_t>(done * hid::kOutputReportSize);
        slice.assign(begin, begin + static_cast<std::ptrdiff_t>(k * hid::kOutputReportSize));
        if (Stopped() || proxy_->SendData(id_, slice, hid::kOutputReportSize) != 0) {
            return -1;
        }
        done += k;
        // The callback is not told the final count; SendUpdateFile reports it once the frame's
        // answer arrives.
        if (done < count) {
            on_written_(done);
        }
    }
    return 0;
}

HidClient::Report HidClient::ReceiveSendResult()
{
    std::vector<uint8_t> buffer(hid::kInputReportSize, 0);
    if (Stopped() || proxy_->RecvData(id_, buffer) != 0) {
        FARROW_LOG(Loge, "receive hid response error");
        return FailTransfer();
    }
    auto report = std::make_shared<hid::InputReport>();
    std::memcpy(report->data(), buffer.data(), report->size());
    // Any received answer clears the last error, even one that the caller then finds to signal a
    // lost message.
    Succeeded();
    return report;
}

HidClient::Report HidClient::SendRequestStatus(uint8_t flag)
{
    // Every message path polls status first, so this check also comes before proxy use in
    // SendMessage.
    if (!proxy_) {
        FARROW_LOG(Loge, "data proxy is null");
        return Fail(HidError(HidErrorKind::NotOpen, "no data proxy"));
    }
    auto exchange = proxy_->LockExchange(id_);
    if (Stopped() || proxy_->SendData(id_, hid::EncodeStatusRequest(flag), hid::kOutputReportSize) != 0) {
        FARROW_LOG(Loge, "send hid date error");
        return FailTransfer();
    }
    return ReceiveSendResult();
}

bool HidClient::WaitConnectedOkAndBufferEmpty(DataFlagType type, uint32_t limit_ms)
{
    const int64_t start = NowMs();
    int64_t elapsed = 0;
    while ((elapsed = NowMs() - start) <= static_cast<int64_t>(limit_ms)) {
        const Report status = SendRequestStatus(0);
        if (!status) {
            FARROW_LOG(Loge, "request status error");
            return false;
        }
        const int dev_status = hid::DevStatus(*status);
        // Pings and probes only need a status above not-ready. Other messages need a status above
        // busy.
        if (IsPingOrProbe(type)) {
            if (dev_status <= kDevStatusNotReady) {
                SendRequestStatus(1);
                Fail(HidError(HidErrorKind::NotReady, "dev status " + std::to_string(dev_status)));
                return false;
            }
        } else if (dev_status <= kDevStatusBusy) {
            SendRequestStatus(1);
            FARROW_LOG(Loge, "dev status :{}, not equal {}", dev_status, kDevStatusBusy);
            Fail(HidError(HidErrorKind::NotReady, "dev status " + std::to_string(dev_status)));
            return false;
        }
        // The buffer flags must be non-zero. Types numbered below 3 need nothing more, and higher
        // types also need ResultAvailable.
        if (hid::BufferFlags(*status) != 0 && (static_cast<uint32_t>(type) < 3 || hid::ResultAvailable(*status))) {
            return true;
        }
        PollPause();
    }
    // On timeout the status is requested with flag 1, as on the other failure paths, before the
    // error is recorded.
    SendRequestStatus(1);
    FARROW_LOG(Loge, "time out: {} > {}", elapsed, limit_ms);
    Fail(
        HidError(HidErrorKind::TimedOut, "dongle not free for the message within " + std::to_string(limit_ms) + " ms"));
    return false;
}

// Polls until a result is available. kResponseOk returns that status report, kResponseWorking
// keeps polling, and any other response is Refused.
HidClient::Report HidClient::WaitSendSucess(uint32_t limit_ms)
{
    const int64_t start = NowMs();
    int64_t elapsed = 0;
    while ((elapsed = NowMs() - start) <= static_cast<int64_t>(limit_ms)) {
        Report status = SendRequestStatus(0);
        if (!status) {
            FARROW_LOG(Loge, "send request error");
            return nullptr;
        }
        if (hid::ResultAvailable(*status)) {
            const uint32_t response = hid::ResponseStatus(*status);
            if (response == hid::kResponseOk) {
                return status;
            }
            if (response != hid::kResponseWorking) {
                FARROW_LOG(Loge, "response status: {}", response);
                return Fail(HidError(HidErrorKind::Refused, "response status " + std::to_string(response)));
            }
        }
        PollPause();
    }
    SendRequestStatus(1);
    FARROW_LOG(Loge, "time out: {} > {}", elapsed, limit_ms);
    return Fail(HidError(HidErrorKind::TimedOut, "no result within " + std::to_string(limit_ms) + " ms"));
}

// header_limit_ms bounds the message send and its wait for a free dongle. wait_limit_ms bounds the
// result poll. A send failure keeps the error it recorded.
HidClient::Report HidClient::SendCommand(DataFlagType type, const uint8_t* data, size_t n, uint32_t header_limit_ms,
                                         uint32_t wait_limit_ms, const char* error_line)
{
    if (!SendData(data, n, type, header_limit_ms)) {
        FARROW_LOG(Loge, "{}", error_line);
        return nullptr;
    }
    return WaitSendSucess(wait_limit_ms);
}

HidClient::Report HidClient::SendGetInfoCommand(const uint8_t* data, size_t n, uint32_t limit_ms)
{
    return SendCommand(DataFlagType::GetInfoMessage, data, n, kDefaultLimitMs, limit_ms,
                       "send get info command, send data flag package error");
}

HidClient::Report HidClient::SendUpdateCommand(const uint8_t* data, size_t n, uint32_t limit_ms)
{
    return SendCommand(DataFlagType::UpdateCommandMessage, data, n, limit_ms, limit_ms,
                       "send data flag package, send data flag package error");
}

HidClient::Report HidClient::SendVerifyCommand(const uint8_t* data, size_t n, uint32_t limit_ms)
{
    return SendCommand(DataFlagType::VerifyMessage, data, n, kDefaultLimitMs, limit_ms,
                       "send verify command, send data flag package error");
}

HidClient::Report HidClient::SendVerifyContinueCommand(const uint8_t* data, size_t n, uint32_t limit_ms)
{
    return SendCommand(DataFlagType::VerifyContinueMessage, data, n, limit_ms, limit_ms,
                       "send verify command, send data flag package error");
}

bool HidClient::SendFrame(const std::vector<uint8_t>& frame)
{
    // Each frame is an update command with a 5000 ms limit for both the send and the result.
    return SendUpdateCommand(frame.data(), frame.size(), kFileFrameLimitMs) != nullptr;
}

bool HidClient::SendPairData(const std::vector<uint8_t>& data, const std::string& remote_name)
{
    if (data.empty()) {
        FARROW_LOG(Loge, "pari data is empty");
        Fail(HidError(HidErrorKind::BadRequest, "empty pairing data"));
        return false;
    }
    const auto size = static_cast<uint32_t>(data.size());
    // The sequence is a start frame with the size, the data, and a done frame with the size and
    // additive checksum. The first failure stops the rest.
    if (!SendFrame(hid::EncodeFileStart(size, remote_name)) || !SendFrame(hid::EncodeFileData(data.data(), data.size()))
        || !SendFrame(hid::EncodeFileDone(size, hid::AdditiveChecksum(data.data(), data.size()), remote_name))) {
        FARROW_LOG(Loge, "send update command error");
        return false;
    }
    return true;
}

bool HidClient::SendUpdateFile(const std::string& local_path, const std::string& remote_name, uint64_t* size_out,
                               const SentCallback& on_sent)
{
    // A directory would open and read as nothing, a pipe or device block or never end.
    uint64_t file_size = 0;
    int open_error = 0;
    std::unique_ptr<FILE, FileCloser> file(dir::OpenRegularFileForRead(local_path, file_size, open_error));
    if (!file) {
        FARROW_LOG(Loge, "open file error,file [{}] not exist", local_path);
        FARROW_LOG(Loge, "file [{}]: errno: {}, {}", local_path, open_error, dir::ErrorText(open_error));
        Fail(HidError(HidErrorKind::BadRequest, local_path + ": " + dir::ErrorText(open_error), open_error));
        return false;
    }
    // The size is clamped to the int64_t range before the checks below.
    const auto size = static_cast<int64_t>(std::min<uint64_t>(file_size, std::numeric_limits<int64_t>::max()));
    if (size < 1) {
        FARROW_LOG(Loge, "file size less than 0");
        return false;
    }
    // The frames carry the size in 32 bits.
    if (static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max()) {
        FARROW_LOG(Loge, "file [{}] too large to send: {} bytes", local_path, size);
        return false;
    }
    if (size_out != nullptr) {
        *size_out = static_cast<uint64_t>(size);
    }
    const auto size32 = static_cast<uint32_t>(size);
    // errno is cleared so that the log below shows only an errno set while the start frame was
    // sent.
    errno = 0;
    if (!SendFrame(hid::EncodeFileStart(size32, remote_name))) {
        FARROW_LOG(Loge, "send update command error");
        if (errno != 0) {
            FARROW_LOG(Loge, "send update command error: {}", std::strerror(errno));
        }
        return false;
    }

    // One work buffer: the data frame's prefix, then each chunk read in place behind it.
    std::vector<uint8_t> work(hid::kFileFrameBuffer, 0);
    // The nine prefix bytes are written once. Each chunk is then read at kFileDataOffset behind
    // them, so no frame is copied.
    std::memcpy(work.data(), "filedata:", 9);
    uint32_t checksum = 0;
    uint64_t sent = 0;
    const auto total = static_cast<uint64_t>(size);
    // A data frame holds 2 MiB: inside it the file's progress is told at least every 1 % of
    // the file and every MiB, as its reports go out. Never backwards (a lost frame goes again).
    uint64_t told = 0;
    // The step is 1 % of the file, capped at 1 MiB and at least one report's data. For example, a
    // 50 MiB file gives 512 KiB, a 500 MiB file gives 1 MiB, and a 1000-byte file gives
    // kNextReportData.
    const uint64_t step = std::max<uint64_t>(hid::kNextReportData, std::min<uint64_t>(total / 100, 1024 * 1024));
    // slice_reports_ is left set after the transfer. WriteReports slices only while on_written_ is
    // set, which happens just for data frames here.
    slice_reports_ = static_cast<size_t>(step / hid::kNextReportData);
    if (on_sent) {
        on_sent(0, total);
    }
    for (;;) {
        // A read of 0 bytes means end of file or a read error; ferror below tells the two apart.
        const size_t got = std::fread(work.data() + hid::kFileDataOffset, 1, hid::kFileChunkSize, file.get());
        if (got == 0) {
            break;
        }
        // The checksum is carried across chunks, so the done frame covers the whole file.
        checksum = hid::AdditiveChecksum(work.data() + hid::kFileDataOffset, got, checksum);
        const uint64_t before = sent;
        sent += got;
        const size_t frame_size = hid::kFileDataOffset + got;
        if (on_sent) {
            // The callback captures locals by reference. It is cleared right after the frame,
            // before those locals change or go out of scope.
            on_written_ = [&](size_t reports) {
                const size_t carried = hid::MessageBytesIn(reports, frame_size);
                // Bytes carried so far, minus the frame prefix, are added to what earlier frames
                // sent. A count still inside the prefix adds 0.
                const uint64_t now = before + (carried > hid::kFileDataOffset ? carried - hid::kFileDataOffset : 0);
                // A frame sent again after a lost message reports lower counts, which are skipped
                // so progress never goes back.
                if (now > told) {
                    told = now;
                    on_sent(now, total);
                }
            };
        }
        const Report answer = SendUpdateCommand(work.data(), frame_size, kFileFrameLimitMs);
        on_written_ = nullptr;
        if (answer == nullptr) {
            FARROW_LOG(Loge, "send update command error");
            return false;
        }
        FARROW_LOG(Logd, "sent {} of {} bytes to {}", sent, size, remote_name);
        if (on_sent) {
            // After the frame's answer, told jumps to the full count, so the next frame's reports
            // continue from there.
            told = sent;
            on_sent(sent, total);
        }
    }
    // A read error or a short read stops the transfer before the done frame.
    if (std::ferror(file.get()) != 0 || sent != static_cast<uint64_t>(size)) {
        FARROW_LOG(Loge, "read file [{}] error: {} of {} bytes read", local_path, sent, size);
        return false;
    }
    // The done frame carries the size from the start frame and the checksum of every byte read.
    if (!SendFrame(hid::EncodeFileDone(size32, checksum, remote_name))) {
        FARROW_LOG(Loge, "send update command error");
        return false;
    }
    return true;
}

}  // namespace dongle
