// CmdExecutor against the virtual dongle: its broker and command executor.
#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

#include "application.h"
#include "cpp/cmd/cmd_executor.h"
#include "cpp/cmd/comm_handler.h"
#include "fennic/fennic.h"
#include "virtual_dongle_process.h"

// Each test builds its own CmdExecutor, and all of them share the one dongle started in
// initTestCase, whose reply mode and delay init resets.
class CmdExecutorTest : public QObject {
    Q_OBJECT

private:
    // An executor for the dongle of the settings, connected.
    static bool WaitConnected(CmdExecutor& executor)
    {
        // qWait keeps the event loop running between the 20 ms polls, so the connection can come
        // up. After 15 s the result is the current state, not a timeout error.
        QElapsedTimer timer;
        timer.start();
        while (!executor.IsConnected() && timer.elapsed() < 15000) {
            QTest::qWait(20);
        }
        return executor.IsConnected();
    }

    // A single dongle process serves every test; it is started once and never restarted between
    // tests.
    testsupport::VirtualDongleProcess dongle_;

private slots:
    // Executors read the broker address and port from the settings. PointSettingsHere sets them to
    // this dongle's values, and notConnectedSaysWhy calls it again to restore them.
    void initTestCase()
    {
        QString error;
        QVERIFY2(
            dongle_.Start(QStringLiteral("127.0.0.41"), {}, &error, testsupport::VirtualDongleProcess::kAnyFtpPort),
            qPrintable(error));
        dongle_.PointSettingsHere();
    }

    // Runs before each test, so a reply mode or delay set by an earlier test, even a failed one,
    // does not carry over.
    void init()
    {
        QVERIFY(dongle_.Control(QStringLiteral("reply normal")).startsWith(QLatin1String("OK")));
        QVERIFY(dongle_.Control(QStringLiteral("delay 0")).startsWith(QLatin1String("OK")));
    }

    // The call comes straight after construction, before any connection can exist. It must fail
    // well inside its 5000 ms timeout and leave out unchanged.
    void notConnectedGivesFalseAtOnce()
    {
        CmdExecutor executor;
        std::string out = "untouched";
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!executor.Cmd(std::string("echo hi"), out, 5000));
        QVERIFY(timer.elapsed() < 1000);
        QCOMPARE(out, std::string("untouched"));
        QCOMPARE(executor.LastFailure(), CmdExecutor::Failure::kNotConnected);
        // Only a prefix is compared, because a reason in parentheses may follow once a connection
        // attempt has failed (see notConnectedSaysWhy).
        QVERIFY2(executor.LastFailureText().startsWith(QStringLiteral("the command channel to %1:%2 is not connected")
                                                           .arg(dongle_.Address())
                                                           .arg(dongle_.MqttPort())),
                 qPrintable(executor.LastFailureText()));
    }

    // A call refused for want of a connection says why the broker is not there.
    void notConnectedSaysWhy_data()
    {
        // One row has a port with no listener and one has a name under ".invalid", which does not
        // resolve. Each gives the exact failure text and the advice quoting the configured port.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("advice");
        QTest::newRow("nothing listens") << QStringLiteral("127.0.0.41") << QStringLiteral("1")
                                         << QStringLiteral(
                                                "the command channel to 127.0.0.41:1 is not connected "
                                                "(Connection refused)")
                                         << QStringLiteral(
                                                "check that the dongle's MQTT broker runs and that "
                                                "server/mqtt_port (now 1) is its port");
        QTest::newRow("name not found") << QStringLiteral("nowhere.invalid") << QStringLiteral("1883")
                                        << QStringLiteral(
                                               "the command channel to nowhere.invalid:1883 is not "
                                               "connected (Lookup error.)")
                                        << QStringLiteral(
                                               "check that the dongle's MQTT broker runs and that "
                                               "server/mqtt_port (now 1883) is its port");
    }

    void notConnectedSaysWhy()
    {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, text);
        QFETCH(QString, advice);
        // The settings are written before the executor exists, so it picks them up.
        Application::instance()->setConfigValue(QStringLiteral("server/ip_addr"), address);
        Application::instance()->setConfigValue(QStringLiteral("server/mqtt_port"), port);
        {
            CmdExecutor executor;
            std::string out;
            // The first attempt fails at once; its words stay until a connection comes.
            QTRY_VERIFY_WITH_TIMEOUT(
                !executor.Cmd(std::string("echo hi"), out, 100) && executor.LastFailureText() == text, 10000);
            // Advice maps the failure kind to a hint that names the port in the settings, for
            // example 1883 in the name row.
            QCOMPARE(executor.LastFailure(), CmdExecutor::Failure::kNotConnected);
            QCOMPARE(executor.Advice(executor.LastFailure()), advice);
        }
        // The executor's scope has closed, so it is gone before the settings point back at the
        // dongle.
        dongle_.PointSettingsHere();
    }

    void unreachableBrokerGivesFalseAndStopsPromptly()
    {
        // Nothing listens on the dongle's address at this port.
        Application::instance()->setConfigValue(QStringLiteral("server/mqtt_port"), QStringLiteral("1"));
        // The timer covers construction, the call and destruction, so the 5 s check also shows
        // that destroying an executor whose broker refuses does not hang.
        QElapsedTimer timer;
        timer.start();
        {
            CmdExecutor executor;
            // Gives a connection attempt time to be refused, so the reason is already part of the
            // failure text.
            QTest::qWait(300);
            std::string out = "untouched";
            QVERIFY(!executor.IsConnected());
            QVERIFY(!executor.Cmd(std::string("echo hi"), out, 1000));
            QCOMPARE(out, std::string("untouched"));
            QCOMPARE(executor.LastFailureText(),
                     QStringLiteral("the command channel to %1:1 is not connected (Connection refused)")
                         .arg(dongle_.Address()));
        }
        QVERIFY(timer.elapsed() < 5000);
        Application::instance()->setConfigValue(QStringLiteral("server/mqtt_port"),
                                                QString::number(dongle_.MqttPort()));
    }

    void textArrivesUnchanged_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reply");
        // After C++ escaping, the command is echo "he said \"hi\"", which the shell prints as he
        // said "hi".
        QTest::newRow("double quotes") << QStringLiteral("echo \"he said \\\"hi\\\"\"")
                                       << QStringLiteral("he said \"hi\"\n");
        QTest::newRow("line breaks") << QStringLiteral("echo \"one\ntwo\"\necho three")
                                     << QStringLiteral("one\ntwo\nthree\n");
        QTest::newRow("chinese") << QStringLiteral("echo 中文：你好，世界") << QStringLiteral("中文：你好，世界\n");
        // A null reply marks this row: its output depends on the dongle's file, so only the shape
        // is checked.
        QTest::newRow("back quotes") << QStringLiteral(
            "echo \"run_mode: `cat /sys/class/video_source/run_mode`\" > /tmp/t.txt; cat /tmp/t.txt")
                                     << QString();
        // The command fails in the shell, yet the call succeeds, and the shell's error text is the
        // reply.
        QTest::newRow("unknown command") << QStringLiteral("no_such_tool --x")
                                         << QStringLiteral("sh: no_such_tool: not found\n");
    }

    void textArrivesUnchanged()
    {
        QFETCH(QString, command);
        QFETCH(QString, reply);
        CmdExecutor executor;
        QVERIFY(WaitConnected(executor));
        QString out;
        QVERIFY(executor.Cmd(command, out, 5000));
        // The dongle saw exactly what was sent.
        QCOMPARE(dongle_.Commands().value(dongle_.Commands().size() - 1), command);
        if (reply.isNull()) {
            // "run_mode: " is 10 characters, so a size above 11 needs at least two more
            // characters, such as a value and its line break.
            QVERIFY2(out.startsWith(QLatin1String("run_mode: ")) && out.size() > 11, qPrintable(out));
        } else {
            QCOMPARE(out, reply);
        }
    }

    void requestIsCompactJsonNamingAFreshReplyTopic()
    {
        // A second client on the dongle's broker reads the requests as sent.
        QMutex mutex;
        QStringList requests;
        CommHandler listener(QStringLiteral("RequestListener"));
        listener.Connect(dongle_.Address(), dongle_.MqttPort());
        QTRY_VERIFY_WITH_TIMEOUT(listener.IsConnected(), 15000);
        QCOMPARE(listener.SubscribeSignal("/org/tarn_bus/cmd_executor",
                                          [&](std::string text) {
                                              QMutexLocker lock(&mutex);
                                              requests << QString::fromStdString(text);
                                          }),
                 0);
        const auto seen = [&] {
            QMutexLocker lock(&mutex);
            return requests;
        };

        CmdExecutor executor;
        QVERIFY(WaitConnected(executor));
        const QString command = QStringLiteral("echo \"a b\"\necho 中文");
        // The listener's subscription may still be on its way: repeat until
        // one request has passed it.
        for (int i = 0; i < 20 && seen().isEmpty(); ++i) {
            QString out;
            QVERIFY(executor.Cmd(command, out, 5000));
            QCOMPARE(out, QStringLiteral("a b\n中文\n"));
            QTest::qWait(200);
        }
        const QStringList got = seen();
        QVERIFY(!got.isEmpty());
        // Compact means no spaces and backTopic before cmd. The reply topic ends in five lowercase
        // letters or digits.
        static const QRegularExpression shape(
            QStringLiteral(R"re(^\{"backTopic":"org/tarnbus/cmd_executor_[a-z0-9]{5}","cmd":"(.*)"\}$)re"));
        // Retries may have sent several requests, and each one must have the same shape.
        for (const QString& request : got) {
            const auto match = shape.match(request);
            QVERIFY2(match.hasMatch(), qPrintable(request));
            // Quotes and the line break escaped, the Chinese text as is.
            QCOMPARE(match.captured(1), QStringLiteral(R"(echo \"a b\"\necho 中文)"));
        }
    }

    // After each success, the failure state reads kNone with an empty text, so nothing is left
    // over from the call before.
    void oneExecutorServesCallsInSequence()
    {
        CmdExecutor executor;
        QVERIFY(WaitConnected(executor));
        for (int i = 0; i < 5; ++i) {
            std::string out;
            QVERIFY(executor.Cmd("echo call " + std::to_string(i), out, 5000));
            QCOMPARE(out, "call " + std::to_string(i) + "\n");
            QCOMPARE(executor.LastFailure(), CmdExecutor::Failure::kNone);
            QVERIFY(executor.LastFailureText().isEmpty());
        }
    }

    void emptyReplyIsAReply()
    {
        // In this mode the dongle answers with an empty payload. The call succeeds and overwrites
        // out, unlike a missing reply.
        QVERIFY(dongle_.Control(QStringLiteral("reply empty")).startsWith(QLatin1String("OK")));
        CmdExecutor executor;
        QVERIFY(WaitConnected(executor));
        std::string out = "untouched";
        QVERIFY(executor.Cmd(std::string("echo hi"), out, 5000));
        QCOMPARE(out, std::string());
    }

    // Both a missing reply and a reply message with no payload must end as a timeout.
    void silentDongleTimesOut_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no reply") << QStringLiteral("reply none");
        QTest::newRow("reply without payload") << QStringLiteral("reply nopayload");
    }

    void silentDongleTimesOut()
    {
        QFETCH(QString, fault);
        QVERIFY(dongle_.Control(fault).startsWith(QLatin1String("OK")));
        CmdExecutor executor;
        QVERIFY(WaitConnected(executor));
        std::string out = "untouched";
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!executor.Cmd(std::string("echo hi"), out, 300));
        // At least 250 of the 300 ms must pass, so the call waited out its timeout rather than
        // returning early.
        QVERIFY(timer.elapsed() >= 250);
        QCOMPARE(out, std::string("untouched"));
        QCOMPARE(executor.LastFailure(), CmdExecutor::Failure::kNoReply);
        QCOMPARE(executor.LastFailureText(), QStringLiteral("no reply within 300 ms"));
    }

    // A reply is kept up to 16 MiB; a longer one is a failed call.
    void replySizeIsBounded_data()
    {
        // 16 * 1024 * 1024 = 16777216 bytes is accepted, while 16777217 is refused.
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the bound") << 16 * 1024 * 1024 << true;
        QTest::newRow("one byte over") << 16 * 1024 * 1024 + 1 << false;
    }

    void replySizeIsBounded()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);
        // HostPath gives where the dongle's /tmp/big.txt lies on this machine, so cat on the
        // dongle reads this file.
        QFile big(dongle_.HostPath(QStringLiteral("/tmp/big.txt")));
        QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(big.write(QByteArray(size, 'x')), qint64(size));
        big.close();
        CmdExecutor executor;
        QVERIFY(WaitConnected(executor));
        std::string out = "untouched";
        // The long timeout leaves room to carry 16 MiB through the broker.
        QCOMPARE(executor.Cmd(std::string("cat /tmp/big.txt"), out, 60000), accepted);
        if (accepted) {
            QCOMPARE(out.size(), std::size_t(size));
            QVERIFY(out.find_first_not_of('x') == std::string::npos);
        } else {
            QCOMPARE(out, std::string("untouched"));
            QCOMPARE(executor.LastFailure(), CmdExecutor::Failure::kReplyTooLong);
            QCOMPARE(executor.LastFailureText(),
                     QStringLiteral("a reply of 16777217 bytes was refused (more than 16777216)"));
        }
        // Removed after each row, so the next row writes a fresh file.
        QFile::remove(big.fileName());
    }

    void lateReplyChangesNothing()
    {
        // The dongle answers 700 ms late, after the 200 ms timeout below but within the 1500 ms
        // wait.
        QVERIFY(dongle_.Control(QStringLiteral("delay 700")).startsWith(QLatin1String("OK")));
        CmdExecutor executor;
        QVERIFY(WaitConnected(executor));
        std::string out = "untouched";
        QVERIFY(!executor.Cmd(std::string("echo late"), out, 200));
        // Let the late reply arrive and be dropped.
        QTest::qWait(1500);
        QCOMPARE(out, std::string("untouched"));

        QVERIFY(dongle_.Control(QStringLiteral("delay 0")).startsWith(QLatin1String("OK")));
        std::string next;
        // The next call must get "next\n" and not the dropped "late\n", so a late reply is not
        // matched to a later request.
        QVERIFY(executor.Cmd(std::string("echo next"), next, 5000));
        QCOMPARE(next, std::string("next\n"));
        QCOMPARE(out, std::string("untouched"));
    }
};

int main(int argc, char** argv)
{
    // The offscreen platform lets Application start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("FENNIC_SINKS", "console");
    fennic::v3::Init("Marlix");
    // Declared before app, so app is destroyed first; the temporary directory is then removed as
    // main returns.
    QTemporaryDir data_dir;
    Application app(argc, argv, data_dir.path());
    CmdExecutorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "cmd_executor_test.moc"
