// Pending completions of one package socket, keyed by the sequence number of the
// request they wait for. Completions always run outside the lock, so a completion may
// push or run completions itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/package/response_package.h"

namespace dongle {

class SafeResponseCallback {
public:
    using Completion = std::function<void(std::shared_ptr<ResponsePackage>)>;

    SafeResponseCallback() = default;
    ~SafeResponseCallback();

    SafeResponseCallback(const SafeResponseCallback&) = delete;
    SafeResponseCallback& operator=(const SafeResponseCallback&) = delete;

    // Stray responses (for no pending request) logged in a row before the rest of the
    // run is only counted; the count is logged when the run ends.
    static constexpr uint64_t kLoggedStrays = 5;

    // What arrived so far: responses that completed a request, and stray ones.
    struct Tally {
        uint64_t answered = 0;
        uint64_t strays = 0;
    };

    // Replaces (and logs) a completion still registered for the same sequence.
    void PushCallback(uint32_t sequence, Completion completion);
    // Runs and forgets the completion of one sequence. A stray is logged ("call back is
    // null") for the first kLoggedStrays of a run from the peer; the rest are counted, and
    // the count is logged when an answer ends the run, or the connection ends.
    void RunCallback(uint32_t sequence, std::shared_ptr<ResponsePackage> response);
    // Runs and forgets every completion, in ascending sequence order, with the same response.
    void RunAllCallback(const std::shared_ptr<ResponsePackage>& response);
    size_t Count();
    Tally Received();
    // Since `before`, only strays arrived: a peer that floods instead of answering.
    bool OnlyStraysSince(const Tally& before);

private:
    // Logs how many strays of the current run were not logged, and starts a new run.
    void EndStrayRun();

    std::mutex mutex_;
    std::map<uint32_t, Completion> callbacks_;
    Tally tally_;
    uint64_t stray_run_ = 0;
};

}  // namespace dongle
