// The process's resident memory and its peak since the last reset (Linux /proc), to show
// that a hostile length never turns into a buffer.
#pragma once

#include <cstddef>

namespace farrow_test {

// Resets the peak to what is resident now; false when the kernel does not allow it.
bool ResetPeakMemory();
size_t PeakMemoryKb();
size_t ResidentMemoryKb();

}  // namespace farrow_test
