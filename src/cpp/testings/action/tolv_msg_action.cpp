/*
 * Publishes one key-press message to the key-monitor topic once the broker has accepted the
 * connection. KeyMessage builds the JSON text from the key name. Action sends it through the base
 * class's handler, records a failure carrying the result code when publishing returns non-zero,
 * and otherwise pauses 500 ms before returning true.
 */
#include "cpp/testings/action/tolv_msg_action.h"

#include <QThread>

#include <nlohmann/json.hpp>

#include "cpp/cmd/comm_handler.h"
#include "cpp/common/app_log.h"

namespace {
constexpr const char* kKeyMonitorTopic = "org/tarn_bus/key_monitor";
constexpr int kSettleMs = 500;
}  // namespace

TolvMessageAction::TolvMessageAction(QString key, QObject* parent) : TolvMqttAction(parent), key_(std::move(key))
{
    MLOGI("TolvMessageAction create!");
}

TolvMessageAction::~TolvMessageAction()
{
    MLOGI("TolvMessageAction destory!");
}

std::string TolvMessageAction::KeyMessage(const QString& key)
{
    std::string context;
    // Any other key leaves the context empty, so the message goes out with an empty eventContext
    // instead of being refused.
    if (key == QLatin1String("key_short_press")) {
        context = "ShortPress";
    } else if (key == QLatin1String("key_long_press")) {
        context = "LongPress";
    }
    // Members come out in name order, without spaces.
    const nlohmann::json message = {{"eventType", "key"}, {"eventContext", context}};
    return message.dump();
}

bool TolvMessageAction::Action()
{
    if (!waitForBroker()) {
        return false;
    }
    const std::string text = KeyMessage(key_);
    MLOGI("send mqtt msg: {}", text);
    const int rc = handler()->PublishSignal(kKeyMonitorTopic, text);
    // Only a zero result counts as sent. Any other code is put into the failure cause together
    // with the topic.
    if (rc != 0) {
        return fail(tr("按键消息发送失败"), tr("发布到 %1 的结果码为 %2").arg(QLatin1String(kKeyMonitorTopic)).arg(rc));
    }
    QThread::msleep(kSettleMs);
    return true;
}
