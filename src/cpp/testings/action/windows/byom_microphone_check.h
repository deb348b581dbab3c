// The dongle's microphone: a wave-in device whose product name carries the
// dongle's product name "Q-Sonic".
#pragma once

#include <QString>

#include "cpp/testings/action/device_check.h"

class ByomMicrophoneCheck : public IDeviceCheck {
public:
    ByomMicrophoneCheck();
    ~ByomMicrophoneCheck() override;

    bool Present() override;
    QString Describe() const override;

private:
    // What the last Present() saw.
    QString seen_;
};
