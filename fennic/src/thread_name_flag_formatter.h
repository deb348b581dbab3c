// Pattern flag "N": the thread's name as it was at its first formatted line.
#pragma once

#include <spdlog/pattern_formatter.h>

namespace fennic {

class ThreadNameFlagFormatter : public spdlog::custom_flag_formatter {
public:
    static constexpr std::size_t kMaxShown = 32;

    void format(const spdlog::details::log_msg& msg, const std::tm& tm_time, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override;

    // Display name for a recorded name: "None" when empty or not printable.
    static void DisplayName(const char* recorded, char* out, std::size_t& out_len);
};

}  // namespace fennic
