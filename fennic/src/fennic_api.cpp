// The exported functions; fennic.map lists them.
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "config.h"
#include "fennic/fennic.h"
#include "line_patterns.h"
#include "logger_holder.h"
#include "platform_factory.h"
#include "thread_name.h"

namespace fennic {
namespace v3 {

namespace {
void LogWithSource(spdlog::level::level_enum level, const char* file, int line, const char* function, const char* tag,
                   const char* message)
{
    // Without a logger, the call is silently dropped.
    spdlog::logger* logger = LoggerHolder::Get();
    if (!logger)
        return;
    // Built before the level test: the message is never a format string.
    fmt::memory_buffer text;
    // File, line, function and tag are joined with the message into one line here, so spdlog
    // receives finished text.
    LinePatterns::AppendMessageText(text, file, line, function, tag, message);
    logger->log(level, spdlog::string_view_t(text.data(), text.size()));
}
}  // namespace

void Init(const char* app)
{
    // A null or empty app name leaves the environment untouched.
    if (app && *app) {
        const char* existing = std::getenv("app_name");
        // An app_name the user has already set wins; Config::ReadAppName reads it after
        // FENNIC_APP_NAME.
        if (!existing || !*existing)
            PlatformFactory::PutEnv("app_name", app);
    }
    // Called only after app_name is put into the environment.
    LoggerHolder::Get();
}

void Log(Level level, const char* message)
{
    if (spdlog::logger* logger = LoggerHolder::Get())
        logger->log(static_cast<spdlog::level::level_enum>(level), spdlog::string_view_t(message));
}

void Logt(const char* file, int line, const char* function, const char* tag, const char* message)
{
    LogWithSource(spdlog::level::trace, file, line, function, tag, message);
}

void Logd(const char* file, int line, const char* function, const char* tag, const char* message)
{
    LogWithSource(spdlog::level::debug, file, line, function, tag, message);
}

void Logi(const char* file, int line, const char* function, const char* tag, const char* message)
{
    LogWithSource(spdlog::level::info, file, line, function, tag, message);
}

void Logw(const char* file, int line, const char* function, const char* tag, const char* message)
{
    LogWithSource(spdlog::level::warn, file, line, function, tag, message);
}

void Loge(const char* file, int line, const char* function, const char* tag, const char* message)
{
    LogWithSource(spdlog::level::err, file, line, function, tag, message);
}

// Critical calls are written at Error, like Loge.
void Logc(const char* file, int line, const char* function, const char* tag, const char* message)
{
    LogWithSource(spdlog::level::err, file, line, function, tag, message);
}

void SetLevel(Level level)
{
    // Without a logger, SetLevel does nothing.
    if (spdlog::logger* logger = LoggerHolder::Get())
        logger->set_level(static_cast<spdlog::level::level_enum>(level));
}

void Flush()
{
    if (spdlog::logger* logger = LoggerHolder::Get())
        logger->flush();
}

const char* GetLogFileDirectory()
{
    // Computed once, on the first call, by the same rules Config::Read uses; later changes to the
    // environment are not seen, which keeps the returned pointer valid.
    static const std::string dir = [] {
        EnvLookup env = Config::ProcessEnvironment();
        ISystemProbe& probe = PlatformFactory::SystemProbe();
        return Config::ReadLogDirectory(env, probe, Config::ReadAppName(env, probe));
    }();
    return dir.c_str();
}

void SetCurrentThreadName(const char* name)
{
    ThreadName::Set(name);
}

}  // namespace v3
}  // namespace fennic
