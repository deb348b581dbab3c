/*
 * Counts the bytes of each line and passes lines on until the limit is reached. After that it
 * drops them until a line arrives more than 24 hours after the window began. The count uses the
 * formatted size once set_formatter has supplied a formatter, and the payload size before then.
 */
#include "size_limiter.h"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "preformatted_formatter.h"

namespace fennic {

namespace {
// 24 hours in nanoseconds: 86400 × 10^9.
constexpr int64_t kWindowNs = 86400LL * 1000 * 1000 * 1000;

int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

SizeLimiter::SizeLimiter(spdlog::sink_ptr sink, uint64_t limit_bytes)
    : sink_(std::move(sink)), limit_(limit_bytes), window_start_ns_(MonotonicNs())
{}

void SizeLimiter::log(const spdlog::details::log_msg& msg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    spdlog::memory_buf_t formatted;
    uint64_t size = msg.payload.size();
    if (formatter_) {
        formatter_->format(msg, formatted);
        size = formatted.size();
    }
    const uint64_t before = count_;
    count_ += size;
    bool pass = count_ <= limit_;
    if (!pass) {
        const int64_t now = MonotonicNs();
        // The window restarts only on a line that would go over, and that line counts alone: with
        // a limit of 100 and a count of 90, a 20-byte line arriving after more than a day resets
        // the count to 20 and passes.
        if (now - window_start_ns_ > kWindowNs) {
            window_start_ns_ = now;
            count_ = size;
            pass = true;
        }
    }
    if (pass) {
        // The file sink copies the counted line instead of formatting it again.
        if (formatter_) {
            PreformattedFormatter::Offer offer(msg, formatted);
            sink_->log(msg);
        } else {
            sink_->log(msg);
        }
        return;
    }
    // Only the line that crosses the limit writes the notice, since every later line finds before
    // already above the limit; the notice itself goes uncounted.
    if (before <= limit_) {
        std::string text = fmt::format("log is disabled becase of size limit ({} MB)", limit_ / 1048576);
        spdlog::details::log_msg notice(msg.source, msg.logger_name, spdlog::level::err, text);
        sink_->log(notice);
    }
}

void SizeLimiter::flush()
{
    sink_->flush();
}

void SizeLimiter::set_pattern(const std::string& pattern)
{
    sink_->set_pattern(pattern);
}

void SizeLimiter::set_formatter(std::unique_ptr<spdlog::formatter> formatter)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The clone is used for counting, and the original goes to the wrapped sink inside a
        // PreformattedFormatter.
        formatter_ = formatter->clone();
    }
    sink_->set_formatter(std::make_unique<PreformattedFormatter>(std::move(formatter)));
}

}  // namespace fennic
