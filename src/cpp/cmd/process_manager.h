// One reachability check in progress: its address, its background run and
// the ping process once the run has started it.
#pragma once

#include <QFuture>
#include <QProcess>
#include <QSharedPointer>
#include <QString>

struct ProcessManager {
    QString ip;
    QFuture<void> future;
    QSharedPointer<QProcess> process;
};
