// Choice and order of sinks, and a line through a real UDP socket.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/udp_sink.h>

#include "line_patterns.h"
#include "os_facts.h"
#include "sink_builder.h"
#include "size_limiter.h"
#include "temp_dir.h"
#include "udp_receiver.h"

#ifdef _WIN32
#  include "windows/debugger_output_sink.h"
using DebuggerSink = fennic::DebuggerOutputSink;
#else
#  include "linux/syslog_debug_sink.h"
using DebuggerSink = fennic::SyslogDebugSink;
#endif

using fennic::Config;
using fennic::SinkBuilder;

using testsupport::TempDir;

namespace {
// Classifies a sink by its dynamic type: a SizeLimiter counts as the file sink, and
// stderr_color_sink_mt counts as console. The debugger sink type depends on the platform, and
// anything else is "other".
std::string Kind(const spdlog::sink_ptr& sink)
{
    if (std::dynamic_pointer_cast<fennic::SizeLimiter>(sink))
        return "file";
    if (std::dynamic_pointer_cast<spdlog::sinks::stderr_color_sink_mt>(sink))
        return "console";
    if (std::dynamic_pointer_cast<spdlog::sinks::udp_sink_mt>(sink))
        return "remote";
    if (std::dynamic_pointer_cast<DebuggerSink>(sink))
        return "ide";
    return "other";
}
}  // namespace

TEST(FennicSinkBuilder, ChoiceAndOrder)
{
    struct Case {
        const char* keywords;
        const char* host;
        std::vector<std::string> kinds;
    };
    // Empty keywords give the file sink alone, and "remote" with an empty host falls back to
    // console. With a host set, sinks come out as file, console, ide, remote whatever the keyword
    // order, and keywords may be separated by commas or spaces.
    const Case cases[] = {
        {"", "", {"file"}},
        {"console", "", {"console"}},
        {"remote", "", {"console"}},
        {"remote,file", "127.0.0.1", {"file", "remote"}},
        {"remote ide console file", "127.0.0.1", {"file", "console", "ide", "remote"}},
        {"console,remote", "127.0.0.1", {"console", "remote"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Config config;
        config.app_name = "t";
        config.sinks = Config::ParseSinks(c.keywords);
        config.log_dir = dir.Path();
        config.remote_host = c.host;
        // Port 9 is never contacted here; building the sinks is all that is checked.
        config.remote_port = 9;
        std::vector<std::string> kinds;
        for (auto& s : SinkBuilder::BuildSinks(config))
            kinds.push_back(Kind(s));
        EXPECT_EQ(kinds, c.kinds) << c.keywords;
    }
}

TEST(FennicSinkBuilder, RemoteHostMustBeNumeric)
{
    Config config;
    config.sinks = Config::ParseSinks("remote");
    config.remote_host = "nowhere.invalid";
    // The host name is not resolved: a non-numeric address makes BuildSinks throw spdlog_ex.
    EXPECT_THROW(SinkBuilder::BuildSinks(config), spdlog::spdlog_ex);
}

TEST(FennicSinkBuilder, FileNamedAfterAppTimeAndPid)
{
    TempDir dir;
    Config config;
    config.app_name = "Marlix";
    // This nested directory does not exist beforehand; the directory listing below expects
    // BuildSinks to have created it with exactly one file.
    config.log_dir = dir.Path() + "/deep/er";
    config.sinks = Config::ParseSinks("file");
    auto sinks = SinkBuilder::BuildSinks(config);
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(config.log_dir))
        names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        names[0], std::regex("Marlix-\\d{8}_\\d\\d_\\d\\d_\\d\\d-" + std::to_string(OsFacts::ProcessId()) + "\\.log")))
        << names[0];
}

TEST(FennicSinkBuilder, LineArrivesOverUdp)
{
    UdpReceiver receiver;
    Config config;
    config.sinks = Config::ParseSinks("remote");
    config.remote_host = "127.0.0.1";
    config.remote_port = receiver.Port();
    // With only "remote" configured, the first sink is the UDP sink.
    auto logger = std::make_shared<spdlog::logger>("fennic", SinkBuilder::BuildSinks(config).front());
    logger->set_formatter(fennic::LinePatterns::LineFormatter(""));
    logger->info("over the wire");
    // The datagram must already be queued when info returns, since Drain does not wait.
    auto got = receiver.Drain();
    ASSERT_EQ(got.size(), 1u);
    // An empty extra string adds no bracket, and the plain payload has no tag bracket, so the text
    // follows the thread bracket directly.
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[I\]\[tid \d+-\S+\]over the wire\r\n)")))
        << got[0];
}

// Links, pipes and unprivileged symlink creation are Linux's.
#ifndef _WIN32
namespace {

// The names the file sink may pick for its first file from now on: one per second.
std::vector<std::string> NamesFromNow(const std::string& dir, const std::string& app, int seconds)
{
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    // The names run from two seconds before now to seconds - 1 after, so 20 gives 22 names. This
    // covers the clock ticking between this call and the sink picking its name.
    for (int i = -2; i < seconds; ++i) {
        const std::time_t at = now + i;
        std::tm local{};
        localtime_r(&at, &local);
        char name[64];
        std::strftime(name, sizeof(name), "%Y%m%d_%H_%M_%S", &local);
        // Each name uses the same pattern as the file sink: app-YYYYMMDD_HH_MM_SS-pid.log.
        names.push_back(dir + "/" + app + "-" + name + "-" + std::to_string(getpid()) + ".log");
    }
    return names;
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// A log file name that is taken by anything but a regular file (a link to a file outside
// the directory or to nothing, a folder, a pipe) makes the file sink fail, naming it:
// nothing is written through it, and no open waits on the pipe.
TEST(FennicSinkBuilder, LogFileThatIsNoRegularFileIsRefused)
{
    struct Case {
        const char* what;
        std::function<bool(const std::string& name, const std::string& outside)> plant;
        const char* kind;
    };
    const Case cases[] = {
        {"link to a file outside",
         [](const std::string& name, const std::string& outside) {
             return ::symlink((outside + "/target").c_str(), name.c_str()) == 0;
         },
         "a symbolic link"},
        {"link to nothing",
         [](const std::string& name, const std::string& outside) {
             return ::symlink((outside + "/none").c_str(), name.c_str()) == 0;
         },
         "a symbolic link"},
        {"folder", [](const std::string& name, const std::string&) { return ::mkdir(name.c_str(), 0700) == 0; },
         "a folder"},
        {"named pipe", [](const std::string& name, const std::string&) { return ::mkfifo(name.c_str(), 0600) == 0; },
         "a named pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir outside;
        // The target's text is compared afterwards to show that nothing was written through the
        // link.
        std::ofstream(outside.Path() + "/target") << "untouched";
        const std::vector<std::string> names = NamesFromNow(dir.Path(), "t", 20);
        for (const std::string& name : names) {
            // Every candidate name is planted, so whichever second the sink uses, its name is
            // already taken.
            ASSERT_TRUE(c.plant(name, outside.Path())) << name;
        }
        // Should an open wait on a pipe, its other end opens after a while.
        std::atomic_bool done{false};
        std::atomic_bool waited{false};
        std::thread watchdog([&] {
            // The watchdog sleeps up to 1000 times 20 ms, that is 20 s, and stops early once done
            // is set. Only after that does it open each name without blocking, which would release
            // a writer stuck opening the pipe. A successful open of a name that is not a regular
            // file sets waited.
            for (int i = 0; i < 1000 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            while (!done) {
                for (const std::string& name : names) {
                    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
                    if (fd >= 0 && !std::filesystem::is_regular_file(name)) {
                        waited = true;
                    }
                    if (fd >= 0) {
                        ::close(fd);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        Config config;
        config.app_name = "t";
        config.log_dir = dir.Path();
        config.sinks = Config::ParseSinks("file");
        std::string refused;
        try {
            auto sinks = SinkBuilder::BuildSinks(config);
            auto logger = std::make_shared<spdlog::logger>("guard", sinks.begin(), sinks.end());
            logger->info("a line that must not leave the log directory");
            logger->flush();
        } catch (const spdlog::spdlog_ex& e) {
            // refused stays empty when nothing throws, and the check for the refusal text then
            // fails.
            refused = e.what();
        }
        // done must be set before join, or the watchdog's loop never ends.
        done = true;
        watchdog.join();
        EXPECT_FALSE(waited) << "the open waited on the pipe";
        EXPECT_NE(refused.find(std::string(" is ") + c.kind + ", not a regular file"), std::string::npos) << refused;
        EXPECT_EQ(Contents(outside.Path() + "/target"), "untouched");
        // For the dangling link, the file it points to must not have been created.
        EXPECT_FALSE(std::filesystem::exists(outside.Path() + "/none"));
    }
}
#endif
