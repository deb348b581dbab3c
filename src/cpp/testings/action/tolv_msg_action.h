// Simulates a press of the dongle's key by a message to its key monitor.
#pragma once

#include <QString>

#include <string>

#include "cpp/testings/action/tolv_mqtt_action.h"

class TolvMessageAction : public TolvMqttAction {
    Q_OBJECT
public:
    // "key_short_press" or "key_long_press".
    explicit TolvMessageAction(QString key, QObject* parent = nullptr);
    ~TolvMessageAction() override;

    bool Action() override;

    // {"eventContext":"ShortPress","eventType":"key"} and the like.
    static std::string KeyMessage(const QString& key);

private:
    QString key_;
};
