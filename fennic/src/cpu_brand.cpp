/*
 * Reads the x86 processor brand string from CPUID. Leaf 0x80000000 reports the highest extended
 * leaf, and leaves 0x80000002 to 0x80000004 each fill 16 of the 48 bytes in regs. Those bytes are
 * then read as text up to the first NUL.
 */
#include "cpu_brand.h"

#if defined(__x86_64__) || defined(__i386__)
#  include <cpuid.h>
#endif

#include <cstring>

namespace fennic {

std::string CpuBrand::Read()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int regs[12] = {};
    unsigned int a, b, c, d;
    if (!__get_cpuid(0x80000000, &a, &b, &c, &d) || a < 0x80000004)
        return "";
    for (unsigned int i = 0; i < 3; ++i)
        __get_cpuid(0x80000002 + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
    const char* text = reinterpret_cast<const char*>(regs);
    // strnlen caps the length at 48, so a string without a NUL still stays inside regs.
    return std::string(text, strnlen(text, sizeof(regs)));
#else
    return "";
#endif
}

}  // namespace fennic
