// NetworkManager with the system's ping program. Only loopback and names
// under ".invalid" are pinged.
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QtTest>

#include <memory>

#include "cpp/cmd/network_manager.h"
#include "fennic/fennic.h"

namespace {

// Collects the results on the test's thread (the signal comes queued).
class Results : public QObject {
public:
    explicit Results(NetworkManager& manager)
    {
        // The lambda runs in this object's thread, so list is only touched there; the QTRY macros
        // spin the event loop that delivers each result.
        connect(&manager, &NetworkManager::sigPingFinished, this,
                [this](QString ip, bool online) { list.append(qMakePair(ip, online)); });
    }
    QList<QPair<QString, bool>> list;
};

}  // namespace

class NetworkManagerTest : public QObject {
    Q_OBJECT

private slots:
    void reportsReachability_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("online");
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("unknown host") << QStringLiteral("nowhere.invalid") << false;
        // An address that reads like a ping option is expected to be reported offline.
        QTest::newRow("option-like text") << QStringLiteral("-c9") << false;
    }

    void reportsReachability()
    {
        QFETCH(QString, address);
        QFETCH(bool, online);
        NetworkManager manager;
        Results results(manager);
        QVERIFY(manager.Ping(address));
        // Exactly one result per accepted Ping is expected, echoing the address with its verdict.
        QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 1, 15000);
        QCOMPARE(results.list.first().first, address);
        QCOMPARE(results.list.first().second, online);
    }

    void oneCheckPerAddressAtATime()
    {
        NetworkManager manager;
        Results results(manager);
        QVERIFY(manager.Ping(QStringLiteral("127.0.0.1")));
        // A second Ping for an address still being checked is refused and must not produce a
        // result of its own.
        QVERIFY(!manager.Ping(QStringLiteral("127.0.0.1")));
        // Another address is a check of its own.
        QVERIFY(manager.Ping(QStringLiteral("nowhere.invalid")));
        QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 2, 15000);
        // Waits half a second more to catch a late duplicate result before counting again.
        QTest::qWait(500);
        QCOMPARE(results.list.size(), 2);
        int loopback = 0;
        for (const auto& r : results.list) {
            loopback += r.first == QLatin1String("127.0.0.1") ? 1 : 0;
        }
        QCOMPARE(loopback, 1);
        // Once finished, the address can be checked again.
        // (The entry goes just after the signal, so allow a moment.)
        bool again = false;
        // Retries for up to 100 × 50 ms = 5 s until the finished check no longer blocks the
        // address.
        for (int i = 0; i < 100 && !again; ++i) {
            again = manager.Ping(QStringLiteral("127.0.0.1"));
            if (!again) {
                QTest::qWait(50);
            }
        }
        QVERIFY(again);
        QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 3, 15000);
    }

    void destroyingStopsRunningChecks()
    {
        auto manager = std::make_unique<NetworkManager>();
        QVERIFY(manager->Ping(QStringLiteral("127.0.0.1")));
        QVERIFY(manager->Ping(QStringLiteral("127.0.0.2")));
        QElapsedTimer timer;
        timer.start();
        manager.reset();
        // Destroying the manager with two checks still running must return within 10 s.
        QVERIFY(timer.elapsed() < 10000);
    }
};

int main(int argc, char** argv)
{
    // The sink choice is placed in the environment before the logger is initialised.
    qputenv("FENNIC_SINKS", "console");
    fennic::v3::Init("Marlix");
    // A QCoreApplication must exist before the tests run, so queued signals and QTRY waits have an
    // event loop.
    QCoreApplication app(argc, argv);
    NetworkManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "network_manager_test.moc"
