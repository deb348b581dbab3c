// What the two broker actions share: a fresh connection to the dongle's
// broker per repetition and the wait until the broker has accepted it.
#pragma once

#include <memory>

#include "cpp/testings/action/tolv_action.h"

class CommHandler;

class TolvMqttAction : public TolvAction {
    Q_OBJECT
public:
    explicit TolvMqttAction(QObject* parent = nullptr);
    ~TolvMqttAction() override;

    bool Init() override;
    void DeInit() override;

protected:
    // False (and the failure recorded, unless stopped) when the broker did
    // not accept the connection in time.
    bool waitForBroker();
    CommHandler* handler() const { return handler_.get(); }

private:
    std::unique_ptr<CommHandler> handler_;
    QString ip_;
    quint16 port_ = 0;
};
