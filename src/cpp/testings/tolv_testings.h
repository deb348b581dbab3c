// Runs a use case: an XML list of test actions repeated a number of times,
// on a thread of its own, with progress lines for the stress-test page and
// optional result notices to a group-chat robot.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>

class TolvAction;

class TolvTestings : public QThread {
    Q_OBJECT
public:
    // Replaces scheme and host of the robot webhook URL, e.g.
    // "http://127.0.0.1:8080", so notices can go to a local server.
    static constexpr const char* kWebhookBaseEnv = "MARLIX_ROBOT_WEBHOOK_BASE";
    static constexpr const char* kWebhookBase = "https://qyapi.weixin.qq.com";

    explicit TolvTestings(QObject* parent = nullptr);
    ~TolvTestings() override;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE bool isStart();
    Q_INVOKABLE QString getDir();
    Q_INVOKABLE void setUseCasePath(QString path);

    // Action names of the use-case file, in document order.
    QStringList ParseXml(const QString& path);
    quint32 totalCount() const { return total_count_; }

signals:
    void sigProcessUpdated(QString pro_str);
    void sigTesttingFinished();

protected:
    void run() override;

private:
    bool runAction(const QSharedPointer<TolvAction>& action);
    void reportResult(bool success, const QString& reason);
    void notifyResult(bool success, const QString& reason);
    void sendImageNotice();
    void postToRobot(const QJsonObject& json);

    std::atomic_bool running_{false};
    std::atomic_bool stop_requested_{false};
    quint32 total_count_ = 3;
    quint32 current_count_ = 0;
    QString robot_key_;
    bool text_notice_ = false;
    bool image_notice_ = false;
    std::map<QString, std::function<QSharedPointer<TolvAction>()>> registry_;
    QList<QSharedPointer<TolvAction>> actions_;
};
