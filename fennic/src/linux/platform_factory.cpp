// Linux backends.
#include "../platform_factory.h"

#include <chrono>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "linux_system_probe.h"
#include "linux_thread_namer.h"
#include "syslog_debug_sink.h"

namespace fennic {

IThreadNamer& PlatformFactory::ThreadNamer()
{
    // A function-local static is built on the first call, safely across threads, and is the same
    // object for every caller.
    static LinuxThreadNamer namer;
    return namer;
}

ISystemProbe& PlatformFactory::SystemProbe()
{
    static LinuxSystemProbe probe;
    return probe;
}

spdlog::sink_ptr PlatformFactory::CreateDebuggerSink()
{
    return std::make_shared<SyslogDebugSink>();
}

void PlatformFactory::PutEnv(const char* name, const char* value)
{
    // The final 1 replaces any existing value.
    setenv(name, value, 1);
}

void PlatformFactory::StartPeriodicFlush()
{
    // spdlog's registry starts its own background thread that flushes every registered logger.
    spdlog::flush_every(std::chrono::seconds(2));
}

}  // namespace fennic
