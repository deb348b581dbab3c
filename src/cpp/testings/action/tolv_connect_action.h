// Waits until the dongle reports the expected screen-sharing state on its
// key-events topic.
#pragma once

#include <QMutex>
#include <QString>

#include <memory>

#include "cpp/testings/action/tolv_mqtt_action.h"

class TolvConnectAction : public TolvMqttAction {
    Q_OBJECT
public:
    explicit TolvConnectAction(QString state, QObject* parent = nullptr);
    ~TolvConnectAction() override;

    bool Action() override;

    // The sharing state a key-events payload carries, or a null text when it
    // carries none (wrong tag, not JSON, missing or non-text members).
    static QString StateFromEvent(const std::string& payload);

private:
    // Written on the MQTT event-loop thread, read by the runner's thread.
    struct LatestState {
        QMutex mutex;
        QString state;
    };

    QString expected_;
};
