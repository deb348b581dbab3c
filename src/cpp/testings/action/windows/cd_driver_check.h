// The dongle's configuration drive: a CD-ROM drive among the letters A to L
// whose root holds an entry named "brimconfig".
#pragma once

#include <QString>

#include "cpp/testings/action/device_check.h"

class CdDriverCheck : public IDeviceCheck {
public:
    static constexpr int kMaxDrives = 12;

    CdDriverCheck();
    ~CdDriverCheck() override;

    bool Present() override;
    QString Describe() const override;

private:
    // What the last Present() saw.
    QString seen_;
};
