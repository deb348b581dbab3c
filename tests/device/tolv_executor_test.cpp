// The fixture driver against the virtual fixture on a pseudo-terminal.
#include <QSignalSpy>
#include <QtTest>

#include "cpp/device/tolv_executor.h"
#include "off_thread.h"
#include "virtual_fixture.h"

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QStringList linesStartingWith(const QSignalSpy& spy, const QString& prefix)
{
    QStringList out;
    for (const QList<QVariant>& args : spy) {
        const QString line = args.at(0).toString();
        if (line.startsWith(prefix)) {
            out << line;
        }
    }
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(TolvExecutor::PortIds)

class TolvExecutorTest : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void crcCheckValue();
    void portFilter_data();
    void portFilter();
    void portOverride();
    void framesOnTheWire();
    void switchCodes_data();
    void switchCodes();
    void queryResults_data();
    void queryResults();
    void splitReply();
    void closedPort();
    void vanishedPortReportedOnce();
};

void TolvExecutorTest::frames_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("connect 1") << 0x03 << hex("01") << hex("A5 01 03 01 01 AF 55");
    QTest::newRow("connect 2") << 0x03 << hex("02") << hex("A5 01 03 01 02 A6 55");
    QTest::newRow("query") << 0x05 << QByteArray() << hex("A5 01 05 00 41 55");
    QTest::newRow("connect done") << 0x04 << hex("00") << hex("A5 01 04 01 00 BE 55");
    QTest::newRow("query answer 1") << 0x06 << hex("01") << hex("A5 01 06 01 01 6F 55");
}

void TolvExecutorTest::frames()
{
    QFETCH(int, command);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, frame);
    QCOMPARE(TolvExecutor::BuildFrame(quint8(command), data).toHex(' '), frame.toHex(' '));
}

void TolvExecutorTest::crcCheckValue()
{
    QCOMPARE(int(TolvExecutor::Crc8("123456789")), 0xF4);
}

void TolvExecutorTest::portFilter_data()
{
    using Ids = TolvExecutor::PortIds;
    QTest::addColumn<QVector<Ids>>("ports");
    QTest::addColumn<QStringList>("expected");
    const Ids adapter_a{QStringLiteral("ttyUSB0"), true, 0x1A86, 0x7523};
    const Ids adapter_b{QStringLiteral("ttyUSB3"), true, 0x1A86, 0x7523};
    const Ids other_product{QStringLiteral("ttyUSB1"), true, 0x1A86, 0x5523};
    const Ids other_vendor{QStringLiteral("ttyACM0"), true, 0x2B9D, 0x7523};
    const Ids no_ids{QStringLiteral("ttyS0"), false, 0, 0};
    QTest::newRow("none") << QVector<Ids>{} << QStringList{};
    QTest::newRow("only others") << QVector<Ids>{no_ids, other_product, other_vendor} << QStringList{};
    QTest::newRow("two adapters keep system order")
        << QVector<Ids>{no_ids, adapter_b, other_vendor, adapter_a}
        << QStringList{QStringLiteral("ttyUSB3"), QStringLiteral("ttyUSB0")};
}

void TolvExecutorTest::portFilter()
{
    using Ids = TolvExecutor::PortIds;
    QFETCH(QVector<Ids>, ports);
    QFETCH(QStringList, expected);
    QCOMPARE(TolvExecutor::MatchFixturePorts(ports), expected);
}

void TolvExecutorTest::portOverride()
{
    qputenv(TolvExecutor::kPortOverrideEnv, "/dev/pts/77");
    QCOMPARE(TolvExecutor::findPorts(), QStringList{QStringLiteral("/dev/pts/77")});
    qunsetenv(TolvExecutor::kPortOverrideEnv);
}

void TolvExecutorTest::framesOnTheWire()
{
    VirtualFixture fixture;
    QVERIFY(fixture.start());
    TolvExecutor executor;
    QVERIFY(RunOffThread([&] { return executor.startPort(fixture.portPath()); }));
    QVERIFY(RunOffThread([&] { return executor.setTypecSwitch(1); }));
    QVERIFY(fixture.waitForLine(QStringLiteral("rx a501030101af55")));
    QVERIFY(fixture.waitForLine(QStringLiteral("tx a501040100be55")));
    QVERIFY(RunOffThread([&] { return executor.setTypecSwitch(2); }));
    QVERIFY(fixture.waitForLine(QStringLiteral("rx a501030102a655")));
    QCOMPARE(int(RunOffThread([&] { return executor.getTypecSwitch(); })), 2);
    QVERIFY(fixture.waitForLine(QStringLiteral("rx a50105004155")));
    QVERIFY(RunOffThread([&] { return executor.setTypecSwitch(1); }));
    QCOMPARE(int(RunOffThread([&] { return executor.getTypecSwitch(); })), 1);
    QVERIFY(fixture.waitForLine(QStringLiteral("tx a5010601016f55")));
    RunOffThread([&] { executor.stopPort(); });
}

void TolvExecutorTest::switchCodes_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    QTest::newRow("confirmed") << "none" << true << 0;
    QTest::newRow("checksum is not examined") << "crc" << true << 0;
    QTest::newRow("no reply") << "silent" << false << -1;
    QTest::newRow("wrong length") << "length" << false << -2;
    QTest::newRow("refused") << "refuse" << false << -3;
}

void TolvExecutorTest::switchCodes()
{
    QFETCH(QString, fault);
    QFETCH(bool, ok);
    QFETCH(int, code);
    VirtualFixture fixture;
    QVERIFY(fixture.start({QStringLiteral("--fault"), fault}));
    TolvExecutor executor;
    QVERIFY(RunOffThread([&] { return executor.startPort(fixture.portPath()); }));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(RunOffThread([&] { return executor.setTypecSwitch(2); }), ok);
    QCOMPARE(executor.lastErrorCode(), code);
    if (code == -1) {
        QVERIFY(timer.elapsed() >= 950);
    }
    RunOffThread([&] { executor.stopPort(); });
}

void TolvExecutorTest::queryResults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    QTest::newRow("interface 1") << "none" << 1 << 0;
    QTest::newRow("wrong length") << "length" << 255 << 254;
    QTest::newRow("no reply") << "silent" << 255 << 255;
}

void TolvExecutorTest::queryResults()
{
    QFETCH(QString, fault);
    QFETCH(int, result);
    QFETCH(int, code);
    VirtualFixture fixture;
    QVERIFY(fixture.start({QStringLiteral("--fault"), fault}));
    TolvExecutor executor;
    QVERIFY(RunOffThread([&] { return executor.startPort(fixture.portPath()); }));
    QCOMPARE(int(RunOffThread([&] { return executor.getTypecSwitch(); })), result);
    QCOMPARE(executor.lastErrorCode(), code);
    RunOffThread([&] { executor.stopPort(); });
}

void TolvExecutorTest::splitReply()
{
    VirtualFixture fixture;
    QVERIFY(fixture.start({QStringLiteral("--fault"), QStringLiteral("split")}));
    TolvExecutor executor;
    QSignalSpy progress(&executor, &TolvExecutor::sigProcessUpdated);
    QVERIFY(RunOffThread([&] { return executor.startPort(fixture.portPath()); }));
    QVERIFY(!RunOffThread([&] { return executor.setTypecSwitch(1); }));
    QCOMPARE(executor.lastErrorCode(), -1);
    const QStringList errors = linesStartingWith(progress, QStringLiteral("Device data receiving error: "));
    QCOMPARE(errors, (QStringList{QStringLiteral("Device data receiving error: A5-01-04"),
                                  QStringLiteral("Device data receiving error: 01-00-BE-55")}));
    RunOffThread([&] { executor.stopPort(); });
}

void TolvExecutorTest::closedPort()
{
    TolvExecutor executor;
    QSignalSpy progress(&executor, &TolvExecutor::sigProcessUpdated);
    QVERIFY(!RunOffThread([&] { return executor.startPort(QStringLiteral("/dev/nonexistent-fixture")); }));
    QVERIFY(!RunOffThread([&] { return executor.setTypecSwitch(1); }));
    QCOMPARE(executor.lastErrorCode(), -1);
    QVERIFY(progress.count() >= 1);
    QCOMPARE(linesStartingWith(progress, QStringLiteral("设备不在运行状态!")).size(), 1);
    RunOffThread([&] { executor.stopPort(); });
}

void TolvExecutorTest::vanishedPortReportedOnce()
{
    VirtualFixture fixture;
    QVERIFY(fixture.start());
    TolvExecutor executor;
    QSignalSpy progress(&executor, &TolvExecutor::sigProcessUpdated);
    QVERIFY(RunOffThread([&] { return executor.startPort(fixture.portPath()); }));
    QVERIFY(RunOffThread([&] { return executor.setTypecSwitch(1); }));
    fixture.control(QStringLiteral("vanish"));
    QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(progress, QStringLiteral("device error: ")).isEmpty(), 5000);
    // Further traffic on the dead line must not repeat the report.
    RunOffThread([&] { return executor.setTypecSwitch(2); });
    RunOffThread([&] { return executor.getTypecSwitch(); });
    QTest::qWait(300);
    const QStringList errors = linesStartingWith(progress, QStringLiteral("device error: "));
    QVERIFY2(errors.size() == 1, qPrintable(errors.join(QLatin1Char('|'))));
    RunOffThread([&] { executor.stopPort(); });
}

QTEST_GUILESS_MAIN(TolvExecutorTest)
#include "tolv_executor_test.moc"
