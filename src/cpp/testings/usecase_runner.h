// Stress-run worker: on its own thread it repeats a loaded use case's
// actions in order, reports every step, ends at the first failing action or
// after the last repetition, and sends the robot notices of the result.
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include <atomic>

#include "cpp/testings/robot_notifier.h"

class TolvAction;

class UseCaseRunner : public QThread {
    Q_OBJECT
public:
    UseCaseRunner(QList<QSharedPointer<TolvAction>> actions, quint32 total_count, RobotNotifier::Settings notices,
                  QObject* parent = nullptr);
    // Waits for the run to end; request a stop first to make that quick. The
    // thread's event loops are left alone, so the notices still wait for
    // their answers.
    ~UseCaseRunner() override;

    void Start();
    // Honoured where an action waits or retries; from any thread.
    void RequestStop();
    bool StopRequested() const;

signals:
    void sigProcessUpdated(QString pro_str);
    // The run has ended and its notices are done; `reason` as the notice
    // gives it ("无", the action's text, "未知", "手动中止"); for a failed
    // action its name and what lay behind the failure (empty when unknown).
    void sigFinished(bool success, QString reason, QString action, QString cause);

protected:
    void run() override;

private:
    bool runAction(const QSharedPointer<TolvAction>& action);
    void reportResult(bool success, const QString& reason, const QString& action = QString(),
                      const QString& cause = QString());

    const QList<QSharedPointer<TolvAction>> actions_;
    const quint32 total_count_;
    RobotNotifier notifier_;
    std::atomic_bool stop_requested_{false};
    quint32 current_count_ = 0;
};
