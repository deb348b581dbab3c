// Patterns of the start-up line and of every later line.
#pragma once

#include <memory>
#include <string>

#include <fmt/format.h>
#include <spdlog/formatter.h>

namespace fennic {

class LinePatterns {
public:
    static constexpr const char* kStartup = "%^%Y-%m-%d %H:%M:%S.%e [pid %P][tid %t] %v%$";
    static constexpr const char* kEol = "\r\n";

    static std::string LinePattern(const std::string& extra_data);
    static std::unique_ptr<spdlog::formatter> StartupFormatter();
    // Line pattern with the "N" flag bound to ThreadNameFlagFormatter.
    static std::unique_ptr<spdlog::formatter> LineFormatter(const std::string& extra_data);
    // "[tag:file:line:function()] message"; the message is never a format string.
    static void AppendMessageText(fmt::memory_buffer& out, const char* file, int line, const char* function,
                                  const char* tag, const char* message);
};

}  // namespace fennic
