/*
 * Start and stop handling of the flag kept by each one-job-at-a-time controller; every attempt is
 * logged and answered with the caller's translated line.
 */
#include "cpp/common/single_run.h"

#include "cpp/common/app_log.h"

namespace single_run {

bool Begin(std::atomic<bool>& running, const QString& repeated_line, const Report& report)
{
    // exchange sets the flag and returns its old value in one step, so of two starts racing each
    // other only one gets true.
    if (running.exchange(true)) {
        MLOGW("Started, please do not repeat the operation...");
        report(repeated_line);
        return false;
    }
    MLOGI("Start");
    return true;
}

void End(std::atomic<bool>& running, const QString& stopping_line, const QString& idle_line, const Report& report)
{
    if (running.exchange(false)) {
        MLOGI("Stop");
        report(stopping_line);
    } else {
        MLOGW("Stopped, please do not repeat the operation...");
        report(idle_line);
    }
}

}  // namespace single_run
