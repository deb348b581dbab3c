/*
 * Formats the update page's log lines: static helpers stamp dongle events with the local clock,
 * while an instance times one update's steps. Begin resets both clocks; each OnReport measures
 * from the current step's start and the update's start, returns zero or more lines and keeps the
 * reported step so the next line can name it.
 */
#include "cpp/pair/update_step_log.h"

#include <QCoreApplication>

namespace {

// Every text here shares the "DongleOTA" translation context, so one catalogue covers all of these
// lines.
QString Tr(const char* text)
{
    return QCoreApplication::translate("DongleOTA", text);
}

QString Clock()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss"));
}

}  // namespace

QString UpdateStepLog::Started()
{
    return Tr("升级功能已开启，等待传屏器插入...");
}

QString UpdateStepLog::Stopped()
{
    return Tr("升级功能已关闭!\n");
}

QString UpdateStepLog::Inserted(const QString& type)
{
    return Tr("[%1]检测到传屏器插入：%2").arg(Clock(), type);
}

QString UpdateStepLog::Ready(const QString& type)
{
    return Tr("[%1]传屏器已就绪：%2").arg(Clock(), type);
}

QString UpdateStepLog::Removed(const QString& type)
{
    return Tr("[%1]传屏器已拔出：%2").arg(Clock(), type);
}

QString UpdateStepLog::ErrorLine(const QString& message)
{
    return Tr("[%1]发生错误：%2").arg(Clock(), message);
}

QString UpdateStepLog::CauseLine(const dongle::Error& error, const QString& hint)
{
    QString line = Tr("cause: %1").arg(QString::fromStdString(error.GetMessage()));
    // Example: message "write failed", cause "timeout" and hint "replug" give "cause: write
    // failed: timeout; replug"; an empty cause or hint drops its part.
    if (!error.GetCause().empty()) {
        line += QStringLiteral(": ") + QString::fromStdString(error.GetCause());
    }
    if (!hint.isEmpty()) {
        line += QStringLiteral("; ") + hint;
    }
    return line;
}

void UpdateStepLog::Begin()
{
    step_start_ = update_start_ = Now();
    // The first step of this update follows none: not the last one of an earlier update.
    last_step_ = 0;
}

QStringList UpdateStepLog::OnReport(int code, const QString& message, int p)
{
    QStringList lines;
    const qint64 now = Now();
    // Progress at step 0 only restarts both clocks; later progress closes the previous step.
    // Example: Begin at 1000 ms, progress 20 at 1500 gives a line for step 0 taking 500 ms;
    // finishing at 2300 gives step 20 taking 800 ms and a total of 1300 ms.
    if (code == kProgressCode) {
        if (p == 0) {
            step_start_ = update_start_ = now;
        } else {
            lines << Tr("已经执行步骤[%1]，用时：%2ms").arg(last_step_).arg(now - step_start_);
            step_start_ = now;
        }
    } else if (code == 0) {
        lines << Tr("已经执行步骤[%1]，用时：%2ms").arg(last_step_).arg(now - step_start_);
        step_start_ = now;
        lines << Tr("全部步骤执行完成，总用时：%1ms").arg(now - update_start_);
    } else {
        // A failure line names the reported step p itself, not last_step_, with the time since the
        // current step began.
        lines << Tr("步骤[%1]发生错误，用时：%2ms，错误代号：%3，错误详情：%4")
                     .arg(p)
                     .arg(now - step_start_)
                     .arg(code)
                     .arg(message);
        step_start_ = now;
    }
    last_step_ = p;
    return lines;
}

QStringList UpdateStepLog::OnReport(const dongle::Error& report, int p, const QString& hint)
{
    QStringList lines = OnReport(report.GetCode(), QString::fromStdString(report.GetMessage()), p);
    if (report.GetCode() != 0 && report.GetCode() != kProgressCode) {
        lines << CauseLine(report, hint);
    }
    return lines;
}
