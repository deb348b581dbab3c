// What the tests ask of the operating system directly, past the library.
#pragma once

#include <set>
#include <string>

class OsFacts {
public:
    // The id the "%t" flag writes.
    static long ThreadId();
    // The name the operating system keeps for the calling thread.
    static std::string ThreadName();
    static int ProcessId();
    static void SetEnv(const std::string& name, const std::string& value);
    // Whether the library is to start its periodic flush here (Windows 8 and later).
    static bool RunsPeriodicFlush();
    // The library's exported functions, demangled; throws when they cannot be read.
    static std::set<std::string> ExportedFunctions(const std::string& library);
};
