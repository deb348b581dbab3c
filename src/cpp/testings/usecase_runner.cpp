/*
 * Runs a loaded use case on the runner's own thread. run() repeats the action list until
 * current_count_ reaches total_count_, and runAction() lends each action the stop flag and
 * forwards its progress lines for the length of that one action. Every ending goes through
 * reportResult, which sends the notices before emitting sigFinished.
 */
#include "cpp/testings/usecase_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "cpp/common/app_log.h"
#include "cpp/testings/action/tolv_action.h"

namespace {

// The stress-test page's texts.
QString Text(const char* source)
{
    // The "TolvTestings" context makes these lines share translations with the page controller's
    // tr() texts.
    return QCoreApplication::translate("TolvTestings", source);
}

}  // namespace

UseCaseRunner::UseCaseRunner(QList<QSharedPointer<TolvAction>> actions, quint32 total_count,
                             RobotNotifier::Settings notices, QObject* parent)
    : QThread(parent), actions_(std::move(actions)), total_count_(total_count), notifier_(std::move(notices))
{
    MLOGI("UseCaseRunner create!");
}

UseCaseRunner::~UseCaseRunner()
{
    // Joining here keeps the thread from using actions_ or notifier_ after they are destroyed.
    wait();
    MLOGI("UseCaseRunner destory!");
}

void UseCaseRunner::Start()
{
    start();
}

void UseCaseRunner::RequestStop()
{
    stop_requested_ = true;
}

bool UseCaseRunner::StopRequested() const
{
    return stop_requested_;
}

void UseCaseRunner::run()
{
    MLOGI("start run");
    // An empty list ends at once as a failed run, before any repetition is counted.
    if (actions_.isEmpty()) {
        emit sigProcessUpdated(Text("请先打开一个有效用例"));
        reportResult(false, Text("无效用例"));
        return;
    }
    current_count_ = 0;
    // The do-while always runs at least one repetition: with total_count_ 0, the first pass counts
    // 1, and 1 < 0 ends the loop.
    do {
        ++current_count_;
        QElapsedTimer timer;
        timer.start();
        for (const QSharedPointer<TolvAction>& action : actions_) {
            if (!runAction(action)) {
                // Only the first failing action is reported; the actions after it in this
                // repetition do not run.
                reportResult(false, action->failureText(), action->name(), action->failureCause());
                return;
            }
        }
        emit sigProcessUpdated(
            Text("执行次数: %1/%2，耗时：%3ms\n").arg(current_count_).arg(total_count_).arg(timer.elapsed()));
    } while (current_count_ < total_count_);
    reportResult(true, Text("无"));
}

bool UseCaseRunner::runAction(const QSharedPointer<TolvAction>& action)
{
    emit sigProcessUpdated(Text("正在执行动作: %1").arg(action->name()));
    action->setStopFlag(&stop_requested_);
    action->clearFailureText();
    // Direct, so the action's lines pass straight to the runner's signal on this thread.
    const QMetaObject::Connection forward = connect(action.data(), &TolvAction::sigProcessUpdated, this,
                                                    &UseCaseRunner::sigProcessUpdated, Qt::DirectConnection);
    bool ok = false;
    // DeInit follows only a successful Init; a failed Init counts as a failed action.
    if (action->Init()) {
        ok = action->Action();
        action->DeInit();
    }
    disconnect(forward);
    // The flag goes with this runner; the action may outlive it.
    action->setStopFlag(nullptr);
    return ok;
}

void UseCaseRunner::reportResult(bool success, const QString& reason, const QString& action, const QString& cause)
{
    const QString why = RobotNotifier::Reason(reason, stop_requested_);
    notifier_.notifyResult(success, why, current_count_, total_count_);
    emit sigFinished(success, why, action, cause);
}
