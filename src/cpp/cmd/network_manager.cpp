#include "cpp/cmd/network_manager.h"

#include <QFutureInterface>
#include <QThreadPool>

#include "cpp/cmd/ping_command.h"
#include "cpp/common/app_log.h"

namespace {

constexpr int kWaitPerRequestMs = 100;
constexpr int kMaxRunMs = 30000;

}  // namespace

NetworkManager::NetworkManager(QObject* parent) : QObject(parent)
{
    MLOGI("NetworkManager create!");
}

NetworkManager::~NetworkManager()
{
    QList<QSharedPointer<ProcessManager>> processes;
    {
        QMutexLocker lock(&mutex_);
        stopping_ = true;
        processes = processes_;
        for (const auto& entry : processes) {
            // Only the pid is touched: the run's own thread is waiting on it.
            if (entry->process) {
                entry->process->kill();
            }
        }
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
    QFutureInterface<void> run;
    run.reportStarted();
    entry->future = run.future();
    QThreadPool::globalInstance()->start([this, ip, entry, run]() mutable {
        PingProcess(ip, entry);
        run.reportFinished();
    });
    processes_.append(entry);
    return true;
}

void NetworkManager::PingProcess(QString ip, QSharedPointer<ProcessManager> entry)
{
    const PingCommand command = BuildPingCommand(ip, kWaitPerRequestMs);
    auto process = QSharedPointer<QProcess>::create();
    bool stopping = false;
    {
        QMutexLocker lock(&mutex_);
        stopping = stopping_;
        if (!stopping) {
            process->start(command.program, command.arguments, QIODevice::ReadWrite);
            entry->process = process;
        }
    }
    bool online = false;
    if (!stopping) {
        process->waitForFinished(kMaxRunMs);
        {
            QMutexLocker lock(&mutex_);
            // The process object stays with this thread from here on.
            entry->process.clear();
        }
        const QString output = QString::fromLocal8Bit(process->readAllStandardOutput());
        online = output.contains(PingReplyMarker());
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
