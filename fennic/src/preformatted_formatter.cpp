#include "preformatted_formatter.h"

namespace fennic {

namespace {
struct Offered {
    const spdlog::details::log_msg* msg;
    const spdlog::memory_buf_t* line;
};
thread_local Offered t_offered = {nullptr, nullptr};
}  // namespace

PreformattedFormatter::PreformattedFormatter(std::unique_ptr<spdlog::formatter> inner) : inner_(std::move(inner)) {}

void PreformattedFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    // Only the very message that was offered; anything else (the size notice,
    // a message logged by another path) is formatted normally.
    if (t_offered.msg == &msg) {
        dest.append(t_offered.line->data(), t_offered.line->data() + t_offered.line->size());
        return;
    }
    inner_->format(msg, dest);
}

std::unique_ptr<spdlog::formatter> PreformattedFormatter::clone() const
{
    return std::make_unique<PreformattedFormatter>(inner_->clone());
}

PreformattedFormatter::Offer::Offer(const spdlog::details::log_msg& msg, const spdlog::memory_buf_t& line)
{
    t_offered = {&msg, &line};
}

PreformattedFormatter::Offer::~Offer()
{
    t_offered = {nullptr, nullptr};
}

}  // namespace fennic
