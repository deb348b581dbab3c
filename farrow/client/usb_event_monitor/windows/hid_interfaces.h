// The HID device interfaces present now, by the paths their arrival notifications carry.
#pragma once

// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
// clang-format on

#include <string>
#include <vector>

namespace dongle {

struct HidInterface {
    std::string path;
    DEVINST device = 0;
};

// Empty (logged) when the list cannot be read.
std::vector<HidInterface> PresentHidInterfaces();

}  // namespace dongle
