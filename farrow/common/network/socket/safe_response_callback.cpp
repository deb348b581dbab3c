#include "common/network/socket/safe_response_callback.h"

#include <exception>
#include <utility>

#include "common/farrow_log.h"

namespace dongle {

SafeResponseCallback::~SafeResponseCallback()
{
    FARROW_LOG(Logi, "socket callbacks release");
}

void SafeResponseCallback::PushCallback(uint32_t sequence, Completion completion)
{
    if (!completion) {
        FARROW_LOG(Loge, "push null callback");
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = callbacks_.find(sequence);
    if (it != callbacks_.end()) {
        FARROW_LOG(Loge, "will erase last callback, sequence: {}", sequence);
        it->second = std::move(completion);
        return;
    }
    callbacks_.emplace(sequence, std::move(completion));
}

void SafeResponseCallback::RunCallback(uint32_t sequence, std::shared_ptr<ResponsePackage> response)
{
    Completion completion;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = callbacks_.find(sequence);
        if (it != callbacks_.end()) {
            completion = std::move(it->second);
            callbacks_.erase(it);
        }
    }
    if (!completion) {
        FARROW_LOG(Loge, "call back is null");
        return;
    }
    completion(std::move(response));
}

void SafeResponseCallback::RunAllCallback(const std::shared_ptr<ResponsePackage>& response)
{
    std::map<uint32_t, Completion> taken;
    FARROW_LOG(Logi, "get all callback, wait mutex");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        FARROW_LOG(Logi, "get all callback");
        try {
            taken.swap(callbacks_);
        } catch (const std::exception& e) {
            FARROW_LOG(Loge, "swap AllCallback crash: {}", e.what());
        }
    }
    FARROW_LOG(Logi, "run all callback");
    for (auto& entry : taken) {
        entry.second(response);
    }
    FARROW_LOG(Logi, "run all callback end, count: {}", taken.size());
}

size_t SafeResponseCallback::Count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_.size();
}

}  // namespace dongle
