// What a device check of the test actions asks the platform: is the thing
// the dongle provides visible on this PC right now?
#pragma once

#include <QString>

#include <memory>

class IDeviceCheck {
public:
    virtual ~IDeviceCheck() = default;
    virtual bool Present() = 0;
    // After a Present() that said no: what was looked for and what was seen
    // instead, for people. Empty when the check cannot tell.
    virtual QString Describe() const { return QString(); }
};

// Each platform directory defines these (linux/, windows/device_checks.cpp).
std::shared_ptr<IDeviceCheck> MakeCdDriverCheck();
std::shared_ptr<IDeviceCheck> MakeByomMicrophoneCheck();
std::shared_ptr<IDeviceCheck> MakeByomCameraCheck();
std::shared_ptr<IDeviceCheck> MakePcAppCheck();
