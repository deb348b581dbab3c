// What a device check of the test actions asks the platform: is the thing
// the dongle provides visible on this PC right now?
#pragma once

#include <memory>

class IDeviceCheck {
public:
    virtual ~IDeviceCheck() = default;
    virtual bool Present() = 0;
};

// Each platform directory defines these (linux/device_checks.cpp).
std::shared_ptr<IDeviceCheck> MakeCdDriverCheck();
std::shared_ptr<IDeviceCheck> MakeByomMicrophoneCheck();
std::shared_ptr<IDeviceCheck> MakeByomCameraCheck();
std::shared_ptr<IDeviceCheck> MakePcAppCheck();
