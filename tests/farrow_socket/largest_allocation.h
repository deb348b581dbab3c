// The largest single allocation the process asked for since the last reset, to show
// that a hostile length never turns into a buffer.
#pragma once

#include <cstddef>

namespace farrow_test {

void ResetLargestAllocation();
size_t LargestAllocation();

}  // namespace farrow_test
