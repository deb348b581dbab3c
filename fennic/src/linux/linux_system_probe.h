// Machine facts from uname, /etc/os-release, the password database and CPUID.
#pragma once

#include "../i_system_probe.h"

namespace fennic {

class LinuxSystemProbe : public ISystemProbe {
public:
    SystemFields Collect() override;
    std::string ExecutablePath() override;
    std::string DefaultLogDirectory(const EnvLookup& env, const std::string& app) override;

    static std::string MapArch(const std::string& machine);
    static std::string PrettyName(const std::string& os_release_text);
};

}  // namespace fennic
