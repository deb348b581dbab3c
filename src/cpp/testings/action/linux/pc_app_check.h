// The screen-sender application's main window: a top-level X11 window
// titled "ORVELA". X11 has no counterpart of the other platform's window
// class, so the title alone is matched (the _NET_WM_NAME text, else WM_NAME),
// among the window manager's client list or, without a window manager, the
// root window's children.
#pragma once

#include <QByteArray>

#include "cpp/testings/action/device_check.h"

class PcAppCheck : public IDeviceCheck {
public:
    static constexpr const char* kTitle = "ORVELA";

    // An empty display name means $DISPLAY.
    explicit PcAppCheck(QByteArray display = QByteArray());
    ~PcAppCheck() override;

    bool Present() override;
    QString Describe() const override;

private:
    QByteArray display_;
    // What the last Present() saw.
    QString seen_;
};
