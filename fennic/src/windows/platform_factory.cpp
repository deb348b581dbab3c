// Windows backends.
#include "../platform_factory.h"

#include <windows.h>

#include <versionhelpers.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "debugger_output_sink.h"
#include "windows_system_probe.h"
#include "windows_thread_namer.h"

namespace fennic {

IThreadNamer& PlatformFactory::ThreadNamer()
{
    static WindowsThreadNamer namer;
    return namer;
}

ISystemProbe& PlatformFactory::SystemProbe()
{
    static WindowsSystemProbe probe;
    return probe;
}

spdlog::sink_ptr PlatformFactory::CreateDebuggerSink()
{
    return std::make_shared<DebuggerOutputSink>();
}

void PlatformFactory::PutEnv(const char* name, const char* value)
{
    // The C runtime keeps its own copy of the text.
    _putenv(fmt::format("{}={}", name, value).c_str());
}

namespace {
// The registry's own flush thread would be joined when its library is
// unloaded at process exit, after Windows has already ended the thread,
// and the exit would hang. A pool timer needs no join.
class PeriodicFlushTimer {
public:
    void Start()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!timer_)
            CreateTimerQueueTimer(&timer_, nullptr, &PeriodicFlushTimer::Tick, nullptr, 2000, 2000, WT_EXECUTEDEFAULT);
    }
    ~PeriodicFlushTimer()
    {
        // Not waiting: at process exit the pool's threads are gone already.
        if (timer_)
            DeleteTimerQueueTimer(nullptr, timer_, nullptr);
    }

private:
    static void CALLBACK Tick(void*, BOOLEAN)
    {
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    }
    std::mutex mutex_;
    HANDLE timer_ = nullptr;
};
PeriodicFlushTimer g_flush_timer;
}  // namespace

void PlatformFactory::StartPeriodicFlush()
{
    // Systems before Windows 8 get no periodic flush.
    if (IsWindows8OrGreater())
        g_flush_timer.Start();
}

}  // namespace fennic
