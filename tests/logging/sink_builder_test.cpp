// Choice and order of sinks, and a line through a real UDP socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/udp_sink.h>

#include "line_patterns.h"
#include "linux/syslog_debug_sink.h"
#include "sink_builder.h"
#include "size_limiter.h"
#include "temp_dir.h"
#include "udp_receiver.h"

using fennic::Config;
using fennic::SinkBuilder;

using testsupport::TempDir;

namespace {
std::string Kind(const spdlog::sink_ptr& sink)
{
    if (std::dynamic_pointer_cast<fennic::SizeLimiter>(sink))
        return "file";
    if (std::dynamic_pointer_cast<spdlog::sinks::stderr_color_sink_mt>(sink))
        return "console";
    if (std::dynamic_pointer_cast<spdlog::sinks::udp_sink_mt>(sink))
        return "remote";
    if (std::dynamic_pointer_cast<fennic::SyslogDebugSink>(sink))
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
    EXPECT_THROW(SinkBuilder::BuildSinks(config), spdlog::spdlog_ex);
}

TEST(FennicSinkBuilder, FileNamedAfterAppTimeAndPid)
{
    TempDir dir;
    Config config;
    config.app_name = "Marlix";
    config.log_dir = dir.Path() + "/deep/er";
    config.sinks = Config::ParseSinks("file");
    auto sinks = SinkBuilder::BuildSinks(config);
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(config.log_dir))
        names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        names[0], std::regex("Marlix-\\d{8}_\\d\\d_\\d\\d_\\d\\d-" + std::to_string(getpid()) + "\\.log")))
        << names[0];
}

TEST(FennicSinkBuilder, LineArrivesOverUdp)
{
    UdpReceiver receiver;
    Config config;
    config.sinks = Config::ParseSinks("remote");
    config.remote_host = "127.0.0.1";
    config.remote_port = receiver.Port();
    auto logger = std::make_shared<spdlog::logger>("fennic", SinkBuilder::BuildSinks(config).front());
    logger->set_formatter(fennic::LinePatterns::LineFormatter(""));
    logger->info("over the wire");
    auto got = receiver.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[I\]\[tid \d+-\S+\]over the wire\r\n)")))
        << got[0];
}
