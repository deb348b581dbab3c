// The dongle's camera. Cameras are identified by a text built like the
// device names of the other platform, "usb#vid_xxxx&pid_xxxx#videoN", from
// the USB vendor and product of the video device in sysfs. Only the first
// camera whose text matches is examined; it counts when its device node
// can be opened.
#pragma once

#include <QString>
#include <QStringList>

#include "cpp/testings/action/device_check.h"

class ByomCameraCheck : public IDeviceCheck {
public:
    static constexpr const char* kIdentity = "vid_2b9d&pid_0f52";

    explicit ByomCameraCheck(QString class_dir = QStringLiteral("/sys/class/video4linux"),
                             QString dev_dir = QStringLiteral("/dev"));
    ~ByomCameraCheck() override;

    bool Present() override;
    QString Describe() const override;

    // Identity texts of the video devices in device-number order.
    QStringList CameraIdentities() const;

private:
    QString class_dir_;
    QString dev_dir_;
    // What the last Present() saw.
    QString seen_;
};
