// A device check whose answer the test decides: absent for the first
// `absent_calls` calls, then present (never, when negative); `seen` is what
// it says it saw instead.
#pragma once

#include <QString>

#include <atomic>

#include "cpp/testings/action/device_check.h"

class FakeDeviceCheck : public IDeviceCheck {
public:
    explicit FakeDeviceCheck(int absent_calls, QString seen = QString())
        : absent_calls_(absent_calls), seen_(std::move(seen))
    {}

    bool Present() override
    {
        const int n = calls_++;
        return absent_calls_ >= 0 && n >= absent_calls_;
    }
    QString Describe() const override { return seen_; }
    int calls() const { return calls_; }

private:
    int absent_calls_;
    QString seen_;
    std::atomic<int> calls_{0};
};
