/*
 * Checks both outcomes of TimeLimit: a hung body exits with code 1 and a line naming its stage,
 * and an object destroyed early lets the process go on promptly.
 */
#include "time_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(TimeLimitDeathTest, AHungRunEndsWithALineNamingWhatItWaitedFor)
{
    // The threadsafe style re-executes the test binary for the death test, which matters because
    // TimeLimit starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bench::TimeLimit limit("bench_x", std::chrono::seconds(1));
            limit.Stage("waiting for the peer");
            std::this_thread::sleep_for(std::chrono::minutes(10));
        },
        testing::ExitedWithCode(1), "bench_x: no result within 1 s \\(while waiting for the peer\\)");
}

TEST(TimeLimitTest, ARunThatEndsInTimeIsLeftAlone)
{
    const auto start = std::chrono::steady_clock::now();
    {
        bench::TimeLimit limit("bench_x", std::chrono::hours(1));
    }
    // The watcher leaves as soon as the run is done, not at the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

}  // namespace
