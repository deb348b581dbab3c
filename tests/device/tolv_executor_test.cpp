// The fixture driver against the virtual fixture on a pseudo-terminal.
#include <QtTest>

#include "cpp/device/tolv_executor.h"
#include "virtual_fixture.h"

namespace {

// Removes the spaces first and then decodes, so "A5 01 03" becomes the three bytes 0xA5, 0x01,
// 0x03.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The driver's progress lines, collected on the test's thread (the driver
// emits them on its own).
class Progress : public QObject {
public:
    // The lambda's context object is this Progress, which lives on the test thread. A line emitted
    // on the driver's thread is therefore queued, and it reaches lines only when the test thread
    // handles events. That is why the tests read these lines through QTRY_ macros or qWait.
    explicit Progress(TolvExecutor* executor)
    {
        connect(executor, &TolvExecutor::sigProcessUpdated, this, [this](const QString& line) { lines << line; });
    }
    // Keeps arrival order and returns an empty list when no line matches, so the size of the
    // result counts how often a message appeared.
    QStringList StartingWith(const QString& prefix) const
    {
        QStringList out;
        for (const QString& line : lines) {
            if (line.startsWith(prefix)) {
                out << line;
            }
        }
        return out;
    }
    QStringList lines;
};

}  // namespace

// Registering both types lets QTest::addColumn and QFETCH carry PortIds and Result in data rows.
Q_DECLARE_METATYPE(TolvExecutor::PortIds)
Q_DECLARE_METATYPE(TolvExecutor::Result)

using Result = TolvExecutor::Result;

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
    // The rows give the frame layout: A5, 01, the command, the data length, the data, one check
    // byte, then 55. "query" has length 00 and no data. Changing only the data byte from 01 to 02
    // changes the check byte from AF to A6.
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
    // Both sides are compared as spaced hex text, so a failure prints readable frames.
    QCOMPARE(TolvExecutor::BuildFrame(quint8(command), data).toHex(' '), frame.toHex(' '));
}

void TolvExecutorTest::crcCheckValue()
{
    // The ASCII digits "123456789" are the customary check input for CRC algorithms, so this pins
    // Crc8 to the variant whose check value is 0xF4.
    QCOMPARE(int(TolvExecutor::Crc8("123456789")), 0xF4);
}

void TolvExecutorTest::portFilter_data()
{
    using Ids = TolvExecutor::PortIds;
    QTest::addColumn<QVector<Ids>>("ports");
    QTest::addColumn<QStringList>("expected");
    // The fields are the port name, whether ids are known, the vendor id and the product id. The
    // rows expect a port to be kept only when both ids match adapter_a's.
    const Ids adapter_a{QStringLiteral("ttyUSB0"), true, 0x1A86, 0x7523};
    const Ids adapter_b{QStringLiteral("ttyUSB3"), true, 0x1A86, 0x7523};
    const Ids other_product{QStringLiteral("ttyUSB1"), true, 0x1A86, 0x5523};
    const Ids other_vendor{QStringLiteral("ttyACM0"), true, 0x2B9D, 0x7523};
    const Ids no_ids{QStringLiteral("ttyS0"), false, 0, 0};
    QTest::newRow("none") << QVector<Ids>{} << QStringList{};
    QTest::newRow("only others") << QVector<Ids>{no_ids, other_product, other_vendor} << QStringList{};
    // ttyUSB3 comes before ttyUSB0 because that is their input order, so the filter must not sort
    // by name.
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
    // With the variable set, findPorts returns just its value. It is unset afterwards so later
    // tests search normally. A failing QCOMPARE returns before that line and leaves the variable
    // set.
    qputenv(TolvExecutor::kPortOverrideEnv, "/dev/pts/77");
    QCOMPARE(TolvExecutor::findPorts(), QStringList{QStringLiteral("/dev/pts/77")});
    qunsetenv(TolvExecutor::kPortOverrideEnv);
}

// Every exchange below is driven from the thread that made the driver, with
// no event loop running there: the port is served by the driver's thread.
void TolvExecutorTest::framesOnTheWire()
{
    // The fixture logs frames it received as "rx" and frames it sent as "tx", in lowercase hex
    // without spaces. These are the same frames as in the frames rows.
    VirtualFixture fixture;
    QVERIFY(fixture.start());
    TolvExecutor executor;
    QVERIFY(executor.startPort(fixture.portPath()));
    QVERIFY(executor.setTypecSwitch(1));
    // Once setTypecSwitch(1) has returned true, the fixture must have received "connect 1" and
    // answered with the 04 frame carrying 00.
    QVERIFY(fixture.waitForLine(QStringLiteral("rx a501030101af55")));
    QVERIFY(fixture.waitForLine(QStringLiteral("tx a501040100be55")));
    QVERIFY(executor.setTypecSwitch(2));
    QVERIFY(fixture.waitForLine(QStringLiteral("rx a501030102a655")));
    // getTypecSwitch sends the query frame (command 05, no data) and returns the interface from
    // the answer, so right after switching to 2 it reads 2.
    QCOMPARE(int(executor.getTypecSwitch()), 2);
    QVERIFY(fixture.waitForLine(QStringLiteral("rx a50105004155")));
    QVERIFY(executor.setTypecSwitch(1));
    QCOMPARE(int(executor.getTypecSwitch()), 1);
    // The 06 answer carrying 01 is the reply to the second query, sent after switching back to 1.
    QVERIFY(fixture.waitForLine(QStringLiteral("tx a5010601016f55")));
    executor.stopPort();
}

void TolvExecutorTest::switchCodes_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Result>("result");
    QTest::addColumn<int>("code");  // as the log shows it
    // Each fault name is passed to the fixture as --fault. The code column expects SwitchCode to
    // map Ok to 0, NoReply to -1, WrongLength to -2 and Refused to -3.
    QTest::newRow("confirmed") << "none" << true << Result::Ok << 0;
    // A corrupted check byte in the reply still counts as a confirmation.
    QTest::newRow("checksum is not examined") << "crc" << true << Result::Ok << 0;
    QTest::newRow("no reply") << "silent" << false << Result::NoReply << -1;
    QTest::newRow("wrong length") << "length" << false << Result::WrongLength << -2;
    QTest::newRow("refused") << "refuse" << false << Result::Refused << -3;
}

void TolvExecutorTest::switchCodes()
{
    QFETCH(QString, fault);
    QFETCH(bool, ok);
    QFETCH(Result, result);
    QFETCH(int, code);
    VirtualFixture fixture;
    QVERIFY(fixture.start({QStringLiteral("--fault"), fault}));
    TolvExecutor executor;
    QVERIFY(executor.startPort(fixture.portPath()));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(executor.setTypecSwitch(2), ok);
    QCOMPARE(executor.lastResult(), result);
    QCOMPARE(TolvExecutor::SwitchCode(executor.lastResult()), code);
    if (result == Result::NoReply) {
        // The no-reply case must take at least 950 ms, so the driver waits for an answer rather
        // than failing as soon as the fixture stays silent.
        QVERIFY(timer.elapsed() >= 950);
    }
    executor.stopPort();
}

void TolvExecutorTest::queryResults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("iface");
    QTest::addColumn<Result>("result");
    QTest::addColumn<int>("code");  // as the log shows it
    // getTypecSwitch returns 255 whenever it fails. QueryCode maps Ok to 0, a wrong length to 254
    // and no reply to 255.
    QTest::newRow("interface 1") << "none" << 1 << Result::Ok << 0;
    QTest::newRow("wrong length") << "length" << 255 << Result::WrongLength << 254;
    QTest::newRow("no reply") << "silent" << 255 << Result::NoReply << 255;
}

void TolvExecutorTest::queryResults()
{
    QFETCH(QString, fault);
    QFETCH(int, iface);
    QFETCH(Result, result);
    QFETCH(int, code);
    VirtualFixture fixture;
    QVERIFY(fixture.start({QStringLiteral("--fault"), fault}));
    TolvExecutor executor;
    QVERIFY(executor.startPort(fixture.portPath()));
    QCOMPARE(int(executor.getTypecSwitch()), iface);
    QCOMPARE(executor.lastResult(), result);
    QCOMPARE(TolvExecutor::QueryCode(executor.lastResult()), code);
    executor.stopPort();
}

void TolvExecutorTest::splitReply()
{
    VirtualFixture fixture;
    // With "split", the reply frame reaches the driver in two pieces. Each piece is logged as a
    // separate receiving error, and the switch ends as NoReply.
    QVERIFY(fixture.start({QStringLiteral("--fault"), QStringLiteral("split")}));
    TolvExecutor executor;
    Progress progress(&executor);
    QVERIFY(executor.startPort(fixture.portPath()));
    QVERIFY(!executor.setTypecSwitch(1));
    QCOMPARE(executor.lastResult(), Result::NoReply);
    QTRY_COMPARE(progress.StartingWith(QStringLiteral("Device data receiving error: ")),
                 (QStringList{QStringLiteral("Device data receiving error: A5-01-04"),
                              QStringLiteral("Device data receiving error: 01-00-BE-55")}));
    executor.stopPort();
}

void TolvExecutorTest::closedPort()
{
    TolvExecutor executor;
    Progress progress(&executor);
    // startPort fails on a path that cannot be opened. Later calls must still return cleanly with
    // NoReply, and exactly one not-running message must appear.
    QVERIFY(!executor.startPort(QStringLiteral("/dev/nonexistent-fixture")));
    QVERIFY(!executor.setTypecSwitch(1));
    QCOMPARE(executor.lastResult(), Result::NoReply);
    QTRY_COMPARE(progress.StartingWith(QStringLiteral("设备不在运行状态!")).size(), 1);
    // stopPort must be harmless after a failed start.
    executor.stopPort();
}

void TolvExecutorTest::vanishedPortReportedOnce()
{
    VirtualFixture fixture;
    QVERIFY(fixture.start());
    TolvExecutor executor;
    Progress progress(&executor);
    QVERIFY(executor.startPort(fixture.portPath()));
    QVERIFY(executor.setTypecSwitch(1));
    // "vanish" makes the port disappear while the driver holds it. The driver's thread gets up to
    // five seconds to notice it and report "device error: ".
    fixture.control(QStringLiteral("vanish"));
    QTRY_VERIFY_WITH_TIMEOUT(!progress.StartingWith(QStringLiteral("device error: ")).isEmpty(), 5000);
    // Further traffic on the dead line must not repeat the report.
    executor.setTypecSwitch(2);
    executor.getTypecSwitch();
    // The wait lets any queued progress lines arrive before counting, and the failure message
    // joins every error line that was logged.
    QTest::qWait(300);
    const QStringList errors = progress.StartingWith(QStringLiteral("device error: "));
    QVERIFY2(errors.size() == 1, qPrintable(errors.join(QLatin1Char('|'))));
    executor.stopPort();
}

QTEST_GUILESS_MAIN(TolvExecutorTest)
#include "tolv_executor_test.moc"
