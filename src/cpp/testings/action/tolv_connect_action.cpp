/*
 * Waits until a key-events MQTT message reports the state given at construction. Action first
 * waits for the broker through the base class. It then subscribes with a callback that parses each
 * payload through StateFromEvent and stores any non-null state in a mutex-guarded LatestState. The
 * runner's thread polls that state every 500 ms, up to 20 times, and stops early on a match or a
 * stop request. On timeout the recorded cause tells whether no usable event arrived or what the
 * last state was.
 */
#include "cpp/testings/action/tolv_connect_action.h"

#include <QThread>

#include <nlohmann/json.hpp>

#include "cpp/cmd/comm_handler.h"
#include "cpp/common/app_log.h"

namespace {
constexpr const char* kKeyEventsTopic = "org/tarn_bus/key_events";
constexpr int kTries = 20;
constexpr int kPauseMs = 500;
}  // namespace

TolvConnectAction::TolvConnectAction(QString state, QObject* parent)
    : TolvMqttAction(parent), expected_(std::move(state))
{
    MLOGI("TolvConnectAction create!");
}

TolvConnectAction::~TolvConnectAction()
{
    MLOGI("TolvConnectAction destory!");
}

QString TolvConnectAction::StateFromEvent(const std::string& payload)
{
    // With allow_exceptions set to false, malformed text becomes a discarded value instead of
    // throwing, and is_object then rejects it.
    const nlohmann::json event = nlohmann::json::parse(payload, nullptr, false);
    if (!event.is_object() || !event.contains("eventTag") || !event.contains("eventContext")
        || !event["eventTag"].is_string() || !event["eventContext"].is_string()) {
        MLOGE("parameter error!");
        return QString();
    }
    const std::string tag = event["eventTag"].get<std::string>();
    // Events with other tags return null without the error log, so the stored state keeps its
    // previous value.
    if (tag != "video" && tag != "pc_app") {
        return QString();
    }
    return QString::fromStdString(event["eventContext"].get<std::string>());
}

bool TolvConnectAction::Action()
{
    if (!waitForBroker()) {
        return false;
    }
    // Shared with the handler, which may still run until DeInit ends the
    // subscription.
    auto latest = std::make_shared<LatestState>();
    handler()->SubscribeSignal(kKeyEventsTopic, [latest](std::string msg) {
        MLOGI("res_msg={}", msg);
        const QString state = StateFromEvent(msg);
        if (!state.isNull()) {
            QMutexLocker lock(&latest->mutex);
            latest->state = state;
        }
    });
    for (int i = 0; i < kTries; ++i) {
        {
            QMutexLocker lock(&latest->mutex);
            // An empty state never matches, so an empty expected text can't succeed. The match is
            // tested before the stop request, so a match already seen wins over a stop.
            if (!latest->state.isEmpty() && latest->state == expected_) {
                return true;
            }
        }
        if (isStopRequested()) {
            return false;
        }
        QThread::msleep(kPauseMs);
    }
    QString last;
    {
        QMutexLocker lock(&latest->mutex);
        last = latest->state;
    }
    // 20 × 500 = 10000 ms is the figure in both failure texts. Time spent in waitForBroker is not
    // counted.
    const int waited_ms = kTries * kPauseMs;
    return fail(tr("读取投屏事件超时"),
                last.isEmpty()
                    ? tr("%1 ms 内没有收到 eventTag 为 video 或 pc_app 的投屏事件").arg(waited_ms)
                    : tr("%1 ms 内投屏状态没有变为 %2，最后的状态是 %3").arg(waited_ms).arg(expected_, last));
}
