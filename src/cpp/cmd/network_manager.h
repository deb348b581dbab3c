// Checks with the system's ping program whether an address answers, in the
// background on the global thread pool; one check per address at a time.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

#include "cpp/cmd/process_manager.h"

class NetworkManager : public QObject {
    Q_OBJECT
public:
    explicit NetworkManager(QObject* parent = nullptr);
    // Has the running pings killed (each by its own run) and waits for the runs.
    ~NetworkManager() override;

    // False when a check of the same address is still running.
    bool Ping(QString ip);

signals:
    // Once per started check, from the pool thread that ran it.
    void sigPingFinished(QString ip, bool is_online);

private:
    void PingProcess(QString ip, QSharedPointer<ProcessManager> entry);
    // Waits up to the run's limit; kills the process on a stop request.
    void WaitOrKill(QProcess& process);

    QList<QSharedPointer<ProcessManager>> processes_;
    QMutex mutex_;
    std::atomic<bool> stopping_{false};
};
