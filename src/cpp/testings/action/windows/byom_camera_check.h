// The dongle's camera: the first camera whose device name (its device
// interface path, "\\?\usb#vid_2b9d&pid_0f52&mi_00#...") carries the dongle's
// USB identity. Only that one is examined; it counts when a camera made from
// it is available.
#pragma once

#include <QString>

#include "cpp/testings/action/device_check.h"

class ByomCameraCheck : public IDeviceCheck {
public:
    static constexpr const char* kIdentity = "vid_2b9d&pid_0f52";

    ByomCameraCheck();
    ~ByomCameraCheck() override;

    bool Present() override;
    QString Describe() const override;

private:
    // What the last Present() saw.
    QString seen_;
};
