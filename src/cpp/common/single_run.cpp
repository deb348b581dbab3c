#include "cpp/common/single_run.h"

#include <QCoreApplication>

#include "cpp/common/app_log.h"

namespace single_run {

bool Begin(std::atomic<bool>& running, const Report& report)
{
    if (running.exchange(true)) {
        MLOGW("Started, please do not repeat the operation...");
        report(QCoreApplication::translate("SingleRun", "Started, please do not repeat the operation..."));
        return false;
    }
    MLOGI("Start");
    return true;
}

void End(std::atomic<bool>& running, const QString& idle_line, const Report& report)
{
    if (running.exchange(false)) {
        MLOGI("Stop");
        report(QCoreApplication::translate("SingleRun", "Stopping, please wait..."));
    } else {
        MLOGW("Stopped, please do not repeat the operation...");
        report(idle_line);
    }
}

}  // namespace single_run
