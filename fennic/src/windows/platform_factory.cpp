// Windows backends.
#include "../platform_factory.h"

#include <windows.h>

#include <versionhelpers.h>

#include <cstdlib>

#include <fmt/format.h>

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

bool PlatformFactory::PeriodicFlushSupported()
{
    // Older systems run no flush thread.
    return IsWindows8OrGreater();
}

}  // namespace fennic
