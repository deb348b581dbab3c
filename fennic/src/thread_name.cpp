/*
 * Keeps a per-thread copy of a thread's given name for the log lines, and passes the full name to
 * the OS namer.
 */
#include "thread_name.h"

#include <cstring>

#include "platform_factory.h"

namespace fennic {

namespace {
thread_local char t_recorded[ThreadName::kMaxRecorded + 1] = {};
}

void ThreadName::Set(const char* name)
{
    // A null name changes nothing.
    if (!name)
        return;
    std::size_t n = strnlen(name, kMaxRecorded);
    std::memcpy(t_recorded, name, n);
    t_recorded[n] = '\0';
    PlatformFactory::ThreadNamer().SetOsThreadName(name);
}

const char* ThreadName::Current()
{
    return t_recorded;
}

}  // namespace fennic
