#include "peak_memory.h"

#include <fstream>
#include <string>

namespace farrow_test {

namespace {

size_t StatusFieldKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stoul(line.substr(field.size() + 1));
        }
    }
    return 0;
}

}  // namespace

bool ResetPeakMemory()
{
    // "5" resets the peak resident set size (VmHWM) to the current one.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

size_t PeakMemoryKb()
{
    return StatusFieldKb("VmHWM");
}

size_t ResidentMemoryKb()
{
    return StatusFieldKb("VmRSS");
}

}  // namespace farrow_test
