// Formatter of the file sink behind SizeLimiter: a line the limiter has
// already formatted for counting is copied instead of formatted again.
#pragma once

#include <memory>

#include <spdlog/formatter.h>

namespace fennic {

class PreformattedFormatter : public spdlog::formatter {
public:
    explicit PreformattedFormatter(std::unique_ptr<spdlog::formatter> inner);

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

    // While an Offer lives, formatting msg on this thread yields line.
    class Offer {
    public:
        Offer(const spdlog::details::log_msg& msg, const spdlog::memory_buf_t& line);
        ~Offer();
        Offer(const Offer&) = delete;
        Offer& operator=(const Offer&) = delete;
    };

private:
    std::unique_ptr<spdlog::formatter> inner_;
};

}  // namespace fennic
