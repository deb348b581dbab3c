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

    // Replaces (and logs) a completion still registered for the same sequence.
    void PushCallback(uint32_t sequence, Completion completion);
    // Runs and forgets the completion of one sequence; logs when there is none.
    void RunCallback(uint32_t sequence, std::shared_ptr<ResponsePackage> response);
    // Runs and forgets every completion, in ascending sequence order, with the same response.
    void RunAllCallback(const std::shared_ptr<ResponsePackage>& response);
    size_t Count();

private:
    std::mutex mutex_;
    std::map<uint32_t, Completion> callbacks_;
};

}  // namespace dongle
