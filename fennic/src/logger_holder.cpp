#include "logger_holder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "line_patterns.h"
#include "platform_factory.h"
#include "sink_builder.h"
#include "system_info.h"

namespace fennic {

namespace {
std::mutex g_create_mutex;
// Owns the logger until the library is unloaded; g_fast is the lock-free view of it.
std::shared_ptr<spdlog::logger> g_logger;
std::atomic<spdlog::logger*> g_fast{nullptr};
// After a failed creation, calls before this time do not try again: every
// attempt reports on stderr and may touch the log directory.
constexpr std::chrono::seconds kRetryPause{3};
std::chrono::steady_clock::time_point g_next_attempt{};
}  // namespace

std::shared_ptr<spdlog::logger> LoggerHolder::Create(const Config& config)
{
    auto logger = std::make_shared<spdlog::logger>("fennic");
    logger->sinks() = SinkBuilder::BuildSinks(config);
    spdlog::register_logger(logger);
    try {
        PlatformFactory::StartPeriodicFlush();
        spdlog::flush_on(spdlog::level::warn);
        spdlog::set_level(static_cast<spdlog::level::level_enum>(config.level));
        spdlog::set_formatter(LinePatterns::StartupFormatter());
        if (logger->should_log(spdlog::level::info))
            logger->info("fennic({}) initialized, system info: {}", kVersion, SystemInfo::CollectSystemInfo());
        spdlog::set_formatter(LinePatterns::LineFormatter(config.extra_data));
    } catch (...) {
        spdlog::drop("fennic");
        throw;
    }
    return logger;
}

spdlog::logger* LoggerHolder::Get()
{
    spdlog::logger* fast = g_fast.load(std::memory_order_acquire);
    if (fast)
        return fast;
    std::lock_guard<std::mutex> lock(g_create_mutex);
    fast = g_fast.load(std::memory_order_relaxed);
    if (fast)
        return fast;
    const auto now = std::chrono::steady_clock::now();
    if (now < g_next_attempt)
        return nullptr;
    try {
        g_logger = Create(Config::Read(Config::ProcessEnvironment(), PlatformFactory::SystemProbe()));
    } catch (const std::exception& e) {
        // Callers do not expect exceptions from a logging call.
        std::fprintf(stderr, "fennic: creating the logger failed: %s\n", e.what());
        g_next_attempt = now + kRetryPause;
        return nullptr;
    } catch (...) {
        std::fprintf(stderr, "fennic: creating the logger failed\n");
        g_next_attempt = now + kRetryPause;
        return nullptr;
    }
    g_fast.store(g_logger.get(), std::memory_order_release);
    return g_logger.get();
}

}  // namespace fennic
