// The table of pending completions of a package socket.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/network/socket/safe_response_callback.h"
#include "log_capture.h"

namespace dongle {
namespace {

using farrow_test::LogCapture;

// Builds a response that carries only the given code, so a completion can add that code to its own
// offset and show which registration ran for which call.
std::shared_ptr<ResponsePackage> Response(int32_t code)
{
    auto response = std::make_shared<ResponsePackage>();
    response->SetCode(code);
    return response;
}

// Sequence 3 is pushed twice and the second push replaces the first, so only the 200-offset
// completion runs, once, with code 1, giving 201. The second run for 3 and the run for 9 find no
// entry. The null push for 4 leaves nothing behind, as the final count of 0 shows.
TEST(SafeResponseCallbackTest, OneCompletionPerSequence)
{
    SafeResponseCallback callbacks;
    std::vector<int> seen;
    LogCapture log;
    callbacks.PushCallback(3, [&](std::shared_ptr<ResponsePackage> r) { seen.push_back(100 + r->GetCode()); });
    callbacks.PushCallback(3, [&](std::shared_ptr<ResponsePackage> r) { seen.push_back(200 + r->GetCode()); });
    callbacks.PushCallback(4, nullptr);
    callbacks.RunCallback(3, Response(1));
    callbacks.RunCallback(3, Response(2));  // already taken
    callbacks.RunCallback(9, Response(3));  // never registered
    EXPECT_EQ(seen, (std::vector<int>{201}));
    EXPECT_EQ(callbacks.Count(), 0u);
    EXPECT_TRUE(log.Contains("will erase last callback, sequence: 3"));
    EXPECT_TRUE(log.Contains("push null callback"));
    EXPECT_TRUE(log.Contains("call back is null"));
}

// Pushed as 7, 2, 5 but run as 2, 5, 7. Each completion pushes sequence+100 while the round is
// running and returns normally. Those three new entries (102, 105, 107) are not run in the same
// round and are all that remains afterwards.
TEST(SafeResponseCallbackTest, RunAllInSequenceOrderOutsideTheLock)
{
    SafeResponseCallback callbacks;
    std::vector<uint32_t> order;
    for (uint32_t sequence : {7u, 2u, 5u}) {
        callbacks.PushCallback(sequence, [&, sequence](std::shared_ptr<ResponsePackage> r) {
            EXPECT_EQ(r->GetCode(), 2008);
            order.push_back(sequence);
            // A completion may register another; it waits for the next round.
            callbacks.PushCallback(sequence + 100, [](std::shared_ptr<ResponsePackage>) {});
        });
    }
    LogCapture log;
    callbacks.RunAllCallback(Response(2008));
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 5, 7}));
    EXPECT_EQ(callbacks.Count(), 3u);
    EXPECT_TRUE(log.Contains("run all callback end, count: 3"));
}

}  // namespace
}  // namespace dongle
