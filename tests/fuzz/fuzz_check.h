// A property a fuzz target asserts: abort, so libFuzzer keeps the input.
#pragma once

#include <cstdlib>

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) {       \
      std::abort();      \
    }                    \
  } while (0)
