// Probe with a fixed executable path; the default directory is the real rule.
#pragma once

#include "linux/linux_system_probe.h"

class FakeSystemProbe : public fennic::LinuxSystemProbe {
public:
    explicit FakeSystemProbe(std::string exe) : exe_(std::move(exe)) {}
    std::string ExecutablePath() override { return exe_; }

private:
    std::string exe_;
};
