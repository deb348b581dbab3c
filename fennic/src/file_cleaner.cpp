#include "file_cleaner.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace fennic {

namespace fs = std::filesystem;

FileCleaner::FileCleaner(spdlog::sink_ptr sink, const std::string& dir, int keep_days, const std::string& open_file)
    : sink_(std::move(sink))
{
    Clean(dir, keep_days, open_file);
}

int FileCleaner::Clean(const std::string& dir, int keep_days, const std::string& open_file)
{
    // An empty text would mean the current directory, which is not ours.
    if (dir.empty())
        return 0;
    const auto now = fs::file_time_type::clock::now();
    const long long max_age = static_cast<long long>(keep_days) * 86400;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return 0;
    int removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::directory_entry& entry = *it;
        std::error_code e;
        // Symbolic links are not regular here, so nothing outside dir is reached.
        if (entry.symlink_status(e).type() != fs::file_type::regular)
            continue;
        auto mtime = fs::last_write_time(entry.path(), e);
        if (e)
            continue;
        // A time in the future says nothing about age: keep such files.
        if (mtime > now)
            continue;
        long long age = std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
        if (age < max_age)
            continue;
        // Linux unlinks open files too; spare the one being written.
        if (!open_file.empty() && fs::equivalent(entry.path(), open_file, e))
            continue;
        if (fs::remove(entry.path(), e))
            ++removed;
    }
    return removed;
}

void FileCleaner::log(const spdlog::details::log_msg& msg)
{
    sink_->log(msg);
}

void FileCleaner::flush()
{
    sink_->flush();
}

void FileCleaner::set_pattern(const std::string& pattern)
{
    sink_->set_pattern(pattern);
}

void FileCleaner::set_formatter(std::unique_ptr<spdlog::formatter> formatter)
{
    sink_->set_formatter(std::move(formatter));
}

}  // namespace fennic
