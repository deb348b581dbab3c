#include <gtest/gtest.h>

#include <QRegularExpression>

#include "cpp/pair/update_step_log.h"

namespace {

// Replaces the times so lines can be compared exactly.
QStringList WithoutTimes(const QStringList& lines)
{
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
    for (const int p : {0, 30, 70}) {
        lines << log.OnReport(UpdateStepLog::kProgressCode, QStringLiteral("progess: %1").arg(p), p);
    }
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
    EXPECT_TRUE(log.OnReport(UpdateStepLog::kProgressCode, QString(), 0).isEmpty());
    log.OnReport(UpdateStepLog::kProgressCode, QString(), 30);
    EXPECT_EQ(
        WithoutTimes(log.OnReport(1004, QStringLiteral("hid run cmd [x] fail"), 30)),
        QStringList{QStringLiteral("步骤[30]发生错误，用时：Nms，错误代号：1004，错误详情：hid run cmd [x] fail")});
}

TEST(UpdateStepLog, EventLinesCarryTheClockAndType)
{
    const QRegularExpression clock(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]"));
    for (const QString& line :
         {UpdateStepLog::Inserted(QStringLiteral("DX40")), UpdateStepLog::Ready(QStringLiteral("DX40")),
          UpdateStepLog::Removed(QStringLiteral("DX40")), UpdateStepLog::ErrorLine(QStringLiteral("connet timeout"))}) {
        EXPECT_TRUE(clock.match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_TRUE(UpdateStepLog::Inserted(QStringLiteral("DX40")).endsWith(QStringLiteral("检测到传屏器插入：DX40")));
    EXPECT_TRUE(UpdateStepLog::ErrorLine(QStringLiteral("x")).endsWith(QStringLiteral("发生错误：x")));
    EXPECT_EQ(UpdateStepLog::Stopped(), QStringLiteral("升级功能已关闭!\n"));
}

}  // namespace
