/*
 * Checks the text lines UpdateStepLog makes from an update's reports: one line per completed step,
 * a total when the update succeeds, a failure line followed by a cause line, and clock-stamped
 * lines for dongle events. Each test calls Begin before its first report. The times vary from run
 * to run, so WithoutTimes masks every count before "ms" before lines are compared.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "cpp/pair/update_step_log.h"

namespace {

// Replaces the times so lines can be compared exactly.
QStringList WithoutTimes(const QStringList& lines)
{
    // Any digits followed by "ms" are masked, e.g. "用时：37ms" becomes "用时：Nms".
    QStringList out;
    for (QString line : lines) {
        line.replace(QRegularExpression(QStringLiteral("\\d+ms")), QStringLiteral("Nms"));
        out << line;
    }
    return out;
}

TEST(UpdateStepLog, SuccessfulUpdateShowsEachStepThenTheTotal)
{
    UpdateStepLog log;
    log.Begin();
    QStringList lines;
    // Each progress line names the step before it: 0 gives no line, 30 closes step [0], 70 closes
    // [30], and the success below closes [70] and adds the total.
    for (const int p : {0, 30, 70}) {
        lines << log.OnReport(UpdateStepLog::kProgressCode, QStringLiteral("progess: %1").arg(p), p);
    }
    // Code 0 ends the update, giving two lines, the last step's and the total.
    lines << log.OnReport(0, QStringLiteral("Success"), 100);
    EXPECT_EQ(WithoutTimes(lines), (QStringList{
                                       QStringLiteral("已经执行步骤[0]，用时：Nms"),
                                       QStringLiteral("已经执行步骤[30]，用时：Nms"),
                                       QStringLiteral("已经执行步骤[70]，用时：Nms"),
                                       QStringLiteral("全部步骤执行完成，总用时：Nms"),
                                   }));
}

TEST(UpdateStepLog, FailureNamesItsStepCodeAndMessage)
{
    UpdateStepLog log;
    log.Begin();
    // Progress 0 right after Begin gives no line.
    EXPECT_TRUE(log.OnReport(UpdateStepLog::kProgressCode, QString(), 0).isEmpty());
    // Makes step 30 current, and the failure after it names that step.
    log.OnReport(UpdateStepLog::kProgressCode, QString(), 30);
    EXPECT_EQ(
        WithoutTimes(log.OnReport(1004, QStringLiteral("hid run cmd [x] fail"), 30)),
        QStringList{QStringLiteral("步骤[30]发生错误，用时：Nms，错误代号：1004，错误详情：hid run cmd [x] fail")});
}

// A failure's line is followed by its cause (and what to do, when known); the design's
// lines stay as they are, and progress and success get no such line.
TEST(UpdateStepLog, FailureIsFollowedByItsCause)
{
    // Every case failing at step 40 with code 1004 expects this same first line.
    const QString step_failed =
        QStringLiteral("步骤[40]发生错误，用时：Nms，错误代号：1004，错误详情：hid run cmd [sync] fail");
    struct Case {
        const char* what;
        dongle::Error report;
        int p;
        QString hint;
        QStringList lines;
    };
    // A failure always adds a cause line: message, then ": " and the cause when one is given, then
    // "; " and the hint when it is not empty; only the missing package has a hint here.
    const Case cases[] = {
        {"a refused command",
         dongle::Error(1004, "hid run cmd [sync] fail", "refused by the dongle: response status 2"),
         40,
         QString(),
         {step_failed, QStringLiteral("cause: hid run cmd [sync] fail: refused by the dongle: response status 2")}},
        {"nothing known beyond the message",
         dongle::Error(1004, "hid run cmd [sync] fail"),
         40,
         QString(),
         {step_failed, QStringLiteral("cause: hid run cmd [sync] fail")}},
        {"a missing package",
         dongle::Error(3000, "unzip file [/o/DX41/Android_update.upd] to [/t/x/] fail", "No such file or directory"),
         0,
         QStringLiteral("no package for DX41 in /o"),
         {QStringLiteral(
              "步骤[0]发生错误，用时：Nms，错误代号：3000，错误详情：unzip file [/o/DX41/Android_update.upd] "
              "to [/t/x/] fail"),
          QStringLiteral("cause: unzip file [/o/DX41/Android_update.upd] to [/t/x/] fail: No such file or directory; "
                         "no package for DX41 in /o")}},
        {"progress",
         dongle::Error(UpdateStepLog::kProgressCode, "progess: 40"),
         40,
         QString(),
         {QStringLiteral("已经执行步骤[0]，用时：Nms")}},
        {"success",
         dongle::Error(),
         100,
         QString(),
         {QStringLiteral("已经执行步骤[0]，用时：Nms"), QStringLiteral("全部步骤执行完成，总用时：Nms")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStepLog log;
        log.Begin();
        // This overload takes the whole Error with the progress and a hint, unlike the
        // code-and-message form above.
        EXPECT_EQ(WithoutTimes(log.OnReport(c.report, c.p, c.hint)), c.lines);
    }
    // With no hint, the cause line is just "cause: " followed by the message and cause joined by
    // ": ".
    EXPECT_EQ(UpdateStepLog::CauseLine(dongle::Error(2100, "identity verify fail", "timed out")),
              QStringLiteral("cause: identity verify fail: timed out"));
}

TEST(UpdateStepLog, EventLinesCarryTheClockAndType)
{
    // Each event line starts with the time of day as [hh:mm:ss].
    const QRegularExpression clock(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]"));
    for (const QString& line :
         {UpdateStepLog::Inserted(QStringLiteral("DX40")), UpdateStepLog::Ready(QStringLiteral("DX40")),
          UpdateStepLog::Removed(QStringLiteral("DX40")), UpdateStepLog::ErrorLine(QStringLiteral("connet timeout"))}) {
        EXPECT_TRUE(clock.match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_TRUE(UpdateStepLog::Inserted(QStringLiteral("DX40")).endsWith(QStringLiteral("检测到传屏器插入：DX40")));
    EXPECT_TRUE(UpdateStepLog::ErrorLine(QStringLiteral("x")).endsWith(QStringLiteral("发生错误：x")));
    // Unlike the event lines, Stopped has no clock and ends with a newline.
    EXPECT_EQ(UpdateStepLog::Stopped(), QStringLiteral("升级功能已关闭!\n"));
}

}  // namespace
