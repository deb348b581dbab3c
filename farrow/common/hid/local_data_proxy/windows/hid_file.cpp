// Windows HidFile: the HID interface path opened for overlapped I/O. Every
// request ends before its block is reused or released: a read that times out
// or is woken by CloseFile is cancelled and waited for, and the handle itself
// closes only when the last transfer using it has let go. Report lengths come
// from the device's capabilities: HID reads and writes move whole reports.
#include "common/hid/local_data_proxy/hid_file.h"

// clang-format off
#include <windows.h>
// mingw-w64's HID headers declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/farrow_log.h"
#include "common/hid/local_data_proxy/hid_report_sizes.h"
#include "common/hid/local_data_proxy/log_throttle.h"
#include "utils/windows/utf16.h"

namespace dongle {

namespace {

// Reports sit in the caller's buffer this many bytes apart: report i starts at i * kReportStride,
// whatever its own length.
constexpr uint32_t kReportStride = 2048;
// Each written report gets this long to complete before it is cancelled and the file is closed.
constexpr DWORD kWriteLimitMs = 80000;
// The value OVERLAPPED::Internal holds while a request still runs; a signalled event with this
// still in place is not taken as done.
constexpr ULONG_PTR kStatusPending = 259;

// One open handle with its read request and the event CloseFile sets.
struct Channel {
    // A channel is shared by every transfer that took it through Current, so the handle and both
    // events close in the destructor only after the last of them returns, even when CloseFile or
    // OpenFile has already dropped the impl's copy.
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Manual-reset event set by CloseFile or by an OpenFile that replaces this channel; nothing
    // resets it, so every later wait on this channel ends as Closed.
    HANDLE closed = nullptr;
    OVERLAPPED read{};
    // True until the read event exists; the first Read creates it and later reads reuse it.
    bool read_event_pending = true;
    // Where a read lands: it must outlive the request, whoever's buffer asked.
    std::vector<uint8_t> read_buffer;
    HidReportSizes sizes;

    ~Channel()
    {
        if (read.hEvent != nullptr) {
            CloseHandle(read.hEvent);
        }
        if (closed != nullptr) {
            CloseHandle(closed);
        }
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
            CloseHandle(handle);
        }
    }
};

enum class WaitResult { Done, TimedOut, Closed };

// Waits for one request; a request that does not finish is cancelled and
// waited for, so its block is free again when this returns.
WaitResult WaitOverlappedCompleted(const Channel& channel, OVERLAPPED& request, DWORD limit)
{
    // If both events are signalled the lower index wins, so a request that finished is reported
    // Done even after a close.
    HANDLE events[2] = {request.hEvent, channel.closed};
    const DWORD rc = WaitForMultipleObjects(2, events, FALSE, limit);
    if (rc == WAIT_OBJECT_0 && request.Internal != kStatusPending) {
        return WaitResult::Done;
    }
    // Cancelling and then waiting with bWait TRUE means the driver no longer touches the request's
    // block or buffer once this returns.
    CancelIoEx(channel.handle, &request);
    DWORD ignored = 0;
    GetOverlappedResult(channel.handle, &request, &ignored, TRUE);
    // Any other outcome, the closed event or a failed wait, counts as Closed.
    if (rc == WAIT_TIMEOUT) {
        FARROW_LOG(Loge, "usb write time out");
        return WaitResult::TimedOut;
    }
    FARROW_LOG(Loge, "wait end, but overlapped is not completed");
    return WaitResult::Closed;
}

bool IsGoneError(DWORD err)
{
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_COMMAND: return true;
        default: return false;
    }
}

HidError SystemFailure(DWORD err)
{
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, text,
                             sizeof(text), nullptr);
    // Strips the trailing line break and full stop of the system text; a message ending in a full
    // stop, CR and LF loses those three characters.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) {
        text[--n] = '\0';
    }
    // Codes that say the device or path is not there become DeviceGone; every other code is a
    // SystemError carrying the numeric code.
    return HidError(IsGoneError(err) ? HidErrorKind::DeviceGone : HidErrorKind::SystemError, std::string(text, n),
                    static_cast<int>(err));
}

HidError WaitFailure(WaitResult waited, DWORD limit_ms)
{
    if (waited == WaitResult::TimedOut) {
        return HidError(HidErrorKind::TimedOut, "no completion within " + std::to_string(limit_ms) + " ms");
    }
    return HidError(HidErrorKind::Closed);
}

// The device's report lengths; none known for something that is no HID
// collection (then the protocol's own lengths are used).
HidReportSizes ReportSizesOf(HANDLE handle)
{
    HidReportSizes sizes;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handle, &preparsed)) {
        return sizes;
    }
    HIDP_CAPS caps{};
    if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
        sizes.input = caps.InputReportByteLength;
        sizes.output = caps.OutputReportByteLength;
    }
    // The preparsed data is freed whenever it was obtained, even if the caps query failed.
    HidD_FreePreparsedData(preparsed);
    return sizes;
}

}  // namespace

class HidFile::HidFileImpl {
public:
    bool OpenFile(const std::string& path);
    bool CloseFile();
    bool ReOpen();
    int Read(uint8_t* buffer, uint32_t length, uint32_t limit_ms);
    int Write(const uint8_t* buffer, uint32_t report_size, uint32_t count);
    HidError LastError() const;

private:
    // Records the cause of a failure; -1 for returning it.
    int Fail(HidError error);
    bool FailOpen(DWORD err);
    void Succeeded();
    std::shared_ptr<Channel> Current();
    int CheckFileError(DWORD err);

    LogThrottle open_log_;
    LogThrottle reopen_log_;
    // Guards channel_, path_ and last_error_; it is held only for short copies and swaps, never
    // across I/O.
    mutable std::mutex lock_;
    std::shared_ptr<Channel> channel_;
    HidError last_error_;
    std::string path_;
    // A report that comes after its read timed out would answer the next
    // request; the driver's queue is flushed before that request goes out.
    std::atomic_bool read_timed_out_{false};
};

// Always returns -1, so a failing path can return Fail(...) directly.
int HidFile::HidFileImpl::Fail(HidError error)
{
    std::lock_guard<std::mutex> guard(lock_);
    last_error_ = std::move(error);
    return -1;
}

bool HidFile::HidFileImpl::FailOpen(DWORD err)
{
    FARROW_LOG(Loge, "CreateFile api call fail, error: {}", err);
    Fail(SystemFailure(err));
    return false;
}

void HidFile::HidFileImpl::Succeeded()
{
    std::lock_guard<std::mutex> guard(lock_);
    last_error_ = HidError();
}

HidError HidFile::HidFileImpl::LastError() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return last_error_;
}

// Copies the shared pointer under the lock; the caller then uses the channel without the lock, and
// its copy keeps the channel alive.
std::shared_ptr<Channel> HidFile::HidFileImpl::Current()
{
    std::lock_guard<std::mutex> guard(lock_);
    return channel_;
}

bool HidFile::HidFileImpl::OpenFile(const std::string& path)
{
    if (open_log_.Acquire()) {
        FARROW_LOG(Logi, "open hid file: {}", path);
    } else {
        FARROW_LOG(Logt, "open hid file: {}", path);
    }
    // The new channel is fully prepared before it is published, so no transfer sees a half-made
    // one; on failure it is destroyed here, closing whatever it already got.
    auto channel = std::make_shared<Channel>();
    channel->handle =
        CreateFileW(win::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (channel->handle == INVALID_HANDLE_VALUE) {
        return FailOpen(GetLastError());
    }
    if (channel->handle == nullptr) {
        FARROW_LOG(Loge, "file handle is null");
        Fail(HidError(HidErrorKind::NotOpen, "file handle is null"));
        return false;
    }
    channel->closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (channel->closed == nullptr) {
        return FailOpen(GetLastError());
    }
    channel->sizes = ReportSizesOf(channel->handle);
    FARROW_LOG(Logd, "hid reports: input {} bytes, output {} bytes (0: not a HID collection)", channel->sizes.input,
               channel->sizes.output);
    // The old channel is swapped out under the lock and then told to close, which wakes any
    // transfer still waiting on it; that transfer's own copy keeps it alive until it returns.
    std::shared_ptr<Channel> previous;
    {
        std::lock_guard<std::mutex> guard(lock_);
        previous = std::move(channel_);
        channel_ = std::move(channel);
        path_ = path;
        last_error_ = HidError();
    }
    // The flag belonged to the old handle.
    read_timed_out_ = false;
    if (previous) {
        SetEvent(previous->closed);
    }
    return true;
}

// Does not wait for transfers: it unpublishes the channel and sets its closed event, and the
// handles close when the last transfer holding it lets go. path_ is cleared too, so ReOpen fails
// until OpenFile is called again.
bool HidFile::HidFileImpl::CloseFile()
{
    std::shared_ptr<Channel> channel;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(lock_);
        channel = std::move(channel_);
        channel_.reset();
        path.swap(path_);
    }
    FARROW_LOG(Logi, "close hid file: {}", path);
    if (channel) {
        SetEvent(channel->closed);
    }
    return true;
}

bool HidFile::HidFileImpl::ReOpen()
{
    if (reopen_log_.Acquire()) {
        FARROW_LOG(Logi, "reopen hid file");
    } else {
        FARROW_LOG(Logt, "reopen hid file");
    }
    std::string path;
    {
        std::lock_guard<std::mutex> guard(lock_);
        path = path_;
    }
    if (path.empty()) {
        FARROW_LOG(Loge, "file name is null, re open file error");
        Fail(HidError(HidErrorKind::NotOpen));
        return false;
    }
    return OpenFile(path);
}

// Returns 0 for a request that started or is pending; any other code closes the file and records
// the system error.
int HidFile::HidFileImpl::CheckFileError(DWORD err)
{
    if (err == ERROR_SUCCESS || err == ERROR_IO_PENDING) {
        return 0;
    }
    if (err == ERROR_FILE_NOT_FOUND) {
        FARROW_LOG(Loge, "Usb file not found !");
    } else {
        FARROW_LOG(Loge, "overlapped add task fail");
    }
    CloseFile();
    return Fail(SystemFailure(err));
}

// Reads one input report into the channel's own buffer, waits up to limit_ms, and copies the first
// length bytes to the caller only if the whole report arrived with an accepted report id.
int HidFile::HidFileImpl::Read(uint8_t* buffer, uint32_t length, uint32_t limit_ms)
{
    std::shared_ptr<Channel> channel = Current();
    if (buffer == nullptr || length == 0) {
        return Fail(HidError(HidErrorKind::BadRequest, "no buffer"));
    }
    // Unlike Write, Read never reopens: with no channel it fails as NotOpen.
    if (!channel) {
        return Fail(HidError(HidErrorKind::NotOpen));
    }
    // 0 when the device's input reports cannot hold length bytes.
    const uint32_t transfer = channel->sizes.InputTransfer(length);
    if (transfer == 0) {
        FARROW_LOG(Loge, "input reports of {} bytes are shorter than {}", channel->sizes.input, length);
        return Fail(HidError(HidErrorKind::BadReport, "input reports of " + std::to_string(channel->sizes.input)
                                                          + " bytes, want " + std::to_string(length)));
    }
    channel->read_buffer.assign(transfer, 0);
    // The request block is reused: it is cleared for the new read but keeps its event handle.
    OVERLAPPED& request = channel->read;
    const HANDLE event = request.hEvent;
    request = OVERLAPPED{};
    request.hEvent = event;
    if (channel->read_event_pending) {
        request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (request.hEvent == nullptr) {
            return Fail(SystemFailure(GetLastError()));
        }
        channel->read_event_pending = false;
    }
    // The event is manual-reset, so it must be cleared before each request or the wait would end
    // at once.
    ResetEvent(request.hEvent);
    Sleep(10);
    if (!ReadFile(channel->handle, channel->read_buffer.data(), transfer, nullptr, &request)) {
        if (CheckFileError(GetLastError()) != 0) {
            return -1;
        }
    }
    // ReadFile returning false with ERROR_IO_PENDING falls through to here, as does an immediate
    // completion.
    const WaitResult waited = WaitOverlappedCompleted(*channel, request, limit_ms);
    if (waited != WaitResult::Done) {
        if (waited == WaitResult::TimedOut) {
            read_timed_out_ = true;
        }
        return Fail(WaitFailure(waited, limit_ms));
    }
    // InternalHigh holds the byte count of the finished request. With transfer 65 and length 64, a
    // 65-byte report starting with id 1 passes and its first 64 bytes are copied; a 64-byte one,
    // or any id other than 1 or 5, is refused.
    const auto received = static_cast<uint32_t>(request.InternalHigh);
    const uint8_t report_id = received > 0 ? channel->read_buffer[0] : 0;
    if (received != transfer || (report_id != 1 && report_id != 5)) {
        FARROW_LOG(Loge, "input report refused: {} bytes (want {}), report id {}", received, transfer, report_id);
        return Fail(HidError(HidErrorKind::BadReport, std::to_string(received) + " bytes (want "
                                                          + std::to_string(transfer) + "), report id "
                                                          + std::to_string(report_id)));
    }
    std::memcpy(buffer, channel->read_buffer.data(), length);
    Succeeded();
    return 0;
}

// Sends count reports taken from buffer at kReportStride offsets: all requests are started first,
// then waited for in order, and a failure while waiting cancels the rest and closes the file.
int HidFile::HidFileImpl::Write(const uint8_t* buffer, uint32_t report_size, uint32_t count)
{
    if (count == 0 || buffer == nullptr || report_size == 0) {
        return Fail(HidError(HidErrorKind::BadRequest, "no report"));
    }
    std::shared_ptr<Channel> channel = Current();
    // With no open channel, Write reopens the last path by itself.
    if (!channel) {
        if (!ReOpen()) {
            return -1;
        }
        channel = Current();
        if (!channel) {
            return Fail(HidError(HidErrorKind::Closed));
        }
    }
    // exchange clears the flag in the same step, so one timed-out read causes one flush, before
    // this request.
    if (read_timed_out_.exchange(false)) {
        HidD_FlushQueue(channel->handle);
    }
    // 0 when the device's output reports are shorter than report_size.
    const uint32_t transfer = channel->sizes.OutputTransfer(report_size);
    if (transfer == 0) {
        FARROW_LOG(Loge, "output reports of {} bytes are shorter than {}", channel->sizes.output, report_size);
        return Fail(HidError(HidErrorKind::BadReport, "output reports of " + std::to_string(channel->sizes.output)
                                                          + " bytes, want " + std::to_string(report_size)));
    }
    // A device whose reports are longer gets each one padded with zeros.
    std::vector<uint8_t> padded;
    if (transfer != report_size) {
        // With report_size 64, transfer 65 and count 2, padded is 130 bytes: bytes 0..63 come from
        // buffer[0..63], bytes 65..128 from buffer[2048..2111], and bytes 64 and 129 stay zero.
        padded.assign(static_cast<size_t>(transfer) * count, 0);
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(padded.data() + static_cast<size_t>(i) * transfer,
                        buffer + static_cast<size_t>(i) * kReportStride, report_size);
        }
    }

    // Sized once: a block must not move while its request runs.
    std::vector<OVERLAPPED> blocks(count);
    uint32_t started = 0;
    // Cancels and waits for every started request from first_unfinished on, then closes the events
    // of all started ones; the requests before first_unfinished have already finished or been
    // waited for.
    auto release = [&](uint32_t first_unfinished) {
        for (uint32_t i = first_unfinished; i < started; ++i) {
            CancelIoEx(channel->handle, &blocks[i]);
            DWORD ignored = 0;
            GetOverlappedResult(channel->handle, &blocks[i], &ignored, TRUE);
        }
        for (uint32_t i = 0; i < started; ++i) {
            CloseHandle(blocks[i].hEvent);
        }
    };

    for (uint32_t i = 0; i < count; ++i) {
        blocks[i].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (blocks[i].hEvent == nullptr) {
            const DWORD err = GetLastError();
            release(0);
            return Fail(SystemFailure(err));
        }
        // Unpadded reports are sent straight from the caller's buffer at their stride offsets.
        const uint8_t* report = padded.empty() ? buffer + static_cast<size_t>(i) * kReportStride
                                               : padded.data() + static_cast<size_t>(i) * transfer;
        if (!WriteFile(channel->handle, report, transfer, nullptr, &blocks[i])) {
            // CheckFileError has already closed the file; the earlier requests are still cancelled
            // and waited for before their blocks go.
            if (CheckFileError(GetLastError()) != 0) {
                CloseHandle(blocks[i].hEvent);  // its request never started
                release(0);
                return -1;
            }
        }
        ++started;
    }
    // Waiting in order is enough: every request was started before the first wait, and each must
    // finish before the vector holding its block is freed.
    for (uint32_t i = 0; i < count; ++i) {
        const WaitResult waited = WaitOverlappedCompleted(*channel, blocks[i], kWriteLimitMs);
        if (waited != WaitResult::Done) {
            FARROW_LOG(Loge, "write report fail");
            // Request i has finished or was already cancelled and waited for, so release starts
            // after it.
            release(i + 1);
            CloseFile();
            return Fail(WaitFailure(waited, kWriteLimitMs));
        }
        const auto written = static_cast<uint32_t>(blocks[i].InternalHigh);
        if (written != transfer) {
            FARROW_LOG(Loge, "send report wait end, but size is not right! {} != {}", written, transfer);
            release(i + 1);
            CloseFile();
            return Fail(HidError(HidErrorKind::BadReport, "short write of " + std::to_string(written) + " of "
                                                              + std::to_string(transfer) + " bytes"));
        }
    }
    release(count);
    Succeeded();
    return 0;
}

HidFile::HidFile() : impl_(std::make_unique<HidFileImpl>())
{
    FARROW_LOG(Logi, "HidFile create!");
}

HidFile::~HidFile()
{
    FARROW_LOG(Logi, "HidFile destory!");
}

bool HidFile::OpenFile(const std::string& path)
{
    return impl_->OpenFile(path);
}

bool HidFile::CloseFile()
{
    return impl_->CloseFile();
}

bool HidFile::ReOpen()
{
    return impl_->ReOpen();
}

int HidFile::Read(uint8_t* buffer, uint32_t length, uint32_t limit_ms)
{
    return impl_->Read(buffer, length, limit_ms);
}

int HidFile::Write(const uint8_t* buffer, uint32_t report_size, uint32_t count)
{
    return impl_->Write(buffer, report_size, count);
}

HidError HidFile::LastError() const
{
    return impl_->LastError();
}

}  // namespace dongle
