// NetworkManager with the system's ping program. Only loopback and names
// under ".invalid" are pinged.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QtTest>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "cpp/cmd/network_manager.h"
#include "cpp/cmd/ping_command.h"
#include "fennic/fennic.h"

namespace {

// Who sends SIGKILL, and to whom: QProcess::kill() ends in kill(2), which
// this program provides in front of the C library's.
std::mutex g_kill_mutex;
std::vector<std::pair<pid_t, pid_t>> g_kills;  // (sending thread, target)

std::vector<std::pair<pid_t, pid_t>> TakeKills()
{
    std::lock_guard<std::mutex> lock(g_kill_mutex);
    std::vector<std::pair<pid_t, pid_t>> kills;
    kills.swap(g_kills);
    return kills;
}

// A ping child of this process is running.
bool PingChildRunning()
{
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    const QByteArray parent = QByteArray::number(getpid());
    while (it.hasNext()) {
        QFile stat(it.next() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (comm) state ppid ..."
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0 || !line.contains("(ping)")) {
            continue;
        }
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1] == parent) {
            return true;
        }
    }
    return false;
}

// Collects the results on the test's thread (the signal comes queued).
class Results : public QObject {
public:
    explicit Results(NetworkManager& manager)
    {
        connect(&manager, &NetworkManager::sigPingFinished, this,
                [this](QString ip, bool online) { list.append(qMakePair(ip, online)); });
    }
    QList<QPair<QString, bool>> list;
};

}  // namespace

class NetworkManagerTest : public QObject {
    Q_OBJECT

private slots:
    void recognisesReplies_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("answered");
        QTest::newRow("one reply of two") << QByteArray(
            "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
            "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.04 ms\n")
                                          << true;
        QTest::newRow("unreachable") << QByteArray(
            "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n"
            "2 packets transmitted, 0 received, +1 errors, 100% packet loss\n")
                                     << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }

    void recognisesReplies()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, answered);
        QCOMPARE(PingAnswered(output), answered);
    }

    void reportsReachability_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("online");
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("unknown host") << QStringLiteral("nowhere.invalid") << false;
        QTest::newRow("option-like text") << QStringLiteral("-c9") << false;
    }

    void reportsReachability()
    {
        QFETCH(QString, address);
        QFETCH(bool, online);
        NetworkManager manager;
        Results results(manager);
        QVERIFY(manager.Ping(address));
        QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 1, 15000);
        QCOMPARE(results.list.first().first, address);
        QCOMPARE(results.list.first().second, online);
    }

    void oneCheckPerAddressAtATime()
    {
        NetworkManager manager;
        Results results(manager);
        QVERIFY(manager.Ping(QStringLiteral("127.0.0.1")));
        QVERIFY(!manager.Ping(QStringLiteral("127.0.0.1")));
        // Another address is a check of its own.
        QVERIFY(manager.Ping(QStringLiteral("nowhere.invalid")));
        QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 2, 15000);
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
        for (int i = 0; i < 100 && !again; ++i) {
            again = manager.Ping(QStringLiteral("127.0.0.1"));
            if (!again) {
                QTest::qWait(50);
            }
        }
        QVERIFY(again);
        QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 3, 15000);
    }

    // The process object belongs to the pool thread that waits on it; the
    // destroying thread must not reach into it.
    void destroyingKillsThePingFromItsOwnThread()
    {
        const pid_t destroying_thread = gettid();
        int kills = 0;
        // The ping may end by itself before the manager goes; try again then.
        for (int attempt = 0; attempt < 30 && kills == 0; ++attempt) {
            TakeKills();
            auto manager = std::make_unique<NetworkManager>();
            QVERIFY(manager->Ping(QStringLiteral("127.0.0.1")));
            QElapsedTimer timer;
            timer.start();
            while (!PingChildRunning() && timer.elapsed() < 10000) {
                QThread::usleep(200);
            }
            manager.reset();
            for (const auto& kill : TakeKills()) {
                QVERIFY2(kill.first != destroying_thread, "the ping was killed from the destroying thread");
                ++kills;
            }
        }
        QVERIFY(kills > 0);
    }

    void destroyingStopsRunningChecks()
    {
        auto manager = std::make_unique<NetworkManager>();
        QVERIFY(manager->Ping(QStringLiteral("127.0.0.1")));
        QVERIFY(manager->Ping(QStringLiteral("127.0.0.2")));
        QElapsedTimer timer;
        timer.start();
        manager.reset();
        QVERIFY(timer.elapsed() < 10000);
    }
};

extern "C" int kill(pid_t pid, int sig) noexcept
{
    using KillFn = int (*)(pid_t, int);
    // A sanitizer runtime may wrap kill itself; go through its wrapper then.
    static const KillFn real = [] {
        void* fn = dlsym(RTLD_DEFAULT, "__interceptor_kill");
        return reinterpret_cast<KillFn>(fn != nullptr ? fn : dlsym(RTLD_NEXT, "kill"));
    }();
    if (sig == SIGKILL) {
        std::lock_guard<std::mutex> lock(g_kill_mutex);
        g_kills.emplace_back(gettid(), pid);
    }
    return real(pid, sig);
}

int main(int argc, char** argv)
{
    qputenv("FENNIC_SINKS", "console");
    fennic::v3::Init("Marlix");
    QCoreApplication app(argc, argv);
    NetworkManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "network_manager_test.moc"
