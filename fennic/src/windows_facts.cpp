/*
 * Pure formatting for the Windows backends, with no system calls; each function has a fixed answer
 * for input it cannot use.
 */
#include "windows_facts.h"

#include <fmt/format.h>

namespace fennic {

std::string WindowsFacts::ArchName(unsigned architecture)
{
    switch (architecture) {
        case 0: return "x86";
        case 5: return "arm";
        case 6: return "ia64";
        case 9: return "x64";
        case 12: return "arm64";
        default: return "unknown";
    }
}

std::string WindowsFacts::OsText(bool known, unsigned long major, unsigned long minor, unsigned long build)
{
    if (!known)
        return "Windows";
    // For example, 10, 0 and 19045 give "Windows 10.0.19045".
    return fmt::format("Windows {}.{}.{}", major, minor, build);
}

std::string WindowsFacts::DefaultLogDirectory(const EnvLookup& env, const std::string& app)
{
    const char* appdata = env("APPDATA");
    // An unset or empty APPDATA gives ""; APPDATA C:\Data with app "x" gives C:\Data\x\log\.
    if (!appdata || !*appdata)
        return "";
    return fmt::format("{}\\{}\\log\\", appdata, app);
}

}  // namespace fennic
