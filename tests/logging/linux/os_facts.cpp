/*
 * Linux answers for the tests, taken straight from the system rather than through the library. The
 * thread id comes from the gettid syscall and the thread name from pthread_getname_np. The process
 * id comes from getpid, and SetEnv always overwrites. The periodic flush is reported as running,
 * and the exported symbols come from the output of nm.
 */
#include "../os_facts.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

long OsFacts::ThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

std::string OsFacts::ThreadName()
{
    // The buffer is zeroed and holds 64 bytes, so if pthread_getname_np fails the result is an
    // empty string.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

int OsFacts::ProcessId()
{
    return static_cast<int>(getpid());
}

void OsFacts::SetEnv(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

bool OsFacts::RunsPeriodicFlush()
{
    return true;
}

std::set<std::string> OsFacts::ExportedFunctions(const std::string& library)
{
    // -D lists dynamic symbols, --defined-only drops the undefined ones, and -C demangles them.
    // The library path is appended unquoted.
    const std::string cmd = "nm -D --defined-only -C " + library;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run nm");
    std::set<std::string> symbols;
    char buf[1024];
    while (fgets(buf, sizeof(buf), pipe)) {
        std::string line(buf);
        // Removes the trailing newline that fgets keeps.
        line.erase(line.find_last_not_of("\n") + 1);
        // "<address> <type> <name>"
        auto first = line.find(' ');
        auto second = line.find(' ', first + 1);
        // Everything after the second space is the name, so a demangled signature that contains
        // spaces stays whole.
        symbols.insert(line.substr(second + 1));
    }
    // A nonzero exit status from nm turns into an exception even after lines were read.
    if (pclose(pipe) != 0)
        throw std::runtime_error("nm failed on " + library);
    return symbols;
}
