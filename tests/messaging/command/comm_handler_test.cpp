// CommHandler's own network thread against a real mosquitto broker that goes
// away and comes back.
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

#include "cpp/cmd/comm_handler.h"
#include "fennic/fennic.h"
#include "support/mailbox.h"
#include "support/mosquitto_broker.h"

class CommHandlerTest : public QObject {
    Q_OBJECT

private slots:
    void reconnectsByItselfAndSignalsEachChange()
    {
        testsupport::MosquittoBroker broker;
        QVERIFY2(broker.Start(), broker.Output().c_str());
        int connects = 0;
        int disconnects = 0;
        // Receives the queued signals; its end drops any still queued.
        QObject receiver;
        {
            CommHandler handler(QStringLiteral("Marlix"));
            connect(&handler, &CommHandler::SigConnect, &receiver, [&] { ++connects; });
            connect(&handler, &CommHandler::SigDisconnect, &receiver, [&] { ++disconnects; });
            handler.Connect(QString::fromStdString(broker.address()), static_cast<quint16>(broker.port()));
            QTRY_VERIFY_WITH_TIMEOUT(handler.IsConnected(), 15000);
            QTRY_COMPARE_WITH_TIMEOUT(connects, 1, 5000);

            broker.Stop();
            QTRY_VERIFY_WITH_TIMEOUT(!handler.IsConnected(), 15000);
            // Every failed reconnection attempt while the broker is away ends
            // a connection too, and is signalled as such.
            QTRY_VERIFY_WITH_TIMEOUT(disconnects >= 1, 5000);

            QVERIFY2(broker.Start(), broker.Output().c_str());
            QTRY_VERIFY_WITH_TIMEOUT(handler.IsConnected(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(connects, 2, 5000);

            // The connection works again once the owner subscribes anew.
            testsupport::Mailbox inbox;
            QCOMPARE(handler.SubscribeSignal("t/back", inbox.Handler()), 0);
            std::string text;
            QElapsedTimer timer;
            timer.start();
            bool got = false;
            while (!got && timer.elapsed() < 10000) {
                handler.PublishSignal("t/back", "again");
                got = inbox.Take(text, std::chrono::milliseconds(500));
            }
            QVERIFY(got);
            QCOMPARE(text, std::string("again"));
        }
        QCOMPARE(connects, 2);
    }
};

int main(int argc, char** argv)
{
    qputenv("FENNIC_SINKS", "console");
    fennic::v3::Init("Marlix");
    QCoreApplication app(argc, argv);
    Mq::TarnBus::Init();
    CommHandlerTest test;
    const int rc = QTest::qExec(&test, argc, argv);
    Mq::TarnBus::Cleanup();
    return rc;
}

#include "comm_handler_test.moc"
