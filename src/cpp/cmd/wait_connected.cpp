/*
 * Polls is_connected with pauses, counting checks and ending early on success or a stop request.
 */
#include "cpp/cmd/wait_connected.h"

#include <QThread>

ConnectWait WaitConnected(const std::function<bool()>& is_connected, int checks, unsigned long pause_ms,
                          const std::function<bool()>& stop)
{
    ConnectWait wait;
    while (wait.checks < checks) {
        ++wait.checks;
        if (is_connected()) {
            wait.connected = true;
            return wait;
        }
        // With checks 3 there are at most two pauses; checks 0 returns at once with no check made.
        if (wait.checks == checks) {
            break;
        }
        if (stop && stop()) {
            wait.stopped = true;
            return wait;
        }
        QThread::msleep(pause_ms);
    }
    return wait;
}
