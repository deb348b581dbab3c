// Sink wrapper that caps the bytes written per 24-hour window. The line it
// formats for counting is handed on, so the file sink does not format it again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace fennic {

class SizeLimiter : public spdlog::sinks::sink {
public:
    SizeLimiter(spdlog::sink_ptr sink, uint64_t limit_bytes);

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    spdlog::sink_ptr sink_;
    std::unique_ptr<spdlog::formatter> formatter_;
    uint64_t count_ = 0;
    uint64_t limit_;
    int64_t window_start_ns_;
    std::mutex mutex_;
};

}  // namespace fennic
