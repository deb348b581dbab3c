// Sink wrapper that removes old log files once, when logging starts.
#pragma once

#include <string>

#include <spdlog/sinks/sink.h>

namespace fennic {

class FileCleaner : public spdlog::sinks::sink {
public:
    // open_file is the file the wrapped sink writes; it is never removed.
    FileCleaner(spdlog::sink_ptr sink, const std::string& dir, int keep_days, const std::string& open_file);

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

    // Removes regular files directly in dir whose age is at least keep_days.
    // Returns the number removed.
    static int Clean(const std::string& dir, int keep_days, const std::string& open_file);

private:
    spdlog::sink_ptr sink_;
};

}  // namespace fennic
