// How the Windows backends turn raw system answers into the logger's texts.
#pragma once

#include <string>

#include "config.h"

namespace fennic {

class WindowsFacts {
public:
    // From the processor architecture number of GetSystemInfo.
    static std::string ArchName(unsigned architecture);
    // "Windows major.minor.build", or "Windows" when the version is unknown.
    static std::string OsText(bool known, unsigned long major, unsigned long minor, unsigned long build);
    // "%APPDATA%\app\log\", or "" without APPDATA.
    static std::string DefaultLogDirectory(const EnvLookup& env, const std::string& app);
};

}  // namespace fennic
