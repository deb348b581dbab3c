// Logs the same 60-byte message through fennic (file sink) and through plain
// spdlog with the same line pattern and a daily file sink, and prints both
// rates and their ratio. Run: bench_fennic_throughput [lines] [rounds]
// Ends with a failure when a round of both takes longer than 20 s per 100000 lines.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/daily_file_sink.h>

#include "fennic/fennic.h"
#include "time_limit.h"

namespace {
const char kMessage[] = "bench message of exactly sixty bytes for the throughput run.";
static_assert(sizeof(kMessage) - 1 == 60, "message must be 60 bytes");

using Clock = std::chrono::steady_clock;

std::string MakeTempDir(const char* tag)
{
    std::string pattern = std::string("/tmp/bench_fennic_") + tag + "_XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

double LinesPerSecond(Clock::duration d, long lines)
{
    return static_cast<double>(lines) / std::chrono::duration<double>(d).count();
}

double RunFennic(long lines)
{
    auto start = Clock::now();
    for (long i = 0; i < lines; ++i)
        fennic::v3::Logi("bench.cpp", 42, "Run", "Marlix", kMessage);
    fennic::v3::Flush();
    return LinesPerSecond(Clock::now() - start, lines);
}

double RunSpdlog(spdlog::logger& logger, long lines)
{
    auto start = Clock::now();
    for (long i = 0; i < lines; ++i)
        logger.info("[{}:{}:{}:{}()] {}", "Marlix", "bench.cpp", 42, "Run", kMessage);
    logger.flush();
    return LinesPerSecond(Clock::now() - start, lines);
}
}  // namespace

int main(int argc, char** argv)
{
    const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    bench::TimeLimit time_limit(
        "bench_fennic_throughput",
        std::chrono::seconds(60 + 20 * std::max(rounds, 1) * (1 + std::max(lines, 0L) / 100000)));
    time_limit.Stage("logging");
    const std::string fennic_dir = MakeTempDir("fennic");
    const std::string spdlog_dir = MakeTempDir("spdlog");

    setenv("FENNIC_SINKS", "file", 1);
    setenv("FENNIC_FILE_DIR", fennic_dir.c_str(), 1);
    fennic::v3::Init("bench");
    fennic::v3::SetCurrentThreadName("main");

    // Not registered, so the library's registry-wide settings leave it alone.
    using DailyFileSink = spdlog::sinks::daily_file_sink<std::mutex, spdlog::sinks::daily_filename_format_calculator>;
    auto sink = std::make_shared<DailyFileSink>(spdlog_dir + "/bench-%Y%m%d_%H_%M_%S.log", 0, 0, false, 0);
    spdlog::logger logger("plain", sink);
    logger.set_formatter(std::make_unique<spdlog::pattern_formatter>("%^%H:%M:%S.%e [%L][tid %t-main]%v%$",
                                                                     spdlog::pattern_time_type::local, "\r\n"));

    double best_fennic = 0, best_spdlog = 0;
    for (int r = 0; r < rounds; ++r) {
        // Alternate the order so neither side always runs on a warmer cache.
        if (r % 2 == 0) {
            best_fennic = std::max(best_fennic, RunFennic(lines));
            best_spdlog = std::max(best_spdlog, RunSpdlog(logger, lines));
        } else {
            best_spdlog = std::max(best_spdlog, RunSpdlog(logger, lines));
            best_fennic = std::max(best_fennic, RunFennic(lines));
        }
    }
    std::printf("lines per round: %ld, rounds: %d (best round counts)\n", lines, rounds);
    std::printf("fennic: %.0f lines/s\n", best_fennic);
    std::printf("spdlog: %.0f lines/s\n", best_spdlog);
    std::printf("ratio fennic/spdlog: %.3f\n", best_fennic / best_spdlog);

    std::error_code ec;
    std::filesystem::remove_all(fennic_dir, ec);
    std::filesystem::remove_all(spdlog_dir, ec);
    return 0;
}
