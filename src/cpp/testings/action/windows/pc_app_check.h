// The screen-sender application's main window: a top-level window of the
// class "Qt5QWindowIcon" titled "ORVELA".
#pragma once

#include <QString>

#include "cpp/testings/action/device_check.h"

class PcAppCheck : public IDeviceCheck {
public:
    static constexpr const char* kClass = "Qt5QWindowIcon";
    static constexpr const char* kTitle = "ORVELA";

    PcAppCheck();
    ~PcAppCheck() override;

    bool Present() override;
    QString Describe() const override;

private:
    // What the last Present() saw.
    QString seen_;
};
