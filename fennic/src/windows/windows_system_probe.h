// Machine facts from RtlGetVersion, GetSystemInfo, the name functions, CPUID and
// GlobalMemoryStatusEx.
#pragma once

#include "../i_system_probe.h"

namespace fennic {

class WindowsSystemProbe : public ISystemProbe {
public:
    SystemFields Collect() override;
    std::string ExecutablePath() override;
    std::string DefaultLogDirectory(const EnvLookup& env, const std::string& app) override;
};

}  // namespace fennic
