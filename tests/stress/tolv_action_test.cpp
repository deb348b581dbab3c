// Test actions that need no broker: waiting, device checks (with a fake
// check), and switching against the virtual fixture.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>

#include "cpp/device/tolv_executor.h"
#include "cpp/testings/action/tolv_other_action.h"
#include "cpp/testings/action/tolv_switch_action.h"
#include "fake_device_check.h"
#include "off_thread.h"
#include "virtual_fixture.h"

namespace {

// Init, Action, DeInit as the runner calls them, on a thread of their own.
bool runLikeRunner(TolvAction& action, std::atomic_bool* stop)
{
    // The flag is set on this thread before the helper thread starts.
    action.setStopFlag(stop);
    return RunOffThread([&] {
        // A failed Init returns false without calling DeInit. Otherwise DeInit runs and Action's
        // result is returned after it.
        if (!action.Init()) {
            return false;
        }
        const bool ok = action.Action();
        action.DeInit();
        return ok;
    });
}

// Takes the first argument of every emission, in the order they were emitted.
QStringList lines(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy) {
        out << args.at(0).toString();
    }
    return out;
}

}  // namespace

class TolvActionTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function, so a port override set by one switch test never reaches the
    // next one.
    void cleanup() { qunsetenv(TolvExecutor::kPortOverrideEnv); }
    void sleepRunsItsTime();
    void sleepEndsOnStop();
    void simpleRetriesUntilPresent();
    void simpleStopRecordsText_data();
    void simpleStopRecordsText();
    void simpleSaysWhatItSaw();
    void switchConfirmed();
    void switchFailureCause_data();
    void switchFailureCause();
    void switchWithoutPort_data();
    void switchWithoutPort();
};

void TolvActionTest::sleepRunsItsTime()
{
    std::atomic_bool stop{false};
    TolvSleepAction action(1);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(runLikeRunner(action, &stop));
    // A one-unit sleep is checked against 990 ms, not 1000.
    QVERIFY(timer.elapsed() >= 990);
    QVERIFY(action.failureText().isNull());
}

void TolvActionTest::sleepEndsOnStop()
{
    // The stop flag is raised before the run, so a ten-unit sleep must end in under a second.
    std::atomic_bool stop{true};
    TolvSleepAction action(10);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!runLikeRunner(action, &stop));
    QVERIFY(timer.elapsed() < 1000);
    // Ending on stop returns false but records no failure text.
    QVERIFY(action.failureText().isNull());
}

void TolvActionTest::simpleRetriesUntilPresent()
{
    std::atomic_bool stop{false};
    // Calls 0 and 1 report absent and call 2 reports present (2 >= 2), so the action takes three
    // checks.
    auto check = std::make_shared<FakeDeviceCheck>(2);
    TolvSimpleAction action(TolvSimpleAction::ByomCamera, check);
    QVERIFY(runLikeRunner(action, &stop));
    QCOMPARE(check->calls(), 3);
}

void TolvActionTest::simpleStopRecordsText_data()
{
    // The identity is stored as an int and cast back to TolvSimpleAction::Identity in the test.
    QTest::addColumn<int>("identity");
    QTest::addColumn<QString>("text");
    QTest::newRow("cd") << int(TolvSimpleAction::CdDriver) << QStringLiteral("获取不到目标CD驱动器");
    QTest::newRow("microphone") << int(TolvSimpleAction::ByomMicrophone) << QStringLiteral("获取不到目标BYOM麦克风");
    QTest::newRow("camera") << int(TolvSimpleAction::ByomCamera) << QStringLiteral("获取不到目标BYOM摄像头");
    QTest::newRow("app") << int(TolvSimpleAction::PcAPP) << QStringLiteral("获取不到目标UI应用的窗口，应用未启动");
}

void TolvActionTest::simpleStopRecordsText()
{
    QFETCH(int, identity);
    QFETCH(QString, text);
    std::atomic_bool stop{true};
    // A negative count never reports present. With stop already set, the action checks exactly
    // once and then gives up.
    auto check = std::make_shared<FakeDeviceCheck>(-1);
    TolvSimpleAction action(TolvSimpleAction::Identity(identity), check);
    QSignalSpy progress(&action, &TolvAction::sigProcessUpdated);
    QVERIFY(!runLikeRunner(action, &stop));
    QCOMPARE(check->calls(), 1);
    QCOMPARE(action.failureText(), text);
    // A check that cannot tell what it saw adds no cause.
    QCOMPARE(lines(progress), QStringList{text});
    QVERIFY(action.failureCause().isEmpty());
}

// The failure line is followed by what the check saw and what to do.
void TolvActionTest::simpleSaysWhatItSaw()
{
    std::atomic_bool stop{true};
    const QString seen = QStringLiteral("已挂载的光盘中没有含 brimconfig 的（已挂载的光盘: 无）");
    // Describe() returns this text, so the failure line gains a cause line and an advice line.
    auto check = std::make_shared<FakeDeviceCheck>(-1, seen);
    TolvSimpleAction action(TolvSimpleAction::CdDriver, check);
    QSignalSpy progress(&action, &TolvAction::sigProcessUpdated);
    QVERIFY(!runLikeRunner(action, &stop));
    QCOMPARE(lines(progress), (QStringList{QStringLiteral("获取不到目标CD驱动器"), QStringLiteral("原因: ") + seen,
                                           QStringLiteral("建议: 确认传屏器插在本机上，并且其光盘已挂载")}));
    QCOMPARE(action.failureText(), QStringLiteral("获取不到目标CD驱动器"));
    QCOMPARE(action.failureCause(), seen);
    // The next use starts without the old cause.
    action.clearFailureText();
    // After clearing, the cause is null, not just empty.
    QVERIFY(action.failureCause().isNull());
}

void TolvActionTest::switchConfirmed()
{
    VirtualFixture fixture;
    QVERIFY(fixture.start());
    qputenv(TolvExecutor::kPortOverrideEnv, fixture.portPath().toUtf8());
    std::atomic_bool stop{false};
    // Interface 2. The fixture logs each frame it receives as an "rx " line of hex, and the line
    // waited for is the frame this action is expected to send.
    TolvSwitchAction action(2);
    QVERIFY(runLikeRunner(action, &stop));
    QVERIFY(fixture.waitForLine(QStringLiteral("rx a501030102a655")));
    // Two repetitions: the port is opened and closed each time.
    QVERIFY(runLikeRunner(action, &stop));
}

// The failure line is followed by the fixture's answer (or its absence).
void TolvActionTest::switchFailureCause_data()
{
    QTest::addColumn<QString>("fault");
    // at_once marks faults where the fixture answers at once, so the failure must come within 1000
    // ms. The silent fault has to wait out the reply timeout and is not timed.
    QTest::addColumn<bool>("at_once");
    QTest::addColumn<QStringList>("cause");
    QTest::newRow("refused fails at once")
        << QStringLiteral("refuse") << true << QStringList{QStringLiteral("原因: 治具拒绝了切换（回应的状态不为 0）")};
    QTest::newRow("wrong length fails at once")
        << QStringLiteral("length") << true
        << QStringList{QStringLiteral("原因: 治具对切换命令的回应不是 1 个数据字节")};
    QTest::newRow("no answer") << QStringLiteral("silent") << false
                               << QStringList{QStringLiteral("原因: 治具在 1000 ms 内没有回应切换命令"),
                                              QStringLiteral("建议: 检查治具的电源和串口线")};
}

void TolvActionTest::switchFailureCause()
{
    QFETCH(QString, fault);
    QFETCH(bool, at_once);
    QFETCH(QStringList, cause);
    VirtualFixture fixture;
    QVERIFY(fixture.start({QStringLiteral("--fault"), fault}));
    qputenv(TolvExecutor::kPortOverrideEnv, fixture.portPath().toUtf8());
    std::atomic_bool stop{false};
    // Interface 1, which gives the failure text checked below.
    TolvSwitchAction action(1);
    QSignalSpy progress(&action, &TolvAction::sigProcessUpdated);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!runLikeRunner(action, &stop));
    if (at_once) {
        QVERIFY(timer.elapsed() < 1000);
    }
    QCOMPARE(action.failureText(), QStringLiteral("切换至接口1失败"));
    QCOMPARE(lines(progress), QStringList{QStringLiteral("切换至接口1失败")} + cause);
    // failureCause() holds the cause without the prefix that the progress line adds.
    QCOMPARE(QStringLiteral("原因: ") + action.failureCause(), cause.first());
}

void TolvActionTest::switchWithoutPort_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QStringList>("expected");
    // This machine has no fixture adapter, so the search finds nothing.
    QTest::newRow("no adapter") << QByteArray()
                                << QStringList{QStringLiteral("找不到可用设备"),
                                               QStringLiteral("原因: 没有 USB 标识为 1a86:7523 的串口，"
                                                              "MARLIX_FIXTURE_PORT 也没有指定串口"),
                                               QStringLiteral("建议: 把治具的 USB 串口线接到本机")};
    QTest::newRow("port does not open")
        << QByteArray("/dev/nonexistent-fixture")
        << QStringList{QStringLiteral("device error: DeviceNotFoundError"), QStringLiteral("设备串口打开失败"),
                       QStringLiteral("原因: 串口 /dev/nonexistent-fixture 无法打开: No such file or directory")};
}

void TolvActionTest::switchWithoutPort()
{
    QFETCH(QByteArray, port);
    QFETCH(QStringList, expected);
    if (!port.isEmpty()) {
        qputenv(TolvExecutor::kPortOverrideEnv, port);
    }
    std::atomic_bool stop{false};
    TolvSwitchAction action(1);
    QSignalSpy progress(&action, &TolvAction::sigProcessUpdated);
    QVERIFY(!runLikeRunner(action, &stop));
    QCOMPARE(lines(progress), expected);
    // Only emitted, not recorded: the runner reports "未知" for it; the
    // cause is kept for the page and the command line.
    QVERIFY(action.failureText().isNull());
    // The cause is second to last when an advice line follows it (no adapter: index 1 of 3), and
    // last otherwise (bad port: index 2 of 3).
    QCOMPARE(QStringLiteral("原因: ") + action.failureCause(), expected.at(expected.size() - (port.isEmpty() ? 2 : 1)));
}

// No Application is built here, since these actions need no settings.
QTEST_GUILESS_MAIN(TolvActionTest)
#include "tolv_action_test.moc"
