// Controller of the stress-test page: loads a use case (UseCaseXml, turned
// into actions by the ActionRegistry) and runs it with a UseCaseRunner on a
// thread of its own; progress lines and the end of each run reach the page
// as signals.
#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

#include "cpp/testings/action_registry.h"
#include "cpp/testings/robot_notifier.h"

class TolvAction;
class UseCaseRunner;
struct UseCase;

class TolvTestings : public QObject {
    Q_OBJECT
public:
    // How the last run (or a load that failed) ended.
    struct RunResult {
        bool finished = false;
        bool success = false;
        QString reason;
        // The action that failed, and what lay behind it; empty when unknown.
        QString action;
        QString cause;
    };

    explicit TolvTestings(QObject* parent = nullptr);
    // Stops a run in progress and waits for it, notices included.
    ~TolvTestings() override;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE bool isStart();
    Q_INVOKABLE QString getDir();
    // `path` as the page's file dialog gives it: a "file:///" URL.
    Q_INVOKABLE void setUseCasePath(QString path);

    // Loads a use case from a local file path (no URL, any length). False
    // when a name was not recognised, which ends the load as a failed run.
    bool loadUseCaseFile(const QString& local_path);
    RunResult lastResult() const { return last_result_; }
    quint32 totalCount() const { return total_count_; }

signals:
    void sigProcessUpdated(QString pro_str);
    void sigTesttingFinished();

private:
    bool refuseWhileRunning();
    bool loadFile(const QString& file_path);
    bool load(const UseCase& use_case);
    void reportResult(bool success, const QString& reason, const QString& action = QString(),
                      const QString& cause = QString());

    std::atomic_bool running_{false};
    quint32 total_count_ = 3;
    RobotNotifier::Settings notices_;
    ActionRegistry registry_;
    QList<QSharedPointer<TolvAction>> actions_;
    QSharedPointer<UseCaseRunner> runner_;
    RunResult last_result_;
};
