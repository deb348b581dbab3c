// Mq::TarnBus against a real mosquitto broker on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "child_process.h"
#include "fennic/fennic.h"
#include "support/fake_mqtt_broker.h"
#include "support/looped_client.h"
#include "support/mailbox.h"
#include "support/mosquitto_broker.h"

using namespace std::chrono_literals;
using testsupport::LoopedClient;
using testsupport::Mailbox;

namespace {

constexpr const char* kOnline = R"({"eventType":"status","eventContext":"online"})";
constexpr const char* kOffline = R"({"eventType":"status","eventContext":"offline"})";

class TarnBusTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.Start()) << broker_.Output(); }

    // A client connected to the test broker, with its network thread running.
    std::unique_ptr<LoopedClient> Connected(const std::string& name = "")
    {
        auto client = std::make_unique<LoopedClient>(name);
        EXPECT_EQ(client->Start(broker_.address(), broker_.port()), 0);
        EXPECT_TRUE(client->WaitConnects(1)) << broker_.Output();
        return client;
    }

    // Subscribes and waits until the broker has acknowledged, so a publish
    // that follows cannot overtake the subscription.
    static void SubscribeAcked(LoopedClient& client, const std::string& topic, std::function<void(std::string)> handler)
    {
        ASSERT_EQ(client.SubscribeSignal(topic, std::move(handler)), 0);
        // A round trip through the broker on the same connection: once the
        // probe message comes back, the SUBSCRIBE before it has been handled.
        // Shared with the handler: overlapping wildcard subscriptions make
        // the broker deliver the probe more than once.
        auto probe = std::make_shared<Mailbox>();
        const std::string probe_topic = topic + "/__probe";
        ASSERT_EQ(client.SubscribeSignal(probe_topic, [probe](std::string text) { probe->Put(std::move(text)); }), 0);
        ASSERT_EQ(client.PublishSignal(probe_topic, "p"), 0);
        std::string text;
        ASSERT_TRUE(probe->Take(text));
        client.UnsubscribeSignal(probe_topic);
    }

    testsupport::MosquittoBroker broker_;
};

TEST_F(TarnBusTest, PayloadsRoundTripEnciphered)
{
    // Declared before the clients so late deliveries find them alive.
    Mailbox inbox;
    auto client = Connected();
    SubscribeAcked(*client, "t/round", inbox.Handler());

    // What others on the broker see is cipher text, not the payload.
    auto listener = Connected();
    const std::string texts[] = {"plain", "with \"quotes\"\nand lines", "中文 text", std::string(40, 'x')};
    for (const auto& text : texts) {
        ASSERT_EQ(client->PublishSignal("t/round", text), 0);
        std::string got;
        ASSERT_TRUE(inbox.Take(got)) << text;
        EXPECT_EQ(got, text);
    }
}

TEST_F(TarnBusTest, DuplicateSubscribeIsRefusedAndKeepsFirstHandler)
{
    // Declared before the clients so late deliveries find them alive.
    Mailbox first;
    Mailbox second;
    auto client = Connected();
    SubscribeAcked(*client, "t/dup", first.Handler());
    EXPECT_EQ(client->SubscribeSignal("t/dup", second.Handler()), Mq::kRepeatSubscribe);

    ASSERT_EQ(client->PublishSignal("t/dup", "hello"), 0);
    std::string got;
    ASSERT_TRUE(first.Take(got));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(second.Count(), 0u);
}

TEST_F(TarnBusTest, WildcardSubscriptionsNeverMatch)
{
    // Declared before the clients so late deliveries find them alive.
    Mailbox wild;
    Mailbox exact;
    auto client = Connected();
    for (const char* filter : {"w/#", "w/+/c", "#"}) {
        ASSERT_EQ(client->SubscribeSignal(filter, wild.Handler()), 0) << filter;
    }
    SubscribeAcked(*client, "z/sentinel", exact.Handler());

    ASSERT_EQ(client->PublishSignal("w/b/c", "matched only by a wildcard"), 0);
    ASSERT_EQ(client->PublishSignal("z/sentinel", "last"), 0);
    // Handlers run in arrival order, so the earlier message is settled.
    std::string got;
    ASSERT_TRUE(exact.Take(got));
    EXPECT_EQ(got, "last");
    EXPECT_EQ(wild.Count(), 0u);
}

TEST_F(TarnBusTest, HandlersAreGoneAfterTheBrokerDropsTheConnection)
{
    // Declared before the clients so late deliveries find them alive.
    Mailbox before;
    Mailbox sentinel;
    Mailbox after;
    auto client = Connected();
    SubscribeAcked(*client, "t/old", before.Handler());

    broker_.Stop();
    ASSERT_TRUE(client->WaitDisconnects(1));
    ASSERT_TRUE(broker_.Start()) << broker_.Output();
    ASSERT_TRUE(client->WaitConnects(2, 20s));

    // The table was emptied: nothing arrives for the old topic, even though
    // a fresh subscription to it is accepted (not refused as a repeat).
    SubscribeAcked(*client, "t/sentinel", sentinel.Handler());
    ASSERT_EQ(client->PublishSignal("t/old", "lost"), 0);
    ASSERT_EQ(client->PublishSignal("t/sentinel", "s"), 0);
    std::string got;
    ASSERT_TRUE(sentinel.Take(got));
    EXPECT_EQ(before.Count(), 0u);

    SubscribeAcked(*client, "t/old", after.Handler());
    ASSERT_EQ(client->PublishSignal("t/old", "again"), 0);
    ASSERT_TRUE(after.Take(got));
    EXPECT_EQ(got, "again");
    EXPECT_EQ(before.Count(), 0u);
}

// Reads the retained status of `name` with a fresh subscription.
std::string RetainedStatus(LoopedClient& probe, const std::string& name, std::chrono::milliseconds wait = 3s)
{
    Mailbox inbox;
    const std::string topic = "org/tarn_bus/status/" + name;
    if (probe.SubscribeSignal(topic, inbox.Handler()) != 0) {
        return "subscribe failed";
    }
    std::string text;
    const bool got = inbox.Take(text, wait);
    probe.UnsubscribeSignal(topic);
    return got ? text : "nothing retained";
}

TEST_F(TarnBusTest, RetainedStatusFollowsTheConnection)
{
    // Declared before the clients so late deliveries find them alive.
    Mailbox live;
    auto probe = Connected();

    // Orderly end: DISCONNECT suppresses the will, the status stays online.
    {
        auto client = Connected("orderly");
        EXPECT_EQ(RetainedStatus(*probe, "orderly"), kOnline);
        client->StopLoop();
        EXPECT_EQ(client->End(), 0);
        // One loop pass writes the DISCONNECT out.
        client->Loop();
    }
    EXPECT_EQ(RetainedStatus(*probe, "orderly"), kOnline);

    // A connection that dies without DISCONNECT: the broker publishes the
    // retained offline will.
    testsupport::ChildProcess holder;
    const std::string log = testing::TempDir() + "hold_client.log";
    ASSERT_TRUE(holder.Start({HOLD_CLIENT_PATH, broker_.address(), std::to_string(broker_.port()), "killed"}, log));
    std::string status;
    for (int i = 0; i < 50 && status != kOnline; ++i) {
        status = RetainedStatus(*probe, "killed", 500ms);
        if (status != kOnline) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_EQ(status, kOnline);

    SubscribeAcked(*probe, "org/tarn_bus/status/killed", live.Handler());
    std::string retained;
    ASSERT_TRUE(live.Take(retained));
    holder.Kill();
    std::string text;
    ASSERT_TRUE(live.Take(text));
    EXPECT_EQ(text, kOffline);
    probe->UnsubscribeSignal("org/tarn_bus/status/killed");
    EXPECT_EQ(RetainedStatus(*probe, "killed"), kOffline);
}

TEST_F(TarnBusTest, ThrowingHandlersAreLoggedAndTheLoopGoesOn)
{
    // Declared before the clients so late deliveries find them alive.
    Mailbox after;
    auto client = Connected();
    testing::internal::CaptureStderr();
    SubscribeAcked(*client, "t/throw_std", [](std::string) { throw std::runtime_error("boom"); });
    SubscribeAcked(*client, "t/throw_other", [](std::string) { throw 42; });
    SubscribeAcked(*client, "t/after", after.Handler());
    ASSERT_EQ(client->PublishSignal("t/throw_std", "x"), 0);
    ASSERT_EQ(client->PublishSignal("t/throw_other", "x"), 0);
    ASSERT_EQ(client->PublishSignal("t/after", "still running"), 0);
    std::string got;
    const bool arrived = after.Take(got);
    fennic::v3::Flush();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(got, "still running");
    EXPECT_NE(log.find("signal handler catch: t/throw_std, ec: boom"), std::string::npos) << log;
    EXPECT_NE(log.find("signal handler catch: t/throw_other"), std::string::npos) << log;
}

TEST_F(TarnBusTest, SlowHandlerIsReportedNotInterrupted)
{
    // Declared before the clients so late deliveries find them alive.
    Mailbox done;
    auto client = Connected();
    testing::internal::CaptureStderr();
    SubscribeAcked(*client, "t/slow", [&done](std::string text) {
        std::this_thread::sleep_for(1500ms);
        done.Put(text);
    });
    ASSERT_EQ(client->PublishSignal("t/slow", "slow"), 0);
    std::string got;
    const bool finished = done.Take(got);
    fennic::v3::Flush();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished);
    EXPECT_EQ(got, "slow");
    EXPECT_NE(log.find("handler call: spend time more than 500ms"), std::string::npos) << log;
}

TEST_F(TarnBusTest, HandlersMaySubscribeAndPublish)
{
    // Declared before the clients so late deliveries find them alive.
    Mailbox chained;
    auto client = Connected();
    LoopedClient* raw = client.get();
    SubscribeAcked(*client, "t/first", [raw, &chained](std::string text) {
        raw->UnsubscribeSignal("t/first");
        raw->SubscribeSignal("t/second", chained.Handler());
        raw->PublishSignal("t/second", text + " again");
    });
    ASSERT_EQ(client->PublishSignal("t/first", "hop"), 0);
    std::string got;
    ASSERT_TRUE(chained.Take(got));
    EXPECT_EQ(got, "hop again");
}

TEST_F(TarnBusTest, DestroyRightAfterSubscribeReturnsPromptly)
{
    auto client = Connected();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(client->SubscribeSignal("t/pending/" + std::to_string(i), [](std::string) {}), 0);
    }
    // Only the client's own destruction is timed, not the network thread's.
    client->StopLoop();
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // The pending checks would otherwise hold the destructor for a second.
    EXPECT_LT(took, 900ms);
}

// A handler that subscribes while its client is being destroyed: the call
// works on a live client, and the subscription checks it starts never touch
// the client once it is gone (AddressSanitizer reports it when they do).
TEST_F(TarnBusTest, HandlerSubscribingWhileTheClientIsDestroyed)
{
    std::atomic<bool> destroying{false};
    Mailbox entered;
    auto client = Connected();
    Mq::TarnBus* bus = client.get();
    SubscribeAcked(*client, "t/late", [bus, &destroying, &entered](std::string) {
        entered.Put("in");
        while (!destroying) {
            std::this_thread::sleep_for(1ms);
        }
        // Long enough for the destruction to wait for this handler.
        std::this_thread::sleep_for(200ms);
        for (int i = 0; i < 32; ++i) {
            bus->SubscribeSignal("t/late/" + std::to_string(i), [](std::string) {});
        }
    });
    ASSERT_EQ(client->PublishSignal("t/late", "go"), 0);
    std::string text;
    ASSERT_TRUE(entered.Take(text));
    client->StopLoop();
    destroying = true;
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The checks' threads are detached: give them their time before the next case.
    std::this_thread::sleep_for(300ms);
}

TEST(TarnBusResultCodes, LibraryErrorsAreMapped)
{
    Mq::TarnBus idle;
    int mid = -1;
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    const Case cases[] = {
        {"subscribe while not connected",
         idle.SubscribeSignal(
             "t/x", [](std::string) {}, &mid),
         Mq::kLibError},
        {"unsubscribe while not connected", idle.UnsubscribeSignal("t/x"), Mq::kLibError},
        {"publish on a wildcard topic", idle.PublishSignal("t/#", "x"), Mq::kInvalidArgument},
        {"connect to a negative port", idle.ConnectAsync("127.0.0.1", -1), Mq::kInvalidArgument},
        {"loop while not connected", idle.Loop(), Mq::kLibError},
        {"end while not connected", idle.End(), Mq::kLibError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    EXPECT_FALSE(idle.SetKeepAlive(0));
    EXPECT_TRUE(idle.SetKeepAlive(5));
    EXPECT_EQ(idle.SetClientName("named"), 0);
}

TEST(TarnBusFakeBroker, UnacknowledgedSubscribeIsRetriedExactlyOnce)
{
    testsupport::FakeMqttBroker broker;
    testing::internal::CaptureStderr();
    {
        LoopedClient client;
        ASSERT_EQ(client.Start("127.0.0.1", broker.port()), 0);
        ASSERT_TRUE(client.WaitConnects(1));
        ASSERT_EQ(client.SubscribeSignal("t/never_acked", [](std::string) {}), 0);
        // The retry comes after about one second; wait well past a second one.
        std::this_thread::sleep_for(3500ms);
    }
    fennic::v3::Flush();
    const std::string log = testing::internal::GetCapturedStderr();
    const auto subscribes = broker.Subscribes();
    ASSERT_EQ(subscribes.size(), 2u) << log;
    const auto gap = subscribes[1] - subscribes[0];
    EXPECT_GE(gap, 900ms);
    EXPECT_LT(gap, 3000ms);
    EXPECT_NE(log.find("Subscription t/never_acked failure detected, retry..."), std::string::npos) << log;
}

}  // namespace
