// MQTT over the USB network stack bridge (the stand-in library, whose sockets
// are numbered from 60 here): a real mosquitto broker reached through the
// in-process SOCKS5 relay and bridge sockets; host names cannot be reached.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "lwip/lwip_fd_set.h"
#include "lwip/socks_handshake.h"
#include "support/looped_client.h"
#include "support/mailbox.h"
#include "support/mosquitto_broker.h"
#include "transport.h"

using namespace std::chrono_literals;

namespace {

class MqttBridge : public testing::Test {
protected:
    void SetUp() override
    {
        // main picks the transport before any test runs; these tests need the bridge.
        ASSERT_EQ(Mq::Transport::Current(), Mq::Transport::Kind::Bridge);
        ASSERT_TRUE(broker_.Start()) << broker_.Output();
    }

    testsupport::MosquittoBroker broker_;
};

TEST_F(MqttBridge, RoundTripOverBridgeSocketsNumberedAbove50)
{
    // The connect log lines go to stdout and are checked below.
    testing::internal::CaptureStdout();
    testsupport::LoopedClient client("bridge");
    ASSERT_EQ(client.Start(broker_.address(), broker_.port()), 0);
    const bool connected = client.WaitConnects(1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected) << out << broker_.Output();

    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, std::regex("Connect broker succuss: (\\d+)"))) << out;
    // The socket number is read from the broker-connect line.
    EXPECT_GE(std::stoi(match[1]), 50) << "the broker's connection is a bridge socket above the old set size";
    EXPECT_NE(out.find("net__try_connect_tcp_lwip: " + broker_.address() + ", " + std::to_string(broker_.port())),
              std::string::npos)
        << out;

    testsupport::Mailbox box;
    ASSERT_EQ(client.SubscribeSignal("bridge/echo", box.Handler()), 0);
    // Until the subscription is acknowledged a publish could overtake it.
    std::string text;
    // Publishes again every 200 ms, for up to 50 tries, until the mailbox holds a message.
    for (int i = 0; i < 50 && box.Count() == 0; ++i) {
        ASSERT_EQ(client.PublishSignal("bridge/echo", "over the bridge"), 0);
        box.Take(text, 200ms);
    }
    if (text.empty()) {
        // When the loop gave up with no text, one last wait for a message.
        ASSERT_TRUE(box.Take(text));
    }
    EXPECT_EQ(text, "over the bridge");
}

TEST_F(MqttBridge, HostNameCannotConnect)
{
    testsupport::LoopedClient client;
    ASSERT_EQ(client.Start("localhost", broker_.port()), 0);
    EXPECT_FALSE(client.WaitConnects(1, 3s)) << "the bridge has no name lookup";
}

// steps is the expected sequence of Next results, and last_reply the expected Reply after all
// pieces.
struct HandshakeCase {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;  // what the client sends, in pieces
    std::vector<Mq::SocksHandshake::Step> steps;
    std::vector<uint8_t> last_reply;
};

// Lets test output name a case instead of dumping its bytes.
void PrintTo(const HandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SocksHandshakeTest : public testing::TestWithParam<HandshakeCase> {};

TEST_P(SocksHandshakeTest, Steps)
{
    using Step = Mq::SocksHandshake::Step;
    const auto& c = GetParam();
    Mq::SocksHandshake handshake("user", "secret");
    std::vector<Step> steps;
    for (const auto& piece : c.pieces) {
        handshake.Add(piece.data(), piece.size());
        // After each piece Next runs until it needs more input. Reply lets the loop continue, and
        // any other step ends it for this piece.
        for (Step step = handshake.Next(); step != Step::NeedMore; step = handshake.Next()) {
            steps.push_back(step);
            if (step != Step::Reply) {
                break;
            }
        }
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(handshake.Reply(), c.last_reply);
}

using Step = Mq::SocksHandshake::Step;
const std::vector<uint8_t> kGreeting = {5, 2, 0, 2};
// The lengths 4 and 6 belong to "user" and "secret", the credentials the handshake is built with.
const std::vector<uint8_t> kAuth = {1, 4, 'u', 's', 'e', 'r', 6, 's', 'e', 'c', 'r', 'e', 't'};
const std::vector<uint8_t> kIpv4 = {5, 1, 0, 1, 127, 0, 0, 9, 0x07, 0x5B};

INSTANTIATE_TEST_SUITE_P(
    Cases, SocksHandshakeTest,
    testing::Values(
        HandshakeCase{"Ipv4InOnePiece",
                      {[] {
                          std::vector<uint8_t> all = kGreeting;
                          all.insert(all.end(), kAuth.begin(), kAuth.end());
                          all.insert(all.end(), kIpv4.begin(), kIpv4.end());
                          return all;
                      }()},
                      {Step::Reply, Step::Reply, Step::ConnectIpv4},
                      {1, 0}},
        HandshakeCase{"ByteByByte",
                      [] {
                          std::vector<std::vector<uint8_t>> bytes;
                          for (const auto* part : {&kGreeting, &kAuth, &kIpv4}) {
                              for (uint8_t b : *part) {
                                  // Every byte becomes its own piece, so the handshake must buffer
                                  // partial messages and still give the same steps.
                                  bytes.push_back({b});
                              }
                          }
                          return bytes;
                      }(),
                      {Step::Reply, Step::Reply, Step::ConnectIpv4},
                      {1, 0}},
        HandshakeCase{
            "WrongPassword", {kGreeting, {1, 4, 'u', 's', 'e', 'r', 1, 'x'}}, {Step::Reply, Step::Refuse}, {1, 1}},
        HandshakeCase{"NoPasswordMethod", {{5, 1, 0}}, {Step::Refuse}, {5, 0xFF}},
        HandshakeCase{"HostName",
                      {kGreeting, kAuth, {5, 1, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0x07, 0x5B}},
                      {Step::Reply, Step::Reply, Step::ConnectName},
                      {5, 8, 0, 1, 0, 0, 0, 0, 0, 0}},
        HandshakeCase{"NotConnect",
                      {kGreeting, kAuth, {5, 2, 0, 1, 127, 0, 0, 9, 0x07, 0x5B}},
                      {Step::Reply, Step::Reply, Step::Refuse},
                      {5, 7, 0, 1, 0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return std::string(info.param.name); });

TEST(SocksHandshakeAddress, Ipv4HostAndPort)
{
    Mq::SocksHandshake handshake("user", "secret");
    for (const auto* part : {&kGreeting, &kAuth, &kIpv4}) {
        handshake.Add(part->data(), part->size());
    }
    // Runs past the two replies to the connect step, after which Host and Port are set.
    while (handshake.Next() == Step::Reply) {
    }
    EXPECT_EQ(handshake.Host(), "127.0.0.9");
    EXPECT_EQ(handshake.Port(), 1883);
}

// The bridge's own sets hold sockets 0 to 49 and a bridge library may copy a whole
// one back, so a set handed to Lwip_select is never smaller; higher sockets grow it.
TEST(LwipFdSet, NeverSmallerThanTheBridgesFixedSet)
{
    // The fixed set's socket count rounded up to whole bytes.
    constexpr size_t kFixedBytes = (Mq::LwipFdSet::kFixedSetSockets + 7) / 8;
    struct Case {
        std::vector<int> sockets;
        size_t min_bytes;
    };
    // A set never drops below the fixed size. Higher sockets need one bit each from 0 up, so 60
    // needs (61 + 7) / 8 = 8 bytes and 200 needs (201 + 7) / 8 = 26.
    const Case cases[] = {{{}, kFixedBytes}, {{3}, kFixedBytes}, {{3, 49}, kFixedBytes}, {{60}, 8}, {{3, 200}, 26}};
    for (const auto& c : cases) {
        Mq::LwipFdSet set;
        for (int s : c.sockets) {
            set.Add(s);
        }
        set.Data(set.Count());
        EXPECT_GE(set.Size(), c.min_bytes) << "largest socket " << set.Count() - 1;
        for (int s : c.sockets) {
            EXPECT_TRUE(set.Has(s)) << s;
        }
        // Socket 0 is never added, so its bit must stay clear.
        EXPECT_FALSE(set.Has(0));
    }
}

}  // namespace
