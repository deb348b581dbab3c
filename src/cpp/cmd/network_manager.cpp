/*
 * Runs one ping per address on the global thread pool and reports each outcome through
 * sigPingFinished from the pool thread. Ping records an entry with a future that the run finishes
 * by hand; the destructor sets stopping_ and waits on those futures, while each run polls
 * stopping_ and kills its own process. A run removes its entry when done, so the same address can
 * be pinged again.
 */
#include "cpp/cmd/network_manager.h"

#include <QElapsedTimer>
#include <QFutureInterface>
#include <QThreadPool>

#include "cpp/cmd/ping_command.h"
#include "cpp/common/app_log.h"

namespace {

constexpr int kWaitPerRequestMs = 100;
constexpr int kMaxRunMs = 30000;
// How often a waiting run looks for a stop request.
constexpr int kStopPollMs = 50;

}  // namespace

NetworkManager::NetworkManager(QObject* parent) : QObject(parent)
{
    MLOGI("NetworkManager create!");
}

NetworkManager::~NetworkManager()
{
    // Waited on without the lock: each run takes mutex_ to remove its entry, so waiting with it
    // held would block forever.
    QList<QSharedPointer<ProcessManager>> processes;
    {
        QMutexLocker lock(&mutex_);
        // Each run kills its own process when it sees this: a QProcess is
        // not to be touched from a thread other than the one waiting on it.
        stopping_ = true;
        processes = processes_;
    }
    for (const auto& entry : processes) {
        entry->future.waitForFinished();
    }
    MLOGI("NetworkManager destory!");
}

bool NetworkManager::Ping(QString ip)
{
    QMutexLocker lock(&mutex_);
    for (const auto& entry : processes_) {
        if (entry->ip == ip) {
            MLOGE("ip: {}, already exists!", ip.toStdString());
            return false;
        }
    }
    MLOGI("start ping {}", ip.toStdString());
    auto entry = QSharedPointer<ProcessManager>::create();
    entry->ip = ip;
    // A hand-driven future: started here, finished by the pool task, so the destructor has
    // something to wait on.
    QFutureInterface<void> run;
    run.reportStarted();
    entry->future = run.future();
    QThreadPool::globalInstance()->start([this, ip, entry, run]() mutable {
        PingProcess(ip, entry);
        run.reportFinished();
    });
    // Ping still holds mutex_, so the task cannot remove this entry before it is added.
    processes_.append(entry);
    return true;
}

void NetworkManager::PingProcess(QString ip, QSharedPointer<ProcessManager> entry)
{
    const PingCommand command = BuildPingCommand(ip, kWaitPerRequestMs);
    auto process = QSharedPointer<QProcess>::create();
    bool stopping = false;
    {
        // Checked under the same lock the destructor takes, so a process is either started before
        // stopping_ is set, where WaitOrKill sees the request, or not at all.
        QMutexLocker lock(&mutex_);
        stopping = stopping_;
        if (!stopping) {
            process->start(command.program, command.arguments, QIODevice::ReadWrite);
            entry->process = process;
        }
    }
    bool online = false;
    if (!stopping) {
        WaitOrKill(*process);
        {
            QMutexLocker lock(&mutex_);
            // The process object stays with this thread from here on.
            entry->process.clear();
        }
        online = PingAnswered(process->readAllStandardOutput());
    }
    emit sigPingFinished(ip, online);
    {
        QMutexLocker lock(&mutex_);
        for (int i = 0; i < processes_.size(); ++i) {
            if (processes_[i]->ip == ip) {
                processes_.removeAt(i);
                break;
            }
        }
    }
    MLOGI("ping {} finished", ip.toStdString());
}

void NetworkManager::WaitOrKill(QProcess& process)
{
    QElapsedTimer timer;
    timer.start();
    while (!process.waitForFinished(kStopPollMs)) {
        // A process that failed to start is not running, so the wait ends at once.
        if (process.state() == QProcess::NotRunning) {
            return;
        }
        if (stopping_) {
            process.kill();
            process.waitForFinished(kMaxRunMs);
            return;
        }
        if (timer.elapsed() >= kMaxRunMs) {
            return;
        }
    }
}
