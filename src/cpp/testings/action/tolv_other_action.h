// The actions that need neither the fixture nor the broker: waiting, the
// device checks of the PC side, and the USB network ping.
#pragma once

#include <memory>

#include "cpp/testings/action/device_check.h"
#include "cpp/testings/action/tolv_action.h"

class TolvSleepAction : public TolvAction {
    Q_OBJECT
public:
    explicit TolvSleepAction(int seconds, QObject* parent = nullptr);
    ~TolvSleepAction() override;

    bool Action() override;

private:
    int seconds_;
};

class TolvSimpleAction : public TolvAction {
    Q_OBJECT
public:
    enum Identity { CdDriver = 0, ByomMicrophone = 1, ByomCamera = 2, PcAPP = 3 };
    Q_ENUM(Identity)

    // Without a check the platform's own one for the identity is used.
    explicit TolvSimpleAction(Identity identity, std::shared_ptr<IDeviceCheck> check = nullptr,
                              QObject* parent = nullptr);
    ~TolvSimpleAction() override;

    bool Action() override;

    static QString FailureTextFor(Identity identity);
    // What to do when the identity's device is not seen.
    static QString AdviceFor(Identity identity);

private:
    Identity identity_;
    std::shared_ptr<IDeviceCheck> check_;
};

class TolvPingAction : public TolvAction {
    Q_OBJECT
public:
    explicit TolvPingAction(QObject* parent = nullptr);
    ~TolvPingAction() override;

    bool Action() override;
};
