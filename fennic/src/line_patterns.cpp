/*
 * Builds the spdlog formatters for the start-up line and for every later line, and the message
 * text those lines carry.
 */
#include "line_patterns.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>

#include "thread_name_flag_formatter.h"

namespace fennic {

std::string LinePatterns::LinePattern(const std::string& extra_data)
{
    // The extra data becomes pattern text on purpose: a "%" in it is a flag.
    if (extra_data.empty())
        return fmt::format("%^%H:%M:%S.%e [%L][tid %t-%{}]%v%$", 'N');
    // With extra data "abc" the pattern reads "%^%H:%M:%S.%e [%L][tid %t-%N][abc]%v%$"; without it
    // the bracket pair is left out.
    return fmt::format("%^%H:%M:%S.%e [%L][tid %t-%{}][{}]%v%$", 'N', extra_data);
}

std::unique_ptr<spdlog::formatter> LinePatterns::StartupFormatter()
{
    return std::make_unique<spdlog::pattern_formatter>(kStartup, spdlog::pattern_time_type::local, kEol);
}

std::unique_ptr<spdlog::formatter> LinePatterns::LineFormatter(const std::string& extra_data)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, kEol);
    // The flag is added before set_pattern, which parses the pattern and looks up custom flags at
    // that moment.
    formatter->add_flag<ThreadNameFlagFormatter>('N').set_pattern(LinePattern(extra_data));
    return formatter;
}

void LinePatterns::AppendMessageText(fmt::memory_buffer& out, const char* file, int line, const char* function,
                                     const char* tag, const char* message)
{
    fmt::format_to(fmt::appender(out), "[{}:{}:{}:{}()] {}", tag, file, line, function, message);
}

}  // namespace fennic
