// Picks the operating-system backends; defined once per OS directory.
#pragma once

#include <spdlog/sinks/sink.h>

#include "i_system_probe.h"
#include "i_thread_namer.h"

namespace fennic {

class PlatformFactory {
public:
    static IThreadNamer& ThreadNamer();
    static ISystemProbe& SystemProbe();
    // Sink behind the "ide" keyword.
    static spdlog::sink_ptr CreateDebuggerSink();
    // Puts "name=value" into the process environment.
    static void PutEnv(const char* name, const char* value);
    // Flushes every logger of the registry every two seconds, where the system allows.
    static void StartPeriodicFlush();
};

}  // namespace fennic
