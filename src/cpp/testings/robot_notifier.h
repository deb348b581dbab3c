// Tells a group-chat robot how a stress run ended: a text notice and, for a
// failed run, a screenshot. Best effort: nothing here changes the result.
#pragma once

#include <QJsonObject>
#include <QString>

class RobotNotifier {
public:
    // Replaces scheme and host of the robot webhook URL, e.g.
    // "http://127.0.0.1:8080", so notices can go to a local server.
    static constexpr const char* kWebhookBaseEnv = "MARLIX_ROBOT_WEBHOOK_BASE";
    static constexpr const char* kWebhookBase = "https://qyapi.weixin.qq.com";

    // What the use case says about notices.
    struct Settings {
        QString robot_key;
        bool text_notice = false;
        bool image_notice = false;
    };

    explicit RobotNotifier(Settings settings);

    // The reason a run's end is reported with: "手动中止" after a stop
    // request, "未知" when the failing action recorded none (null).
    static QString Reason(const QString& recorded, bool stop_requested);

    // Sends what the settings ask for, unless the run ended before its third
    // repetition. Blocks the calling thread (which needs no event loop of its
    // own) until the requests have been answered or have timed out.
    void notifyResult(bool success, const QString& reason, quint32 current_count, quint32 total_count);

private:
    void sendImageNotice();
    void postToRobot(const QJsonObject& json);

    Settings settings_;
};
