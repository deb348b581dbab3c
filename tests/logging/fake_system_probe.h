// Probe with a fixed executable path; the default directory is the real rule.
#pragma once

#ifdef _WIN32
#  include "windows/windows_system_probe.h"
using PlatformSystemProbe = fennic::WindowsSystemProbe;
#else
#  include "linux/linux_system_probe.h"
using PlatformSystemProbe = fennic::LinuxSystemProbe;
#endif

class FakeSystemProbe : public PlatformSystemProbe {
public:
    explicit FakeSystemProbe(std::string exe) : exe_(std::move(exe)) {}
    std::string ExecutablePath() override { return exe_; }

private:
    std::string exe_;
};
