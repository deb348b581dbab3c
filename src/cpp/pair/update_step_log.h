// The lines the firmware update page shows for dongle events and update
// progress, with their times; the page's controller and the command line
// build them here so both print the same.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "farrow/error.h"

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
    // The line after a failure line: "cause: " + the failure's message, ": " + what lies
    // below it (error's cause) when known, "; " + what to do (hint) when known.
    static QString CauseLine(const dongle::Error& error, const QString& hint = QString());

    // Starts timing one update (the dongle became ready); the previous step is 0 again.
    void Begin();
    // One report of the update (code 3200 progress p, 0 finished, other a failure with its
    // message); returns the lines to show, possibly none.
    QStringList OnReport(int code, const QString& message, int p);
    // The same, a failure followed by its CauseLine.
    QStringList OnReport(const dongle::Error& report, int p, const QString& hint = QString());

private:
    static qint64 Now() { return QDateTime::currentMSecsSinceEpoch(); }

    qint64 step_start_ = Now();
    qint64 update_start_ = Now();
    int last_step_ = 0;
};
