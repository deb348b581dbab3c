#include "size_limiter.h"

#include <chrono>
#include <string>

#include <fmt/format.h>

namespace fennic {

namespace {
constexpr int64_t kWindowNs = 86400LL * 1000 * 1000 * 1000;

int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

SizeLimiter::SizeLimiter(spdlog::sink_ptr sink, uint64_t limit_bytes)
    : sink_(std::move(sink)), limit_(limit_bytes), window_start_ns_(MonotonicNs())
{
}

void SizeLimiter::log(const spdlog::details::log_msg& msg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t size = msg.payload.size();
    if (formatter_) {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        size = formatted.size();
    }
    const uint64_t before = count_;
    count_ += size;
    if (count_ <= limit_) {
        sink_->log(msg);
        return;
    }
    const int64_t now = MonotonicNs();
    if (now - window_start_ns_ > kWindowNs) {
        window_start_ns_ = now;
        count_ = size;
        sink_->log(msg);
        return;
    }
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
        formatter_ = formatter->clone();
    }
    sink_->set_formatter(std::move(formatter));
}

}  // namespace fennic
