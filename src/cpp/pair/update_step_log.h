// The lines the firmware update page shows for dongle events and update
// progress, with their times; the page's controller and the command line
// build them here so both print the same.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class UpdateStepLog {
public:
    static constexpr int kProgressCode = 3200;

    static QString Started();
    static QString Stopped();
    // type: the dongle type's text (DX40, ...); the time is now, local clock.
    static QString Inserted(const QString& type);
    static QString Ready(const QString& type);
    static QString Removed(const QString& type);
    static QString ErrorLine(const QString& message);

    // Starts timing one update (the dongle became ready); the previous step is 0 again.
    void Begin();
    // One report of the update (code 3200 progress p, 0 finished, other a failure with its
    // message); returns the lines to show, possibly none.
    QStringList OnReport(int code, const QString& message, int p);

private:
    static qint64 Now() { return QDateTime::currentMSecsSinceEpoch(); }

    qint64 step_start_ = Now();
    qint64 update_start_ = Now();
    int last_step_ = 0;
};
