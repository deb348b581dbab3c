// Linux HidFile: the hidraw node, or a virtual HID device behind a
// SOCK_SEQPACKET Unix socket (one message per report, report id first), with
// the same results and time limits. The descriptor is non-blocking and every
// wait is a poll that also watches an eventfd, which CloseFile signals.
#include "common/hid/local_data_proxy/hid_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/farrow_log.h"
#include "common/hid/hid_device_id.h"
#include "common/hid/local_data_proxy/log_throttle.h"
#include "utils/dir_utils.h"

namespace dongle {

namespace {

// Output reports lie this far apart in the caller's buffer whatever report_size is.
constexpr uint32_t kReportStride = 2048;
// Each single report may wait this long to be taken before Write closes the file.
constexpr int kWriteLimitMs = 80000;

// The descriptors of one open: a transfer holds its own reference, so a
// CloseFile from another thread never closes a descriptor under it.
struct Channel {
    int fd = -1;
    // Signalled by CloseFile and by a reopen, and never read, so once written it stays readable
    // and every later wait on this channel returns Closed.
    int wake = -1;
    bool socket = false;

    // Runs when the last shared reference drops, so a transfer holding the channel keeps its
    // descriptors open after CloseFile.
    ~Channel()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        if (wake >= 0) {
            ::close(wake);
        }
    }
};

enum class WaitResult { Ready, TimedOut, Closed, Failed };

using Clock = std::chrono::steady_clock;

// Waits until the device is ready for events or the channel is closed.
WaitResult WaitFor(const Channel& channel, short events, int limit_ms)
{
    // The deadline is fixed once, so retries after EINTR do not extend the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fds[2] = {{channel.fd, events, 0}, {channel.wake, POLLIN, 0}};
        // With no time left, poll still runs once with 0, so an event already pending is seen on
        // the last pass.
        const int rc = ::poll(fds, 2, left > 0 ? static_cast<int>(left) : 0);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::Failed;
        }
        // The wake descriptor is checked first, so a close wins when both are ready.
        if (fds[1].revents != 0) {
            return WaitResult::Closed;
        }
        if (fds[0].revents != 0) {
            // Errors and hang-ups show up in the following read or write.
            return WaitResult::Ready;
        }
        if (left <= 0) {
            return WaitResult::TimedOut;
        }
    }
}

// errno values meaning the node or the socket's peer has gone; SystemFailure turns them into
// DeviceGone and any other value into SystemError.
bool IsGoneError(int err)
{
    switch (err) {
        case ECONNREFUSED:  // a device socket nobody serves
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN: return true;
        default: return false;
    }
}

HidError SystemFailure(int err)
{
    return HidError(IsGoneError(err) ? HidErrorKind::DeviceGone : HidErrorKind::SystemError, dir::ErrorText(err), err);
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
    bool FailOpen(int err);
    void Succeeded();
    std::shared_ptr<Channel> Current();
    // A failed start of a transfer: logs why and closes the file.
    int CheckFileError(int err);
    // Input reports that arrived after their read timed out would answer the
    // next request; they are dropped before that request goes out.
    void DropStaleReports(const Channel& channel);

    LogThrottle open_log_;
    LogThrottle reopen_log_;
    // Guards channel_, path_ and last_error_. read_timed_out_ is atomic instead: Read sets it, and
    // Write clears it.
    mutable std::mutex lock_;
    std::shared_ptr<Channel> channel_;
    HidError last_error_;
    std::string path_;
    std::atomic_bool read_timed_out_{false};
};

int HidFile::HidFileImpl::Fail(HidError error)
{
    std::lock_guard<std::mutex> guard(lock_);
    last_error_ = std::move(error);
    return -1;
}

bool HidFile::HidFileImpl::FailOpen(int err)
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

// Hands out a copy of the reference, so the caller's channel outlives a CloseFile from another
// thread.
std::shared_ptr<Channel> HidFile::HidFileImpl::Current()
{
    std::lock_guard<std::mutex> guard(lock_);
    return channel_;
}

bool HidFile::HidFileImpl::OpenFile(const std::string& path)
{
    // Logged at info level only when open_log_ grants it, otherwise at trace level.
    if (open_log_.Acquire()) {
        FARROW_LOG(Logi, "open hid file: {}", path);
    } else {
        FARROW_LOG(Logt, "open hid file: {}", path);
    }
    const std::string node = HidDeviceNode(path);
    auto channel = std::make_shared<Channel>();
    struct stat info {};
    // Every failure below returns before the swap, so the current channel stays in place. The new
    // channel's destructor closes whatever it had opened.
    if (::stat(node.c_str(), &info) != 0) {
        return FailOpen(errno);
    }
    if (S_ISSOCK(info.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must keep room for a terminating zero. The address was zero-initialised, so
        // copying only the name's bytes leaves that zero in place.
        if (node.size() >= sizeof(address.sun_path)) {
            return FailOpen(ENAMETOOLONG);
        }
        std::memcpy(address.sun_path, node.data(), node.size());
        channel->socket = true;
        channel->fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // The calls run in order and stop at the first failure, so errno comes from the one that
        // failed.
        if (channel->fd < 0 || ::connect(channel->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
            || ::fcntl(channel->fd, F_SETFL, O_NONBLOCK) != 0) {
            return FailOpen(errno);
        }
    } else {
        // Non-blocking, so every wait goes through poll and can be woken by the eventfd.
        channel->fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (channel->fd < 0) {
            const int err = errno;
            if (err == EACCES) {
                FARROW_LOG(Loge, "no access to {}: install the udev rule 70-marlix-hidraw.rules (see README)", node);
            }
            return FailOpen(err);
        }
    }
    channel->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (channel->wake < 0) {
        return FailOpen(errno);
    }
    std::shared_ptr<Channel> previous;
    {
        // The swap, the path and the cleared error change together under the lock, so Current and
        // LastError never see half an open.
        std::lock_guard<std::mutex> guard(lock_);
        previous = std::move(channel_);
        channel_ = std::move(channel);
        path_ = path;
        last_error_ = HidError();
    }
    // A fresh descriptor has no late reports to drop.
    read_timed_out_ = false;
    // Wakes a transfer still waiting on the old channel, so it fails with Closed; the old
    // descriptors close when that transfer releases them.
    if (previous) {
        const uint64_t one = 1;
        (void)!::write(previous->wake, &one, sizeof(one));
    }
    return true;
}

bool HidFile::HidFileImpl::CloseFile()
{
    std::shared_ptr<Channel> channel;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(lock_);
        channel = std::move(channel_);
        channel_.reset();
        // Clears the remembered path, so ReOpen fails with NotOpen until OpenFile is called again.
        path.swap(path_);
    }
    FARROW_LOG(Logi, "close hid file: {}", path);
    if (channel) {
        // Wakes a transfer that waits; the descriptors close with its reference.
        const uint64_t one = 1;
        (void)!::write(channel->wake, &one, sizeof(one));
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
    // Empty after a CloseFile or before any open.
    if (path.empty()) {
        FARROW_LOG(Loge, "file name is null, re open file error");
        Fail(HidError(HidErrorKind::NotOpen));
        return false;
    }
    return OpenFile(path);
}

int HidFile::HidFileImpl::CheckFileError(int err)
{
    if (IsGoneError(err)) {
        FARROW_LOG(Loge, "Usb file not found !");
    } else {
        FARROW_LOG(Loge, "overlapped add task fail");
    }
    // After this, Write's ReOpen finds no path, so the file stays shut until the next OpenFile.
    CloseFile();
    return Fail(SystemFailure(err));
}

void HidFile::HidFileImpl::DropStaleReports(const Channel& channel)
{
    // exchange clears the flag, so each timed-out read causes one drain.
    if (!read_timed_out_.exchange(false)) {
        return;
    }
    uint8_t scratch[4096];
    int dropped = 0;
    // Reads until the non-blocking descriptor has nothing queued. Each successful read is counted
    // as one report.
    for (;;) {
        const ssize_t n = channel.socket ? ::recv(channel.fd, scratch, sizeof(scratch), MSG_DONTWAIT)
                                         : ::read(channel.fd, scratch, sizeof(scratch));
        if (n > 0) {
            ++dropped;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;  // nothing queued, or an error that the write will meet
    }
    if (dropped > 0) {
        FARROW_LOG(Logw, "dropped {} input report(s) that came after their read timed out", dropped);
    }
}

int HidFile::HidFileImpl::Read(uint8_t* buffer, uint32_t length, uint32_t limit_ms)
{
    // The reference is taken first and held for the whole read, so a concurrent CloseFile wakes
    // this read instead of closing its descriptor.
    std::shared_ptr<Channel> channel = Current();
    if (buffer == nullptr || length == 0) {
        return Fail(HidError(HidErrorKind::BadRequest, "no buffer"));
    }
    if (!channel) {
        return Fail(HidError(HidErrorKind::NotOpen));
    }
    // A fixed pause before waiting; limit_ms counts from after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The remaining time is recomputed on each pass, so retries after EAGAIN share one
        // deadline.
        switch (WaitFor(*channel, POLLIN, left > 0 ? static_cast<int>(left) : 0)) {
            case WaitResult::Ready: break;
            case WaitResult::TimedOut:
                FARROW_LOG(Loge, "usb write time out");
                // Marks the timeout so the next Write drains a report that arrives late.
                read_timed_out_ = true;
                return Fail(
                    HidError(HidErrorKind::TimedOut, "no input report within " + std::to_string(limit_ms) + " ms"));
            case WaitResult::Closed:
                FARROW_LOG(Loge, "wait end, but overlapped is not completed");
                return Fail(HidError(HidErrorKind::Closed));
            case WaitResult::Failed: {
                // WaitFor returns right after the failing poll, so errno still holds its cause.
                const int err = errno;
                FARROW_LOG(Loge, "wait end, but overlapped is not completed");
                return Fail(SystemFailure(err));
            }
        }
        // MSG_TRUNC gives a longer message's real length, so it cannot pass as a whole report.
        const ssize_t n = channel->socket ? ::recv(channel->fd, buffer, length, MSG_DONTWAIT | MSG_TRUNC)
                                          : ::read(channel->fd, buffer, length);
        if (n < 0) {
            // A spurious wake-up loops back to wait out the remaining time.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return CheckFileError(errno);
        }
        // Read returning 0 is treated as ENODEV, which gives DeviceGone and closes the file.
        if (n == 0) {
            // The peer of a virtual device has gone.
            return CheckFileError(ENODEV);
        }
        // A wrong length or a report id other than 1 or 5 fails with BadReport but, unlike the
        // errors above, leaves the file open. With MSG_TRUNC, a 70-byte message read into 64 bytes
        // gives n = 70 and is refused.
        if (static_cast<uint32_t>(n) != length || (buffer[0] != 1 && buffer[0] != 5)) {
            FARROW_LOG(Loge, "input report refused: {} bytes (want {}), report id {}", n, length, buffer[0]);
            return Fail(HidError(HidErrorKind::BadReport, std::to_string(n) + " bytes (want " + std::to_string(length)
                                                              + "), report id " + std::to_string(buffer[0])));
        }
        Succeeded();
        return 0;
    }
}

int HidFile::HidFileImpl::Write(const uint8_t* buffer, uint32_t report_size, uint32_t count)
{
    // The arguments are checked before any reopen is tried.
    if (count == 0 || buffer == nullptr || report_size == 0) {
        return Fail(HidError(HidErrorKind::BadRequest, "no report"));
    }
    std::shared_ptr<Channel> channel = Current();
    if (!channel) {
        if (!ReOpen()) {
            return -1;
        }
        channel = Current();
        // A CloseFile from another thread between ReOpen and Current leaves no channel.
        if (!channel) {
            return Fail(HidError(HidErrorKind::Closed));
        }
    }
    // Drains before the first report, so late answers to an earlier request are not taken as
    // answers to this one.
    DropStaleReports(*channel);
    for (uint32_t i = 0; i < count; ++i) {
        // The buffer must hold (count - 1) * 2048 + report_size bytes.
        const uint8_t* report = buffer + static_cast<size_t>(i) * kReportStride;
        for (;;) {
            // Each report gets its own full limit, so a write of count reports can take count
            // times as long.
            const WaitResult waited = WaitFor(*channel, POLLOUT, kWriteLimitMs);
            if (waited != WaitResult::Ready) {
                // Saved at once; it means something only when the wait Failed.
                const int err = errno;
                HidError cause(HidErrorKind::Closed);
                if (waited == WaitResult::TimedOut) {
                    FARROW_LOG(Loge, "usb write time out");
                    cause = HidError(HidErrorKind::TimedOut,
                                     "report not taken within " + std::to_string(kWriteLimitMs) + " ms");
                } else {
                    FARROW_LOG(Loge, "wait end, but overlapped is not completed");
                    if (waited == WaitResult::Failed) {
                        cause = SystemFailure(err);
                    }
                }
                FARROW_LOG(Loge, "write report fail");
                // Any failed wait closes the file, Closed included, and the cause then tells
                // LastError why.
                CloseFile();
                return Fail(std::move(cause));
            }
            const ssize_t n = channel->socket ? ::send(channel->fd, report, report_size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                              : ::write(channel->fd, report, report_size);
            if (n < 0) {
                // Loops back to a fresh 80-second wait for this same report.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    continue;
                }
                return CheckFileError(errno);
            }
            // A short write also closes the file, since the device then holds part of a report.
            if (static_cast<uint32_t>(n) != report_size) {
                FARROW_LOG(Loge, "send report wait end, but size is not right! {} != {}", n, report_size);
                CloseFile();
                return Fail(HidError(HidErrorKind::BadReport, "short write of " + std::to_string(n) + " of "
                                                                  + std::to_string(report_size) + " bytes"));
            }
            break;
        }
    }
    // Success is recorded only after all count reports were taken.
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
