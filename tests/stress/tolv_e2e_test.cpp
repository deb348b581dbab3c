// Broker actions and whole use cases against the virtual dongle (real
// mosquitto on loopback) and the virtual fixture on a pseudo-terminal.
#include <QTemporaryDir>
#include <QtTest>

#include "app_test_main.h"
#include "cpp/device/tolv_executor.h"
#include "cpp/testings/action/tolv_connect_action.h"
#include "cpp/testings/action/tolv_msg_action.h"
#include "cpp/testings/tolv_testings.h"
#include "line_collector.h"
#include "virtual_dongle_process.h"
#include "virtual_fixture.h"

class TolvE2eTest : public QObject {
    Q_OBJECT
private slots:
    void keyMessages();
    void keyEvents_data();
    void keyEvents();
    void useCasePasses();
    void brokerStoppedFails();
    void pingLoopback_data();
    void pingLoopback();

private:
    void pointAt(const QString& ip, quint16 port)
    {
        // Both values are stored as strings in the running Application's config. This overwrites
        // the loopback address that main() set.
        Application::instance()->setConfigValue(QStringLiteral("server/ip_addr"), ip);
        Application::instance()->setConfigValue(QStringLiteral("server/mqtt_port"), QString::number(port));
    }
    // Runs a use case to its end; returns its progress lines.
    QStringList run(const QByteArray& xml, int timeout_ms = 60000, TolvTestings::RunResult* result = nullptr)
    {
        // Every run overwrites the same file in dir_, so a run never sees an earlier run's case.
        const QString path = dir_.filePath(QStringLiteral("e2e.xml"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(xml);
        file.close();
        // A fresh runner per run: the collector's finished count starts at 0 and lastResult()
        // belongs to this run only.
        TolvTestings testings;
        LineCollector lines(&testings);
        testings.setUseCasePath(path);
        testings.start();
        // On timeout a marker line is appended, so the caller's check on the last line fails and
        // prints why.
        if (!QTest::qWaitFor([&] { return lines.finished == 1; }, timeout_ms)) {
            lines.lines << QStringLiteral("(test: the run did not end)");
        }
        if (result != nullptr) {
            *result = testings.lastResult();
        }
        return lines.lines;
    }
    QTemporaryDir dir_;
};

void TolvE2eTest::keyMessages()
{
    // An exact string comparison, so the key order of the JSON matters.
    QCOMPARE(TolvMessageAction::KeyMessage(QStringLiteral("key_short_press")),
             std::string(R"({"eventContext":"ShortPress","eventType":"key"})"));
    QCOMPARE(TolvMessageAction::KeyMessage(QStringLiteral("key_long_press")),
             std::string(R"({"eventContext":"LongPress","eventType":"key"})"));
}

void TolvE2eTest::keyEvents_data()
{
    QTest::addColumn<QString>("payload");
    // A null state means no state is expected. Only the video and pc_app tags give one, and the
    // order of keys in the payload does not matter.
    QTest::addColumn<QString>("state");  // null: no state
    QTest::newRow("video") << R"({"eventTag":"video","eventContext":"sharing"})"
                           << "sharing";
    QTest::newRow("pc_app") << R"({"eventContext":"wait_ready","eventTag":"pc_app"})"
                            << "wait_ready";
    QTest::newRow("other tag") << R"({"eventTag":"key","eventContext":"sharing"})" << QString();
    QTest::newRow("not json") << "sharing" << QString();
    QTest::newRow("no context") << R"({"eventTag":"video"})" << QString();
    QTest::newRow("context not text") << R"({"eventTag":"video","eventContext":1})" << QString();
}

void TolvE2eTest::keyEvents()
{
    QFETCH(QString, payload);
    QFETCH(QString, state);
    const QString got = TolvConnectAction::StateFromEvent(payload.toStdString());
    // QCOMPARE treats a null QString and an empty one as equal, so nullness is checked on its own.
    QCOMPARE(got.isNull(), state.isNull());
    QCOMPARE(got, state);
}

void TolvE2eTest::useCasePasses()
{
    testsupport::VirtualDongleProcess dongle;
    QString error;
    QVERIFY2(dongle.Start(QStringLiteral("127.0.0.43"), {}, &error, testsupport::VirtualDongleProcess::kAnyFtpPort),
             qPrintable(error));
    VirtualFixture fixture;
    QVERIFY(fixture.start());
    // Sets the fixture to interface 2 first, so the switch to interface 1 has something to change.
    fixture.control(QStringLiteral("iface 2"));
    qputenv(TolvExecutor::kPortOverrideEnv, fixture.portPath().toUtf8());
    pointAt(dongle.Address(), dongle.MqttPort());
    const QStringList lines =
        run("<usecase><counts>1</counts><actions>"
            "<name>check_share_status_ready2share</name><name>switch2iface1</name>"
            "<name>sleep1s</name><name>key_short_press</name>"
            "<name>check_share_status_sharing</name></actions></usecase>");
    QVERIFY2(!lines.isEmpty() && lines.last() == QStringLiteral("用例执行成功!"), qPrintable(lines.join('|')));
    // The frame expected for switch2iface1, as the fixture logged it.
    QVERIFY(fixture.waitForLine(QStringLiteral("rx a501030101af55")));
    // This class has no cleanup slot, so the override is removed by hand.
    qunsetenv(TolvExecutor::kPortOverrideEnv);
}

void TolvE2eTest::brokerStoppedFails()
{
    testsupport::VirtualDongleProcess dongle;
    QString error;
    QVERIFY2(dongle.Start(QStringLiteral("127.0.0.43"), {}, &error, testsupport::VirtualDongleProcess::kAnyFtpPort),
             qPrintable(error));
    // The dongle's broker port is taken and then the dongle is stopped, so connections to that
    // port are refused.
    const quint16 port = dongle.MqttPort();
    dongle.Stop();
    VirtualFixture fixture;
    QVERIFY(fixture.start());
    qputenv(TolvExecutor::kPortOverrideEnv, fixture.portPath().toUtf8());
    pointAt(dongle.Address(), port);
    TolvTestings::RunResult result;
    const QStringList lines =
        run("<usecase><counts>1</counts><actions>"
            "<name>switch2iface1</name><name>sleep1s</name><name>key_short_press</name>"
            "<name>check_share_status_sharing</name></actions></usecase>",
            60000, &result);
    QVERIFY2(lines.contains(QStringLiteral("MQTT无法连接")), qPrintable(lines.join('|')));
    QCOMPARE(lines.last(), QStringLiteral("用例执行失败!"));
    // The failure line, the broker's address and its refusal, what to do, then the result.
    const QString cause = QStringLiteral("MQTT 服务器 %1:%2 在 3000 ms 内没有接受连接（Connection refused）")
                              .arg(dongle.Address())
                              .arg(port);
    // The last four lines are the failure line, the cause with address and port, the advice line
    // naming the port, and the result line.
    QCOMPARE(
        lines.mid(lines.size() - 4),
        (QStringList{QStringLiteral("MQTT无法连接"), QStringLiteral("原因: ") + cause,
                     QStringLiteral("建议: 确认传屏器的 MQTT 服务器在运行，并且 server/mqtt_port（现为 %1）是它的端口")
                         .arg(port),
                     QStringLiteral("用例执行失败!")}));
    QCOMPARE(result.reason, QStringLiteral("MQTT无法连接"));
    // The switch and the sleep pass. key_short_press is the first step that needs the broker, and
    // it is named as the failed action.
    QCOMPARE(result.action, QStringLiteral("key_short_press"));
    QCOMPARE(result.cause, cause);
    // The first broker action fails; the state check never runs.
    QVERIFY(!lines.contains(QStringLiteral("正在执行动作: check_share_status_sharing")));
    qunsetenv(TolvExecutor::kPortOverrideEnv);
}

void TolvE2eTest::pingLoopback_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("cause");
    QTest::newRow("answers") << "127.0.0.43"
                             << "用例执行成功!" << QStringList{};
    // An .invalid host never resolves, so all five pings go unanswered. This is why run() gets
    // 120000 ms.
    QTest::newRow("never answers") << "nowhere.invalid"
                                   << "用例执行失败!"
                                   << QStringList{"原因: ping nowhere.invalid 5 次都没有应答",
                                                  "建议: 确认传屏器的 USB 网卡已连接，并且 server/ip_addr 是它的地址"};
}

void TolvE2eTest::pingLoopback()
{
    QFETCH(QString, address);
    QFETCH(QString, last);
    QFETCH(QStringList, cause);
    // Only the address matters to this check. The port is just a value to store.
    pointAt(address, 1883);
    const QStringList lines = run("<u><counts>1</counts><name>check_usb_network</name></u>", 120000);
    QCOMPARE(lines.last(), last);
    // The ping failure line appears exactly when the run fails.
    QCOMPARE(lines.contains(QStringLiteral("USB网卡ping不通")), last == QStringLiteral("用例执行失败!"));
    if (!cause.isEmpty()) {
        QCOMPARE(lines.mid(lines.size() - 4),
                 QStringList{QStringLiteral("USB网卡ping不通")} + cause + QStringList{last});
    }
}

// Builds the Application in a temporary data directory, which pointAt() needs for its config
// values.
BENCH_APP_TEST_MAIN(TolvE2eTest)
#include "tolv_e2e_test.moc"
