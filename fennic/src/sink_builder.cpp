/*
 * Turns the configuration into the logger's sinks. The file chain is a SizeLimiter wrapping a
 * FileCleaner wrapping a daily file sink that LogFileGuard watches, so each line is counted before
 * it reaches the file. BuildSinks makes the optional sinks first and the file chain last, then
 * orders and compacts the list.
 */
#include "sink_builder.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/udp_sink.h>

#include "file_cleaner.h"
#include "log_file_guard.h"
#include "platform_factory.h"
#include "size_limiter.h"

namespace fennic {

namespace {
using DailyFileSink = spdlog::sinks::daily_file_sink<std::mutex, spdlog::sinks::daily_filename_format_calculator>;

spdlog::sink_ptr ConsoleSink()
{
    // Writes to stderr, with colours only when the stream is a terminal.
    return std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
}
}  // namespace

std::string SinkBuilder::FileNamePattern(const std::string& dir, const std::string& app, int pid)
{
    // Without a directory the file goes to the working directory, not to "/".
    if (dir.empty())
        return fmt::format("{}-%Y%m%d_%H_%M_%S-{}.log", app, pid);
    // Dir "/var/log/x", app "app" and pid 42 give "/var/log/x/app-%Y%m%d_%H_%M_%S-42.log"; the
    // daily sink fills in the date fields when it opens the file.
    return fmt::format("{}/{}-%Y%m%d_%H_%M_%S-{}.log", dir, app, pid);
}

spdlog::sink_ptr SinkBuilder::CreateFileSink(const Config& config)
{
    const int pid = spdlog::details::os::pid();
    // Rotates at 00:00, appends instead of truncating, sets no limit on the number of files, and
    // runs the guard's handlers around each open.
    auto daily = std::make_shared<DailyFileSink>(FileNamePattern(config.log_dir, config.app_name, pid), 0, 0, false, 0,
                                                 LogFileGuard::Handlers());
    // The cleaner is given the name the daily sink has just opened, so that file is spared.
    auto cleaner = std::make_shared<FileCleaner>(daily, config.log_dir, config.keep_days, daily->filename());
    // Megabytes become bytes in 64 bits, so 10 gives 10485760 and a large int does not overflow.
    const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(config.max_megabytes) * 1048576LL);
    return std::make_shared<SizeLimiter>(cleaner, limit);
}

std::vector<spdlog::sink_ptr> SinkBuilder::BuildSinks(const Config& config)
{
    // The file sink is made last although it comes first: it opens a file
    // and cleans the directory, which a failing sink must not cause first.
    spdlog::sink_ptr console;
    spdlog::sink_ptr ide;
    spdlog::sink_ptr remote;
    if (config.sinks.console)
        console = ConsoleSink();
    if (config.sinks.ide)
        ide = PlatformFactory::CreateDebuggerSink();
    // A remote sink needs a host; the flag alone does nothing.
    if (config.sinks.remote && !config.remote_host.empty()) {
        remote = std::make_shared<spdlog::sinks::udp_sink_mt>(
            spdlog::sinks::udp_sink_config(config.remote_host, config.remote_port));
    }
    spdlog::sink_ptr file;
    if (config.sinks.file)
        file = CreateFileSink(config);
    std::vector<spdlog::sink_ptr> sinks{file, console, ide, remote};
    // Drops the sinks that were not made and keeps the order file, console, ide, remote.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), nullptr), sinks.end());
    if (sinks.empty())
        sinks.push_back(ConsoleSink());
    return sinks;
}

}  // namespace fennic
