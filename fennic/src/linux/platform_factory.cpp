// Linux backends.
#include "../platform_factory.h"

#include <cstdlib>

#include "linux_system_probe.h"
#include "linux_thread_namer.h"
#include "syslog_debug_sink.h"

namespace fennic {

IThreadNamer& PlatformFactory::ThreadNamer()
{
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
    setenv(name, value, 1);
}

bool PlatformFactory::PeriodicFlushSupported()
{
    return true;
}

}  // namespace fennic
