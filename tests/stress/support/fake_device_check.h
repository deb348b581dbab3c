// A device check whose answer the test decides: absent for the first
// `absent_calls` calls, then present (never, when negative).
#pragma once

#include <atomic>

#include "cpp/testings/action/device_check.h"

class FakeDeviceCheck : public IDeviceCheck {
public:
    explicit FakeDeviceCheck(int absent_calls) : absent_calls_(absent_calls) {}

    bool Present() override
    {
        const int n = calls_++;
        return absent_calls_ >= 0 && n >= absent_calls_;
    }
    int calls() const { return calls_; }

private:
    int absent_calls_;
    std::atomic<int> calls_{0};
};
