// Result notices to the group-chat robot, posted to a local HTTP server.
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QHostInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "app_test_main.h"
#include "cpp/device/tolv_executor.h"
#include "cpp/testings/tolv_testings.h"
#include "line_collector.h"
#include "local_http_server.h"
#include "virtual_fixture.h"

namespace {

// Messages may be logged from other threads, so the list is guarded by a mutex. The list grows for
// the whole run, so tests compare counts taken before and after.
QMutex g_debug_mutex;
QStringList g_debug_lines;

void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtDebugMsg) {
        QMutexLocker lock(&g_debug_mutex);
        g_debug_lines << msg;
    }
}

// Counts lines equal to text in full, not lines that contain it.
int debugCount(const QString& text)
{
    QMutexLocker lock(&g_debug_mutex);
    return g_debug_lines.count(text);
}

// The robot_id k-42 is expected to appear as the key query parameter of the webhook target.
QByteArray useCase(int counts, bool text, bool image, const QByteArray& actions)
{
    return "<usecase><counts>" + QByteArray::number(counts) + "</counts><robot_id>k-42</robot_id><text_notice>"
           + (text ? "true" : "false") + "</text_notice><image_notice>" + (image ? "true" : "false")
           + "</image_notice><actions>" + actions + "</actions></usecase>";
}

// The result is a regular expression: \d+ matches the elapsed milliseconds, and it is used only
// with hasMatch.
QString repLine(int current, int total)
{
    return QStringLiteral("执行次数: %1/%2，耗时：\\d+ms\n").arg(current).arg(total);
}

// Checks method, URL, header and the exact indented body of a text notice.
void verifyTextNotice(const LocalHttpServer::Request& req, const QString& result, int current, int total,
                      const QString& reason)
{
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.target, QByteArray("/cgi-bin/webhook/send?key=k-42"));
    QCOMPARE(req.headers.value("content-type"), QByteArray("application/json;charset=utf-8"));
    const QJsonObject got = QJsonDocument::fromJson(req.body).object();
    const QString content = got.value("text").toObject().value("content").toString();
    // The timestamp is captured from the body and inserted into the expected text, so only its
    // format is checked, not its value.
    const QRegularExpression time_re(QStringLiteral("\n时间: (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)$"));
    const QRegularExpressionMatch time = time_re.match(content);
    QVERIFY2(time.hasMatch(), qPrintable(content));
    const QString expected_content =
        QStringLiteral("结果: %1\n主机名: %2\n当前次数: %3\n总次数: %4\n原因: %5\n时间: %6")
            .arg(result, QHostInfo::localHostName())
            .arg(current)
            .arg(total)
            .arg(reason, time.captured(1));
    const QJsonObject expected{{"msgtype", "text"}, {"text", QJsonObject{{"content", expected_content}}}};
    // The whole body must equal Qt's indented rendering of the expected object, and the startsWith
    // check pins its exact opening layout.
    QCOMPARE(QString::fromUtf8(req.body), QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Indented)));
    QVERIFY(req.body.startsWith("{\n    \"msgtype\": \"text\",\n    \"text\": {\n        \"content\": "));
}

}  // namespace

class NoticeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qInstallMessageHandler(captureDebug); }
    // The environment is cleared after every test so the next one is not pointed at a server or
    // fixture that no longer exists.
    void cleanup()
    {
        qunsetenv(RobotNotifier::kWebhookBaseEnv);
        qunsetenv(TolvExecutor::kPortOverrideEnv);
    }
    void manualStopInRepetition4();
    void unknownReason_data();
    void unknownReason();
    void successSendsTextOnly();
    void nothingBeforeRepetition3_data();
    void nothingBeforeRepetition3();
    void silentServerDelaysEachNotice();
    void leavingThePageDuringARunWaitsForTheNotice();

private:
    void pointAt(const LocalHttpServer& server)
    {
        // The notifier's base URL is taken from this variable, so the notices reach this server's
        // port.
        qputenv(RobotNotifier::kWebhookBaseEnv, "http://127.0.0.1:" + QByteArray::number(server.port()));
    }
    QString write(const QByteArray& xml)
    {
        // Each call overwrites the same file in dir_.
        const QString path = dir_.filePath(QStringLiteral("notice.xml"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(xml);
        return path;
    }
    QTemporaryDir dir_;
};

void NoticeTest::manualStopInRepetition4()
{
    LocalHttpServer server;
    pointAt(server);
    TolvTestings testings;
    LineCollector lines(&testings);
    testings.setUseCasePath(write(useCase(10, true, true, "<name>sleep1s</name>")));
    testings.start();
    // Once the line for repetition 3 appears, the run is inside repetition 4, so the notice must
    // report 4 of 10 with the manual-stop reason.
    QTRY_VERIFY_WITH_TIMEOUT(lines.hasMatch(repLine(3, 10)), 15000);
    testings.stop();
    QTRY_COMPARE_WITH_TIMEOUT(lines.finished, 1, 15000);
    QCOMPARE(server.requests.size(), 2);
    verifyTextNotice(server.requests[0], QStringLiteral("用例执行失败!"), 4, 10, QStringLiteral("手动中止"));

    // The second request is the image notice. It carries a base64 PNG screenshot of the primary
    // screen and the MD5 of the decoded bytes.
    const LocalHttpServer::Request& image = server.requests[1];
    QCOMPARE(image.target, QByteArray("/cgi-bin/webhook/send?key=k-42"));
    const QJsonObject body = QJsonDocument::fromJson(image.body).object();
    QCOMPARE(body.value("msgtype").toString(), QStringLiteral("image"));
    const QByteArray png = QByteArray::fromBase64(body.value("image").toObject().value("base64").toString().toLatin1());
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(body.value("image").toObject().value("md5").toString(),
             QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Md5).toHex()));
    const QImage shot = QImage::fromData(png, "PNG");
    QCOMPARE(shot.size(), QGuiApplication::primaryScreen()->size());
    QCOMPARE(image.body, QJsonDocument(body).toJson(QJsonDocument::Indented));
    // The result line follows the notices.
    QCOMPARE(lines.lines.last(), QStringLiteral("用例执行失败!"));
}

void NoticeTest::unknownReason_data()
{
    QTest::addColumn<bool>("earlier_failure");
    QTest::newRow("first run") << false;
    // The text a refused switch recorded in the run before is not this run's.
    QTest::newRow("after a refused switch") << true;
}

void NoticeTest::unknownReason()
{
    QFETCH(bool, earlier_failure);
    // The switch of repetition 3 cannot open its port (the fixture is gone)
    // and records no failure text.
    VirtualFixture fixture;
    QVERIFY(fixture.start());
    qputenv(TolvExecutor::kPortOverrideEnv, fixture.portPath().toUtf8());
    LocalHttpServer server;
    pointAt(server);
    TolvTestings testings;
    LineCollector lines(&testings);
    testings.setUseCasePath(write(useCase(5, true, false, "<name>sleep1s</name><name>switch2iface1</name>")));
    // A first run with a refused switch records a failure text. The collector is then reset so the
    // second run is judged on its own.
    if (earlier_failure) {
        fixture.control(QStringLiteral("fault refuse"));
        testings.start();
        QTRY_COMPARE_WITH_TIMEOUT(lines.finished, 1, 20000);
        QVERIFY(lines.has(QStringLiteral("切换至接口1失败")));
        fixture.control(QStringLiteral("fault none"));
        lines.lines.clear();
        lines.finished = 0;
    }
    testings.start();
    QTRY_VERIFY_WITH_TIMEOUT(lines.hasMatch(repLine(2, 5)), 20000);
    // The fixture vanishes after repetition 2, so the switch in repetition 3 cannot open the port.
    // The reason must be the fixed unknown text, not the earlier run's failure text.
    fixture.control(QStringLiteral("vanish"));
    QTRY_COMPARE_WITH_TIMEOUT(lines.finished, 1, 20000);
    QVERIFY(lines.has(QStringLiteral("设备串口打开失败")));
    QCOMPARE(server.requests.size(), 1);
    verifyTextNotice(server.requests[0], QStringLiteral("用例执行失败!"), 3, 5, QStringLiteral("未知"));
}

void NoticeTest::successSendsTextOnly()
{
    // This is the debug line logged for the server's reply, with the reply rendered as indented
    // JSON.
    const QString answer = QStringLiteral("wechat response: {\n    \"errcode\": 0,\n    \"errmsg\": \"ok\"\n}\n");
    const int answers_before = debugCount(answer);
    LocalHttpServer server;
    pointAt(server);
    TolvTestings testings;
    LineCollector lines(&testings);
    // The image flag is set, but a success is expected to send the text notice only.
    testings.setUseCasePath(write(useCase(3, true, true, "<name>sleep1s</name>")));
    testings.start();
    QTRY_COMPARE_WITH_TIMEOUT(lines.finished, 1, 20000);
    QCOMPARE(server.requests.size(), 1);
    verifyTextNotice(server.requests[0], QStringLiteral("用例执行成功!"), 3, 3, QStringLiteral("无"));
    QCOMPARE(debugCount(answer) - answers_before, 1);
}

void NoticeTest::nothingBeforeRepetition3_data()
{
    QTest::addColumn<int>("counts");
    QTest::addColumn<bool>("text");
    QTest::addColumn<int>("stop_after");  // stop once this repetition is done; 0 = no stop
    // Counts 2 succeeds without reaching repetition 3, and stop_after 1 stops during repetition 2.
    // The last row stops in repetition 4 with text off and still expects no image notice, even
    // though the image flag is on.
    QTest::newRow("success in repetition 2") << 2 << true << 0;
    QTest::newRow("stop in repetition 2") << 5 << true << 1;
    QTest::newRow("no text notice, no image either") << 5 << false << 3;
}

void NoticeTest::nothingBeforeRepetition3()
{
    QFETCH(int, counts);
    QFETCH(bool, text);
    QFETCH(int, stop_after);
    LocalHttpServer server;
    pointAt(server);
    TolvTestings testings;
    LineCollector lines(&testings);
    testings.setUseCasePath(write(useCase(counts, text, true, "<name>sleep1s</name>")));
    testings.start();
    if (stop_after > 0) {
        QTRY_VERIFY_WITH_TIMEOUT(lines.hasMatch(repLine(stop_after, counts)), 15000);
        testings.stop();
    }
    QTRY_COMPARE_WITH_TIMEOUT(lines.finished, 1, 15000);
    // The wait gives a late notice time to reach the server before the count is checked.
    QTest::qWait(200);
    QCOMPARE(server.requests.size(), 0);
}

void NoticeTest::silentServerDelaysEachNotice()
{
    LocalHttpServer server(false);
    pointAt(server);
    TolvTestings testings;
    LineCollector lines(&testings);
    testings.setUseCasePath(write(useCase(5, true, true, "<name>sleep1s</name>")));
    testings.start();
    QTRY_VERIFY_WITH_TIMEOUT(lines.hasMatch(repLine(3, 5)), 15000);
    const int timeouts_before = debugCount(QStringLiteral("Request timeout"));
    // The stop time is read from the collector's clock, the same clock that sets finished_at.
    const qint64 stopped_at = lines.clock.elapsed();
    testings.stop();
    QTRY_COMPARE_WITH_TIMEOUT(lines.finished, 1, 30000);
    const qint64 delay = lines.finished_at - stopped_at;
    // Text and image notice, 5 s each; the stop itself is quick.
    QVERIFY2(delay >= 9900 && delay < 16000, qPrintable(QString::number(delay)));
    QCOMPARE(server.requests.size(), 2);
    // Each of the two notices is expected to log exactly one timeout.
    QCOMPARE(debugCount(QStringLiteral("Request timeout")) - timeouts_before, 2);
}

// Leaving the stress-test page during a run: the run ends as stopped and its
// notice is still sent and awaited, up to its time limit, before the runner
// is gone; it is never logged as answered when it was not.
void NoticeTest::leavingThePageDuringARunWaitsForTheNotice()
{
    LocalHttpServer server(false);
    pointAt(server);
    const int timeouts_before = debugCount(QStringLiteral("Request timeout"));
    // Counts reply lines by prefix, since the reply text itself may vary.
    const auto answered = [] {
        QMutexLocker lock(&g_debug_mutex);
        return g_debug_lines.filter(QRegularExpression(QStringLiteral("^wechat response"))).size();
    };
    const int answers_before = answered();
    {
        // The block ends while the run is in repetition 4, so destroying testings stops the run
        // and sends its notice.
        TolvTestings testings;
        LineCollector lines(&testings);
        testings.setUseCasePath(write(useCase(10, true, false, "<name>sleep1s</name>")));
        testings.start();
        QTRY_VERIFY_WITH_TIMEOUT(lines.hasMatch(repLine(3, 10)), 15000);
    }
    // By the time destruction returns, the notice is expected to have already timed out once and
    // never been logged as answered.
    QCOMPARE(debugCount(QStringLiteral("Request timeout")) - timeouts_before, 1);
    QCOMPARE(answered() - answers_before, 0);
    // The server is on this thread, so it can only read the request once the event loop runs again
    // after destruction. This is why the count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 5000);
    verifyTextNotice(server.requests[0], QStringLiteral("用例执行失败!"), 4, 10, QStringLiteral("手动中止"));
}

BENCH_APP_TEST_MAIN(NoticeTest)
#include "notice_test.moc"
