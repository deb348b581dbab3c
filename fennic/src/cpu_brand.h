// The processor's brand string from the extended CPUID leaves.
#pragma once

#include <string>

namespace fennic {

class CpuBrand {
public:
    // "" when the processor has no brand leaves (or is not x86).
    static std::string Read();
};

}  // namespace fennic
