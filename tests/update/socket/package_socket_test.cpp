// AsioPackageSocket, AsioTcpConnector and TcpClient against the virtual dongle's TLS
// package server: numbering, dispatch of what arrives, closing, time limits, and the
// refusal of a header that announces a huge body.
#include <gtest/gtest.h>

#include <asio/error.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/network/socket/asio/asio_package_socket.h"
#include "common/network/socket/socket_factory.h"
#include "common/package/query_package.h"
#include "farrow/error_code.h"
#include "log_capture.h"
#include "peak_memory.h"
#include "socket_test_support.h"
#include "test_support.h"

namespace dongle {
namespace {

using farrow_test::CaseAddress;
using farrow_test::LogCapture;
using farrow_test::PackageRecords;
using farrow_test::WaitUntil;

// Generous limit for the TLS connect; tests that expect a timeout pass their own shorter one.
constexpr uint32_t kConnectLimitMs = 10000;

// A query for the field macAddr, which the virtual dongle answers from its --info-mac argument.
std::shared_ptr<BasePackage> MacQuery()
{
    auto query = std::make_shared<QueryPackage>();
    query->SetText(R"({"field":"macAddr"})");
    return query->ToBasePackage();
}

class PackageSocketTest : public testing::Test {
protected:
    // Starts the dongle on the case's own address and connects to it.
    void Connect(int case_number, const std::vector<std::string>& dongle_args = {})
    {
        std::string error;
        // Each test passes its own case number, so each server listens on a separate loopback
        // address.
        ASSERT_TRUE(dongle_.StartPackageServer(CaseAddress(case_number), dongle_args, &error)) << error;
        client_ = std::make_unique<TcpClient>(io_.Context(), CommunicationMode::Socket);
        ASSERT_TRUE(client_->Connect(dongle_.Address(), dongle_.PackagePort(), kConnectLimitMs)) << dongle_.Output();
        // The concrete socket type is needed for SendResponse, SetRequestHandler, PendingCount,
        // Close and SetResponseLimit.
        socket_ = std::dynamic_pointer_cast<AsioPackageSocket>(client_->GetSocket());
        ASSERT_NE(socket_, nullptr);
    }

    void Control(const std::string& line)
    {
        const std::string answer = dongle_.Control(line);
        // rfind at position 0 is a prefix test: the control answer must begin with "OK".
        ASSERT_EQ(answer.rfind("OK", 0), 0u) << answer;
    }

    // io_ is declared first, so it is destroyed last, after client_ and socket_.
    farrow_test::IoThread io_;
    testsupport::VirtualDongleChild dongle_;
    std::unique_ptr<TcpClient> client_;
    std::shared_ptr<AsioPackageSocket> socket_;
};

class RecordingHandler : public IRequestHandler {
public:
    std::shared_ptr<ResponsePackage> OnQuery(std::shared_ptr<QueryPackage> query) override
    {
        // The mutex guards queries_ because the socket may call OnQuery while the test reads
        // Queries().
        std::lock_guard<std::mutex> lock(mutex_);
        queries_.push_back(query->GetText());
        // An empty response: its body is the request sequence and code, 8 bytes, as the dispatch
        // test checks.
        return std::make_shared<ResponsePackage>();
    }
    std::shared_ptr<ResponsePackage> OnCommand(std::shared_ptr<CommandPackage>) override { return nullptr; }
    std::shared_ptr<ResponsePackage> OnFile(std::shared_ptr<FilePackage>) override { return nullptr; }
    void OnReceiveError(int32_t) override {}

    std::vector<std::string> Queries()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> queries_;
};

TEST_F(PackageSocketTest, RequestsAndAnswersShareOneSequence)
{
    Connect(1, {"--info-mac", "aa:bb:cc:00:11:22"});
    const auto first = client_->Send(MacQuery());
    auto answer = std::make_shared<ResponsePackage>();
    answer->SetCode(0);
    // Our own response takes the next number from the same counter as requests, so the second
    // query gets 2, not 1.
    socket_->SendResponse(answer);
    const auto second = client_->Send(MacQuery());
    ASSERT_EQ(first->GetCode(), 0);
    EXPECT_EQ(first->GetPayloadText(), "aa:bb:cc:00:11:22");
    EXPECT_EQ(first->GetRequestSequence(), 0u);
    EXPECT_EQ(second->GetRequestSequence(), 2u);

    // The server saw 0 (query), 1 (the answer, which it drops) and 2 (query).
    std::vector<std::pair<std::string, uint32_t>> seen;
    for (const auto& r : PackageRecords(dongle_)) {
        // The connect record carries no sequence and is skipped.
        if (r["kind"] != "connect") {
            seen.emplace_back(r["kind"].get<std::string>(), r["seq"].get<uint32_t>());
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{"query", 0}, {"response", 1}, {"query", 2}}));
}

TEST_F(PackageSocketTest, WhatArrivesUnaskedIsDispatchedOrDropped)
{
    Connect(2);
    auto handler = std::make_shared<RecordingHandler>();
    socket_->SetRequestHandler(handler);
    // Body 000003e7 00000000 is request sequence 999 with code 0; type 1 is a response.
    Control("pkg inject 1 000003e700000000");  // an answer to sequence 999, never asked
    Control("pkg inject 0");                   // a query with an empty body
    Control("pkg inject 7 0102");              // a type that does not exist
    // Two body bytes cannot hold the 8-byte request sequence and code.
    Control("pkg inject 1 0000");              // a response too short to name its request
    LogCapture log;
    const auto response = client_->Send(MacQuery());
    EXPECT_EQ(response->GetCode(), 0);
    EXPECT_TRUE(log.Contains("call back is null"));
    EXPECT_TRUE(log.Contains("drop package, type: 7"));
    EXPECT_TRUE(log.Contains("drop response package, body size: 2"));
    // The empty query reaches the handler as empty text; the other injected packages never reach
    // it.
    EXPECT_EQ(handler->Queries(), (std::vector<std::string>{""}));
    // The handler's answer went back, numbered right after our query.
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& r : PackageRecords(dongle_)) {
            if (r["kind"] == "response") {
                return true;
            }
        }
        return false;
    }));
    for (const auto& r : PackageRecords(dongle_)) {
        if (r["kind"] == "response") {
            // Our query took sequence 0, so the handler's answer is numbered 1. Its length of 8 is
            // sequence plus code with no payload.
            EXPECT_EQ(r["seq"], 1);
            EXPECT_EQ(r["len"], 8);
        }
    }
}

TEST_F(PackageSocketTest, CloseEndsPendingRequestsWith2008)
{
    Connect(3);
    Control("pkg silent-after 0");
    std::vector<std::future<std::shared_ptr<ResponsePackage>>> pending;
    for (int i = 0; i < 2; ++i) {
        pending.push_back(std::async(std::launch::async, [this] { return client_->Send(MacQuery()); }));
    }
    // Waits until both requests are pending and the server has recorded three records: the
    // connection and both queries.
    ASSERT_TRUE(WaitUntil([&] { return socket_->PendingCount() == 2 && PackageRecords(dongle_).size() == 3; }));
    LogCapture log;
    socket_->Close();
    // Closing aborts the pending header read, and that error code is what each waiting request
    // receives as its payload.
    const std::string expected = "recv head ec: " + std::to_string(asio::error::operation_aborted);
    for (auto& f : pending) {
        const auto response = f.get();
        EXPECT_EQ(response->GetCode(), static_cast<int32_t>(ErrorCode::ResponsePackageEmpty));
        EXPECT_EQ(response->GetPayloadText(), expected);
    }
    log.Text();
    EXPECT_TRUE(log.Contains("start close"));
    // Closing on purpose is no network trouble: no host network report.
    EXPECT_FALSE(log.Contains("run ["));
    // A second Close must be harmless; afterwards Send reports the socket as not open.
    socket_->Close();
    EXPECT_EQ(client_->Send(MacQuery())->GetCode(), static_cast<int32_t>(ErrorCode::SocketNotOpen));
}

TEST_F(PackageSocketTest, DroppedConnectionEndsThePendingRequestAndLaterOnesFailAtOnce)
{
    Connect(4);
    Control("pkg drop-after 0");
    LogCapture log;
    const auto response = client_->Send(MacQuery());
    EXPECT_EQ(response->GetCode(), static_cast<int32_t>(ErrorCode::ResponsePackageEmpty));
    EXPECT_EQ(response->GetPayloadText().rfind("recv head ec: ", 0), 0u) << response->GetPayloadText();
    EXPECT_EQ(client_->Send(MacQuery())->GetCode(), static_cast<int32_t>(ErrorCode::SocketNotOpen));
    EXPECT_TRUE(log.Contains("receive head fail"));
    // The log holds the host's network report, the lines tagged "run [".
    EXPECT_TRUE(log.Contains("run ["));  // the host's network configuration, for the engineer
}

TEST_F(PackageSocketTest, HugeBodyHeaderIsRefusedWithoutAllocating)
{
    Connect(5);
    Control("pkg huge-header");
    LogCapture log;
    ASSERT_TRUE(farrow_test::ResetPeakMemory());
    // Growth is measured from current resident memory to the peak after the reset, covering only
    // the Send below.
    const size_t before_kb = farrow_test::ResidentMemoryKb();
    const auto response = client_->Send(MacQuery());
    const size_t grown_kb = farrow_test::PeakMemoryKb() - before_kb;
    EXPECT_EQ(response->GetCode(), static_cast<int32_t>(ErrorCode::ResponsePackageEmpty));
    // The announced length is 0x7FFFFFFF.
    EXPECT_EQ(response->GetPayloadText(), "recv head length: 2147483647");
    // The announced 2 GiB would have been filled in; even the 16 MiB ceiling was not reached.
    EXPECT_LT(grown_kb, size_t{16 * 1024}) << "a buffer was sized from the announced length";
    // 16777216 bytes is 16 MiB, the body ceiling the reader enforces.
    EXPECT_TRUE(log.Contains("receive head announces 2147483647 body bytes, above the limit of 16777216"));
    EXPECT_EQ(client_->Send(MacQuery())->GetCode(), static_cast<int32_t>(ErrorCode::SocketNotOpen));
}

// A peer that answers a request with a flood of responses for no request: a few lines and
// a count in the log, not a line each, and the connection is closed at the request's time
// limit, which ends the flood.
TEST_F(PackageSocketTest, StrayResponseFloodIsSummarisedAndEndsAtTheTimeLimit)
{
    Connect(8);
    // A 3-second limit keeps the flood, and the test, short.
    socket_->SetResponseLimit(std::chrono::seconds(3));
    Control("pkg flood 120");
    LogCapture log;
    const auto response = client_->Send(MacQuery());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetCode(), static_cast<int32_t>(ErrorCode::PackageReceiveTimeout));
    uint64_t flooded = 0;
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& r : PackageRecords(dongle_)) {
            if (r["kind"] == "flood-end" && r["closed"] == true) {
                flooded = r["sent"].get<uint64_t>();
                return true;
            }
        }
        return false;
    })) << "the flood did not end with the connection";
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("responses for no request in a row"); }));
    // The flood must far exceed the number of strays logged one by one, or the summary would prove
    // nothing.
    EXPECT_GT(flooded, SafeResponseCallback::kLoggedStrays * 10);
    // kLoggedStrays lines, one per early stray, plus one line carrying the count.
    EXPECT_EQ(farrow_test::CountOf(log.Text(), "call back is null"), SafeResponseCallback::kLoggedStrays + 1)
        << "the first few and one count";
    EXPECT_TRUE(log.Contains("responses for no request: close the connection"));
    EXPECT_NE(client_->Send(MacQuery())->GetCode(), 0);
}

TEST_F(PackageSocketTest, HandshakeThatNeverComesEndsAtTheLimitAndTheNextConnectMakesANewSocket)
{
    std::string error;
    // Without TLS on the server, the client's handshake gets no answer and can only end at the
    // 1500 ms limit.
    ASSERT_TRUE(dongle_.StartPackageServer(CaseAddress(6), {"--pkg-no-tls"}, &error)) << error;
    TcpClient client(io_.Context(), CommunicationMode::Socket);
    {
        LogCapture log;
        EXPECT_FALSE(client.Connect(dongle_.Address(), dongle_.PackagePort(), 1500));
        log.Text();
        EXPECT_TRUE(log.Contains("start handshake"));
        EXPECT_TRUE(log.Contains("time out"));
        EXPECT_TRUE(log.Contains("start close"));  // Cancel closed the socket
        // A failed connect leaves no socket, so the next Connect must make a new one.
        EXPECT_EQ(client.GetSocket(), nullptr);
    }
    // The same client connects again once the server speaks TLS.
    Control("pkg tls on");
    ASSERT_TRUE(client.Connect(dongle_.Address(), dongle_.PackagePort(), kConnectLimitMs));
    EXPECT_EQ(client.Send(MacQuery())->GetCode(), 0);
}

TEST_F(PackageSocketTest, SendBeforeConnect)
{
    TcpClient client(io_.Context(), CommunicationMode::Socket);
    LogCapture log;
    // Send without a socket fails with a response rather than a null pointer.
    const auto response = client.Send(MacQuery());
    EXPECT_EQ(response->GetCode(), static_cast<int32_t>(ErrorCode::SocketNotConnect));
    EXPECT_EQ(response->GetPayloadText(), "socket is invalid");
    EXPECT_TRUE(log.Contains("please connect befor send"));
}

TEST_F(PackageSocketTest, ConnectFailuresAreReturnedNotThrown)
{
    const struct {
        const char* name;
        CommunicationMode mode;
        std::string ip;
        uint16_t port;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty address", CommunicationMode::Socket, "", 20001, {"ip is null"}},
        {"HID has no connector",
         CommunicationMode::Hid,
         CaseAddress(7),
         20001,
         {"not support Hid TcpSocket", "create tcp connector fail, socket_type: Hid"}},
        {"tunnelled stack not started",
         CommunicationMode::CoHid,
         CaseAddress(7),
         20001,
         {"CommunicationMode is co-hid, but lwip no inited"}},
        {"address text that does not parse",
         CommunicationMode::Socket,
         "dongle.invalid",
         20001,
         {"parse ip fail, ip: dongle.invalid"}},
        {"address out of range", CommunicationMode::Socket, "127.0.14.300", 20001, {"parse ip fail"}},
        // Port 1 on a loopback address where nothing listens: refused at once.
        {"refused", CommunicationMode::Socket, CaseAddress(7), 1, {"connect fail, ec: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient client(io_.Context(), c.mode);
        LogCapture log;
        EXPECT_FALSE(client.Connect(c.ip, c.port, kConnectLimitMs));
        for (const auto& line : c.lines) {
            EXPECT_TRUE(log.Contains(line)) << line;
        }
        // Each failure must be found before connecting starts, or refused at once, not left to run
        // into the time limit.
        EXPECT_FALSE(log.Contains("time out")) << "failed at once, not by the time limit";
    }
}

}  // namespace
}  // namespace dongle
