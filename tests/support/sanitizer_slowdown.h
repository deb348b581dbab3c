// Limits of timing checks ("within a second"): what a dev build must do within a limit,
// a build with sanitizers is given a few times as long for, since they slow every
// thread down.
#pragma once

#include <chrono>

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 3;
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 6;
#  elif __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr int kSanitizerSlowdown = 3;
#  else
inline constexpr int kSanitizerSlowdown = 1;
#  endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// limit in a dev build, scaled for a sanitizer build.
constexpr std::chrono::milliseconds SlowedLimit(std::chrono::milliseconds limit)
{
    return limit * kSanitizerSlowdown;
}

}  // namespace testsupport
