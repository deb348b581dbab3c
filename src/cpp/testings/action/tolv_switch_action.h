// Moves the dongle to one interface of the switch fixture and confirms it.
#pragma once

#include <QSharedPointer>

#include "cpp/testings/action/tolv_action.h"

class TolvExecutor;

class TolvSwitchAction : public TolvAction {
    Q_OBJECT
public:
    explicit TolvSwitchAction(quint8 iface, QObject* parent = nullptr);
    ~TolvSwitchAction() override;

    bool Init() override;
    void DeInit() override;
    bool Action() override;

private:
    quint8 iface_;
    QSharedPointer<TolvExecutor> executor_;
};
