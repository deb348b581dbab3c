// The use-case runner: loading files, the progress lines of a run, stop.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "app_test_main.h"
#include "cpp/device/tolv_executor.h"
#include "cpp/testings/tolv_testings.h"
#include "line_collector.h"
#include "virtual_fixture.h"

namespace {

QString writeUseCase(const QTemporaryDir& dir, const QString& name, const QByteArray& xml)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // The QFile closes when the function returns, so the content is written out before the caller
    // uses the path.
    file.open(QIODevice::WriteOnly);
    file.write(xml);
    return path;
}

}  // namespace

class TolvTestingsTest : public QObject {
    Q_OBJECT
private slots:
    void useCases_data();
    void useCases();
    void badPaths_data();
    void badPaths();
    void fileUrlIsAccepted();
    void negativeCountsRunsUntilStopped();
    void stopDuringLongSleep();
    void secondStartOnlyLogs();
    void useCaseFolder();
    void allSixteenNamesLoad();
    void destroyDuringSwitch();
    void loadRefusedWhileRunning();
    void failedStepShowsItsCause_data();
    void failedStepShowsItsCause();
};

// load: the exact lines of setUseCasePath; run: patterns of the lines after
// start(), in order (empty: the row is not run).
void TolvTestingsTest::useCases_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("load");
    QTest::addColumn<QStringList>("run");
    // Each repetition line ends in "\n", and its time is matched with \d+. The argument is
    // "done/total".
    const QString rep = QStringLiteral("执行次数: %1，耗时：\\d+ms\n");
    // Without counts the total is 3, and the action line repeats before every repetition line.
    QTest::newRow("no counts runs three times")
        << QByteArray("<usecase><actions><name>sleep1s</name></actions></usecase>")
        << QStringList{"已添加动作: sleep1s", "执行总次数: 3"}
        << QStringList{"开始执行...",  "正在执行动作: sleep1s", rep.arg("1/3"), "正在执行动作: sleep1s",
                       rep.arg("2/3"), "正在执行动作: sleep1s", rep.arg("3/3"), "用例执行成功!"};
    // A total of 0, whether given as 0 or as unparsable text like "abc", still runs one
    // repetition, which shows as "1/0".
    QTest::newRow("counts 0 runs once") << QByteArray("<usecase><counts>0</counts><name>sleep1s</name></usecase>")
                                        << QStringList{"已添加动作: sleep1s", "执行总次数: 0"}
                                        << QStringList{"开始执行...", "正在执行动作: sleep1s", rep.arg("1/0"),
                                                       "用例执行成功!"};
    QTest::newRow("counts abc runs once")
        << QByteArray("<usecase><counts>abc</counts><name>sleep1s</name></usecase>")
        << QStringList{"已添加动作: sleep1s", "执行总次数: 0"}
        << QStringList{"开始执行...", "正在执行动作: sleep1s", rep.arg("1/0"), "用例执行成功!"};
    // Names are collected at any depth and other elements are skipped. The later counts (1)
    // replaces the earlier one (5).
    QTest::newRow("nesting and other elements are ignored, last counts wins")
        << QByteArray(
               "<a><counts>5</counts><b><c><name>sleep1s</name></c></b><note>x</note>"
               "<counts>1</counts><name>sleep1s</name></a>")
        << QStringList{"已添加动作: sleep1s", "已添加动作: sleep1s", "执行总次数: 1"}
        << QStringList{"开始执行...", "正在执行动作: sleep1s", "正在执行动作: sleep1s", rep.arg("1/1"),
                       "用例执行成功!"};
    // Loading stops at the first unknown name: the fourth name is not added and no total line is
    // emitted. The two names read before it still run.
    QTest::newRow("unknown third name keeps the first two")
        << QByteArray(
               "<usecase><counts>1</counts><name>sleep1s</name><name>sleep1s</name>"
               "<name>sleep3s</name><name>sleep1s</name></usecase>")
        << QStringList{"已添加动作: sleep1s", "已添加动作: sleep1s", "无法识别的动作名称: sleep3s", "用例执行失败!"}
        << QStringList{"开始执行...", "正在执行动作: sleep1s", "正在执行动作: sleep1s", rep.arg("1/1"),
                       "用例执行成功!"};
    // Names are not trimmed, so " sleep1s" is unknown. With no actions at all, start() reports
    // that no valid case is open and fails.
    QTest::newRow("leading space is not trimmed")
        << QByteArray("<usecase><name> sleep1s</name></usecase>")
        << QStringList{"无法识别的动作名称:  sleep1s", "用例执行失败!"}
        << QStringList{"开始执行...", "请先打开一个有效用例", "用例执行失败!"};
    QTest::newRow("empty case") << QByteArray("<usecase><counts>7</counts><actions></actions></usecase>")
                                << QStringList{"执行总次数: 7"}
                                << QStringList{"开始执行...", "请先打开一个有效用例", "用例执行失败!"};
    // Rows with an empty run list are only loaded. Broken XML keeps the names read before the
    // break and still emits the total.
    QTest::newRow("xml broken half-way keeps what was read")
        << QByteArray("<usecase><counts>1</counts><name>sleep1s</name><name>sleep2s</name><actions><na")
        << QStringList{"已添加动作: sleep1s", "已添加动作: sleep2s", "执行总次数: 1"} << QStringList{};
    QTest::newRow("empty name element") << QByteArray("<usecase><name/></usecase>")
                                        << QStringList{"无法识别的动作名称: ", "用例执行失败!"} << QStringList{};
}

void TolvTestingsTest::useCases()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, load);
    QFETCH(QStringList, run);
    QTemporaryDir dir;
    const QString path = writeUseCase(dir, QStringLiteral("case.xml"), xml);
    TolvTestings testings;
    LineCollector collector(&testings);
    testings.setUseCasePath(path);
    QCOMPARE(collector.lines, load);
    if (run.isEmpty()) {
        return;
    }
    // The lines and finished count are reset, so only lines from start() onward are compared.
    collector.lines.clear();
    collector.finished = 0;
    testings.start();
    QTRY_COMPARE_WITH_TIMEOUT(collector.finished, 1, 20000);
    QVERIFY(!testings.isStart());
    QCOMPARE(collector.lines.size(), run.size());
    for (int i = 0; i < run.size(); ++i) {
        // Each line must match its pattern whole, because the pattern is anchored.
        const QRegularExpression re(QRegularExpression::anchoredPattern(run[i]));
        QVERIFY2(re.match(collector.lines[i]).hasMatch(),
                 qPrintable(QStringLiteral("line %1: '%2' !~ '%3'").arg(i).arg(collector.lines[i], run[i])));
    }
}

void TolvTestingsTest::badPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("line");
    // "/tmp/a.x" is 8 characters long. Both errors are still followed by the default total of 3.
    QTest::newRow("shorter than 9") << QStringLiteral("/tmp/a.x") << QStringLiteral("用例文件路径长度错误");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/usecase.xml") << QStringLiteral("打开用例文件失败");
}

void TolvTestingsTest::badPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, line);
    TolvTestings testings;
    LineCollector collector(&testings);
    testings.setUseCasePath(path);
    QCOMPARE(collector.lines, (QStringList{line, QStringLiteral("执行总次数: 3")}));
}

void TolvTestingsTest::fileUrlIsAccepted()
{
    QTemporaryDir dir;
    const QString path = writeUseCase(dir, QStringLiteral("u.xml"), "<u><counts>2</counts><name>sleep2s</name></u>");
    TolvTestings testings;
    LineCollector collector(&testings);
    testings.setUseCasePath(QUrl::fromLocalFile(path).toString());
    QCOMPARE(collector.lines, (QStringList{QStringLiteral("已添加动作: sleep2s"), QStringLiteral("执行总次数: 2")}));
}

void TolvTestingsTest::negativeCountsRunsUntilStopped()
{
    QTemporaryDir dir;
    const QString path = writeUseCase(dir, QStringLiteral("neg.xml"), "<u><counts>-1</counts><name>sleep1s</name></u>");
    TolvTestings testings;
    LineCollector collector(&testings);
    testings.setUseCasePath(path);
    // A count of -1 shows as 4294967295, which is -1 read as an unsigned 32-bit number (2^32 - 1).
    QVERIFY(collector.has(QStringLiteral("执行总次数: 4294967295")));
    testings.start();
    // Repetition 2 proves the run goes past one pass before stop() is called.
    QTRY_VERIFY_WITH_TIMEOUT(collector.hasMatch(QStringLiteral("执行次数: 2/4294967295，耗时：\\d+ms\n")), 10000);
    testings.stop();
    QTRY_COMPARE_WITH_TIMEOUT(collector.finished, 1, 5000);
    QCOMPARE(collector.lines.last(), QStringLiteral("用例执行失败!"));
}

void TolvTestingsTest::stopDuringLongSleep()
{
    QTemporaryDir dir;
    const QString path =
        writeUseCase(dir, QStringLiteral("long.xml"), "<u><counts>1</counts><name>sleep10s</name></u>");
    TolvTestings testings;
    LineCollector collector(&testings);
    testings.setUseCasePath(path);
    testings.start();
    QTRY_VERIFY_WITH_TIMEOUT(collector.has(QStringLiteral("正在执行动作: sleep10s")), 5000);
    QTest::qWait(300);
    // Read from the collector's own clock, so it can be compared with finished_at.
    const qint64 stopped_at = collector.clock.elapsed();
    testings.stop();
    QTRY_COMPARE_WITH_TIMEOUT(collector.finished, 1, 5000);
    // About 100 ms on an idle machine; the margin is for a loaded one.
    QVERIFY2(collector.finished_at - stopped_at < 1000,
             qPrintable(QString::number(collector.finished_at - stopped_at)));
    // A stop prints the stopping line and then a failed result.
    QCOMPARE(collector.lines.mid(collector.lines.size() - 2),
             (QStringList{QStringLiteral("正在停止，请稍候..."), QStringLiteral("用例执行失败!")}));
}

void TolvTestingsTest::secondStartOnlyLogs()
{
    QTemporaryDir dir;
    const QString path =
        writeUseCase(dir, QStringLiteral("twice.xml"), "<u><counts>1</counts><name>sleep1s</name></u>");
    TolvTestings testings;
    LineCollector collector(&testings);
    testings.setUseCasePath(path);
    testings.start();
    // The second start() only logs while the first run is going. One start line and one action
    // line prove no second run began.
    testings.start();
    QVERIFY(testings.isStart());
    QTRY_COMPARE_WITH_TIMEOUT(collector.finished, 1, 10000);
    QCOMPARE(collector.lines.count(QStringLiteral("开始执行...")), 1);
    QCOMPARE(collector.lines.count(QStringLiteral("正在执行动作: sleep1s")), 1);
}

void TolvTestingsTest::useCaseFolder()
{
    TolvTestings testings;
    const QString dir = testings.getDir();
    // The folder lies under the temporary data directory given to the Application in main(), and
    // it exists already.
    QCOMPARE(dir, Application::instance()->appDataPath() + QStringLiteral("/usecases"));
    QVERIFY(QFileInfo(dir).isDir());
}

void TolvTestingsTest::allSixteenNamesLoad()
{
    const QStringList names{"switch2iface1",
                            "switch2iface2",
                            "sleep1s",
                            "sleep2s",
                            "sleep5s",
                            "sleep10s",
                            "check_cd_driver",
                            "check_byom_camera",
                            "check_byom_microphone",
                            "check_pc_app",
                            "check_usb_network",
                            "check_share_status_wait_ready",
                            "check_share_status_ready2share",
                            "check_share_status_sharing",
                            "key_short_press",
                            "key_long_press"};
    QByteArray xml = "<usecase><counts>2</counts>";
    QStringList expected;
    for (const QString& name : names) {
        xml += "<name>" + name.toUtf8() + "</name>";
        expected << QStringLiteral("已添加动作: %1").arg(name);
    }
    // Names are case-sensitive: "Sleep1s" is unknown, and the failure line ends the load after all
    // sixteen were added.
    xml += "<name>Sleep1s</name></usecase>";
    expected << QStringLiteral("无法识别的动作名称: Sleep1s") << QStringLiteral("用例执行失败!");
    QTemporaryDir dir;
    TolvTestings testings;
    LineCollector collector(&testings);
    testings.setUseCasePath(writeUseCase(dir, QStringLiteral("all.xml"), xml));
    QCOMPARE(collector.lines, expected);
}

void TolvTestingsTest::destroyDuringSwitch()
{
    // The fixture never answers: the switch waits for its reply and then
    // closes the port through this (the GUI) thread while it is destroying
    // the runner.
    VirtualFixture fixture;
    // The silent fault means the switch gets no reply, so it is still waiting when the runner is
    // destroyed.
    QVERIFY(fixture.start({QStringLiteral("--fault"), QStringLiteral("silent")}));
    qputenv(TolvExecutor::kPortOverrideEnv, fixture.portPath().toUtf8());
    QTemporaryDir dir;
    QElapsedTimer timer;
    {
        TolvTestings testings;
        LineCollector collector(&testings);
        testings.setUseCasePath(writeUseCase(dir, QStringLiteral("sw.xml"), "<u><name>switch2iface1</name></u>"));
        testings.start();
        QTRY_VERIFY_WITH_TIMEOUT(collector.has(QStringLiteral("正在执行动作: switch2iface1")), 5000);
        // Gives the switch time to send and start waiting for its reply.
        QTest::qWait(200);
        // The timer covers only the destruction at the end of the block: the collector first, then
        // the runner.
        timer.start();
    }
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    qunsetenv(TolvExecutor::kPortOverrideEnv);
}

// The page disables the file choice during a run; a load that comes anyway
// is refused and changes nothing: the run goes on with its own actions and
// the next start runs them again.
void TolvTestingsTest::loadRefusedWhileRunning()
{
    QTemporaryDir dir;
    const QString first =
        writeUseCase(dir, QStringLiteral("first.xml"), "<u><counts>1</counts><name>sleep2s</name></u>");
    const QString second =
        writeUseCase(dir, QStringLiteral("second.xml"), "<u><counts>2</counts><name>sleep1s</name></u>");
    TolvTestings testings;
    LineCollector collector(&testings);
    testings.setUseCasePath(first);
    testings.start();
    QTRY_VERIFY_WITH_TIMEOUT(collector.has(QStringLiteral("正在执行动作: sleep2s")), 5000);
    // The lines are cleared after the action line, so the three lines left are the refusal, the
    // repetition line and the result.
    collector.lines.clear();
    testings.setUseCasePath(second);
    QTRY_COMPARE_WITH_TIMEOUT(collector.finished, 1, 10000);
    QCOMPARE(collector.lines.size(), 3);
    QCOMPARE(collector.lines[0], QStringLiteral("用例执行中，请先停止再加载用例"));
    // 1/1 is the first case's count. The second case's count of 2 was not taken.
    QVERIFY(QRegularExpression(QStringLiteral("^执行次数: 1/1，耗时：\\d+ms\n$")).match(collector.lines[1]).hasMatch());
    QCOMPARE(collector.lines[2], QStringLiteral("用例执行成功!"));

    collector.lines.clear();
    collector.finished = 0;
    testings.start();
    QTRY_COMPARE_WITH_TIMEOUT(collector.finished, 1, 10000);
    // The second start runs the first case's sleep2s again. Nothing from the refused load appears.
    QVERIFY2(collector.has(QStringLiteral("正在执行动作: sleep2s")), qPrintable(collector.lines.join('|')));
    QVERIFY(!collector.has(QStringLiteral("正在执行动作: sleep1s")));
    QCOMPARE(collector.lines.last(), QStringLiteral("用例执行成功!"));
}

// A step that fails is followed by its cause (and what to do) before the
// run's result line, and the result names the action and the cause; the
// notice keeps its reason, "未知" for a step that recorded no failure text.
void TolvTestingsTest::failedStepShowsItsCause_data()
{
    // The header comment on this _data function covers the rows. With no fault, no fixture is
    // started and the override is unset, so the search for an adapter finds nothing.
    QTest::addColumn<QString>("fault");  // the fixture's fault; empty: no fixture at all
    QTest::addColumn<QStringList>("tail");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no fixture")
        << QString()
        << QStringList{"找不到可用设备", "原因: 没有 USB 标识为 1a86:7523 的串口，MARLIX_FIXTURE_PORT 也没有指定串口",
                       "建议: 把治具的 USB 串口线接到本机", "用例执行失败!"}
        << QStringLiteral("未知");
    // The fixture refuses the switch. This failure is recorded as failure text, so it becomes the
    // reason; it has a cause line but no advice line.
    QTest::newRow("fixture refuses") << QStringLiteral(
        "refuse") << QStringList{"切换至接口1失败", "原因: 治具拒绝了切换（回应的状态不为 0）", "用例执行失败!"}
                                     << QStringLiteral("切换至接口1失败");
}

void TolvTestingsTest::failedStepShowsItsCause()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, tail);
    QFETCH(QString, reason);
    VirtualFixture fixture;
    // For an empty fault the VirtualFixture object is built but never started.
    if (!fault.isEmpty()) {
        QVERIFY(fixture.start({QStringLiteral("--fault"), fault}));
        qputenv(TolvExecutor::kPortOverrideEnv, fixture.portPath().toUtf8());
    } else {
        qunsetenv(TolvExecutor::kPortOverrideEnv);
    }
    QTemporaryDir dir;
    TolvTestings testings;
    LineCollector collector(&testings);
    testings.setUseCasePath(
        writeUseCase(dir, QStringLiteral("cause.xml"), "<u><counts>1</counts><name>switch2iface1</name></u>"));
    testings.start();
    QTRY_COMPARE_WITH_TIMEOUT(collector.finished, 1, 20000);
    // The override is removed before the checks, so a failed check cannot leave it set for later
    // tests.
    qunsetenv(TolvExecutor::kPortOverrideEnv);
    QCOMPARE(collector.lines.mid(collector.lines.size() - tail.size()), tail);
    const TolvTestings::RunResult result = testings.lastResult();
    QVERIFY(!result.success);
    QCOMPARE(result.reason, reason);
    QCOMPARE(result.action, QStringLiteral("switch2iface1"));
    // The second line of the tail is the cause line, and the result's cause is that line without
    // its prefix.
    QCOMPARE(QStringLiteral("原因: ") + result.cause, tail.at(1));
}

// Runs these tests with an Application whose data directory is temporary.
BENCH_APP_TEST_MAIN(TolvTestingsTest)
#include "tolv_testings_test.moc"
