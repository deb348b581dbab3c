// The bridge package socket and connector over the stand-in bridge library
// (tools/corvnet_hid_standin), against the virtual dongle's TLS package server:
// framing across receive callbacks, the send loop's faults, Close, and a whole
// update through a CoHid TcpClient.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "client/socket_session/socket_session.h"
#include "common/co_hid/lwip_manager.h"
#include "common/network/socket/lwip/lwip_package_socket.h"
#include "common/network/socket/lwip/lwip_tcp_connector.h"
#include "common/network/tcp_client.h"
#include "common/package/query_package.h"
#include "farrow/error_code.h"
#include "log_capture.h"
#include "socket_test_support.h"
#include "test_support.h"
#include "utils/archive.h"

namespace dongle {

using farrow_test::LogCapture;
using Clock = std::chrono::steady_clock;

// Switches of the stand-in, read when a handle is made; cleared again at the end.
class StandinFaults {
public:
    // The third setenv argument overwrites a value left by an earlier case; an empty drop_after is
    // set as an empty value, not removed.
    explicit StandinFaults(const std::string& faults, const std::string& drop_after = "")
    {
        setenv("CORVNET_STANDIN_FAULTS", faults.c_str(), 1);
        setenv("CORVNET_STANDIN_DROP_AFTER", drop_after.c_str(), 1);
    }
    ~StandinFaults()
    {
        // Removing both keeps sockets made later in the same process free of these faults.
        unsetenv("CORVNET_STANDIN_FAULTS");
        unsetenv("CORVNET_STANDIN_DROP_AFTER");
    }
};

class LwipPackageSocketTest : public testing::Test {
protected:
    // Every test needs the bridge initialised; a failure here stops the test before it touches a
    // socket.
    void SetUp() override { ASSERT_TRUE(LwipManager::Instance().InitLwip()); }

    void StartDongle(int n)
    {
        std::string error;
        // Each test passes its own n, so every test's dongle listens on a different 127.0.15.x
        // address.
        ASSERT_TRUE(dongle_.StartPackageServer("127.0.15." + std::to_string(n), {}, &error)) << error;
    }

    // A socket connected to the dongle through the connector, as TcpClient gets it.
    std::shared_ptr<LwipPackageSocket> Connected()
    {
        // The promise is shared with the callback, so a completion arriving after the 20 s wait
        // below still has a live promise to fill.
        auto result = std::make_shared<std::promise<std::shared_ptr<IPackageSocket>>>();
        auto future = result->get_future();
        LwipTcpConnector connector;
        connector.Connect(dongle_.Address(), dongle_.PackagePort(),
                          [result](std::shared_ptr<IPackageSocket> socket, std::error_code ec) {
                              // A failed connect reaches the future as a null socket.
                              result->set_value(ec ? nullptr : socket);
                          });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Null when the connector has not answered within 20 s.
            return nullptr;
        }
        // The cast also gives null when the socket is not a LwipPackageSocket.
        return std::dynamic_pointer_cast<LwipPackageSocket>(future.get());
    }

    // What the bridge's thread does when bytes arrive.
    static void Receive(LwipPackageSocket& socket, const std::vector<uint8_t>& bytes)
    {
        // The tests below read their completions as soon as this returns.
        LwipPackageSocket::OnTcpRecvData(socket.CallbackArg(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // Registers a completion for `sequence`; the responses it gets land in `out`.
    static void Expect(LwipPackageSocket& socket, uint32_t sequence, std::vector<std::shared_ptr<ResponsePackage>>* out)
    {
        // Registers directly in the socket's callback table, keyed by request sequence, so frames
        // can be fed without sending a request.
        socket.callbacks_->PushCallback(sequence, [out](std::shared_ptr<ResponsePackage> r) { out->push_back(r); });
    }

    static std::vector<uint8_t> Frame(uint32_t request_sequence, int32_t code, const std::string& payload)
    {
        ResponsePackage response;
        response.SetRequestSequence(request_sequence);
        response.SetCode(code);
        response.SetPayload(payload);
        // The whole wire frame, header and then payload; the tests cut it up or overwrite header
        // bytes.
        return response.ToBasePackage()->Serialize();
    }

    static std::shared_ptr<BasePackage> Query(const std::string& field)
    {
        QueryPackage query;
        // Gives text such as {"field":"buildInfo"}.
        query.SetText(R"({"field":")" + field + R"("})");
        return query.ToBasePackage();
    }

    testsupport::VirtualDongleChild dongle_;
};

TEST_F(LwipPackageSocketTest, FrameSplitAtEveryPositionIsReassembled)
{
    // No connection is needed here: bytes are fed straight into the receive callback.
    LwipPackageSocket socket;
    const std::vector<uint8_t> frame = Frame(7, 0, "answer");
    // Every split point from 1 to size-1, so a frame of N bytes gives N-1 rounds.
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<std::shared_ptr<ResponsePackage>> got;
        // Registered again each round, with a fresh got, so each round must deliver exactly one
        // response.
        Expect(socket, 7, &got);
        Receive(socket, std::vector<uint8_t>(frame.begin(), frame.begin() + cut));
        // The first part alone must deliver nothing.
        EXPECT_TRUE(got.empty());
        Receive(socket, std::vector<uint8_t>(frame.begin() + cut, frame.end()));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]->GetCode(), 0);
        EXPECT_EQ(got[0]->GetPayloadText(), "answer");
    }
}

TEST_F(LwipPackageSocketTest, TwoFramesInOneCallbackAndAnEmptyBody)
{
    LwipPackageSocket socket;
    std::vector<std::shared_ptr<ResponsePackage>> first;
    std::vector<std::shared_ptr<ResponsePackage>> second;
    Expect(socket, 1, &first);
    Expect(socket, 2, &second);
    // An empty body, then two frames, all in one piece.
    std::vector<uint8_t> bytes = Frame(9, 0, "");
    // Keeps only the header of the sequence-9 frame; no completion is registered for 9, so only
    // the log is checked for it.
    bytes.resize(BasePackage::kHeaderSize);
    bytes[15] = 0;  // length field: the body is empty
    const auto a = Frame(1, 3100, "one");
    const auto b = Frame(2, 0, "two");
    bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    LogCapture log;
    Receive(socket, bytes);
    // Both frames that follow the rejected header are still dispatched to their completions.
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0]->GetCode(), 3100);
    EXPECT_EQ(second[0]->GetPayloadText(), "two");
    // The log shows the empty-body header reported as a header failure and its response dropped.
    EXPECT_TRUE(log.Contains("DeserializeHeader fail, maybe has a bug"));
    EXPECT_TRUE(log.Contains("drop response package, body size: 0")) << "dispatched with its empty body";
}

TEST_F(LwipPackageSocketTest, OversizedBodyFailsPendingRequestsAndDropsTheHandle)
{
    StartDongle(1);
    // Unlike the tests above, this one needs a real handle, since an oversized body aborts it.
    auto socket = Connected();
    ASSERT_TRUE(socket) << dongle_.Output();
    std::vector<std::shared_ptr<ResponsePackage>> got;
    Expect(*socket, 5, &got);
    std::vector<uint8_t> header = Frame(5, 0, "");
    header.resize(BasePackage::kHeaderSize);
    header[12] = 0x7F;  // announces about 2 GiB
    LogCapture log;
    Receive(*socket, header);
    ASSERT_EQ(got.size(), 1u);
    // The request already waiting on sequence 5 is failed with ResponsePackageEmpty instead of
    // waiting for a body that will not come.
    EXPECT_EQ(got[0]->GetCode(), static_cast<int32_t>(ErrorCode::ResponsePackageEmpty));
    EXPECT_TRUE(log.Contains("above the limit"));
    // The abort completes asynchronously, so StartReceive is polled until it reports false.
    EXPECT_TRUE(farrow_test::WaitUntil([&] { return !socket->StartReceive(); })) << "the handle is aborted";
}

TEST_F(LwipPackageSocketTest, SendFaults)
{
    struct Case {
        const char* name;
        const char* faults;
        int32_t code;
        const char* line;
    };
    const Case cases[] = {
        {"buffer stays full", "sndbuf-full", static_cast<int32_t>(ErrorCode::PackageSendTimeout), "lwip send timeout"},
        {"writes fail", "write-fail", static_cast<int32_t>(ErrorCode::PackageSendFail),
         "write lwip tcp fail, ret: -1, snd_buff_size: 8192, want write_len: "},
    };
    StartDongle(2);
    // Each case connects anew, so its fault switch is in place when its handle is made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandinFaults faults(c.faults);
        auto socket = Connected();
        ASSERT_TRUE(socket) << dongle_.Output();
        // A 2 s send limit keeps the full-buffer case short; the 10 s bound below checks that it
        // is kept.
        socket->SetSendLimit(std::chrono::seconds(2));
        LogCapture log;
        const auto started = Clock::now();
        const auto response = socket->Send(Query("buildInfo"));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->GetCode(), c.code);
        // Contains matches a substring, so the write length after "want write_len: " is not
        // pinned.
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    }
    // Five failed writes in a row, no more.
    StandinFaults faults("write-fail");
    auto socket = Connected();
    ASSERT_TRUE(socket);
    LogCapture log;
    socket->Send(Query("buildInfo"));
    EXPECT_EQ(farrow_test::CountOf(log.Text(), "write lwip tcp fail"), 5u);
}

TEST_F(LwipPackageSocketTest, DropMidFrameFailsThePendingRequestAtOnce)
{
    StartDongle(3);
    // The first answer is cut after 20 of its bytes.
    StandinFaults faults("", "20");
    auto socket = Connected();
    ASSERT_TRUE(socket) << dongle_.Output();
    const auto started = Clock::now();
    // The connection drops while the answer frame is still incomplete; the pending Send must end
    // well before its own deadline.
    const auto response = socket->Send(Query("buildInfo"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetCode(), static_cast<int32_t>(ErrorCode::ResponsePackageEmpty));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20)) << "not by the 30 s deadline";
    // Afterwards the handle is gone: receiving cannot restart and a new Send returns null.
    EXPECT_FALSE(socket->StartReceive());
    EXPECT_EQ(socket->Send(Query("buildInfo")), nullptr);
}

TEST_F(LwipPackageSocketTest, CloseAbortsAndSendThenGivesNone)
{
    StartDongle(4);
    auto socket = Connected();
    ASSERT_TRUE(socket) << dongle_.Output();
    const auto response = socket->Send(Query("buildInfo"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetCode(), 0);
    // The remote address is the dongle's own loopback address and package port; the local one is
    // 127.0.0.1.
    EXPECT_EQ(socket->GetRemoteAddr().ip, dongle_.Address());
    EXPECT_EQ(socket->GetRemoteAddr().port, dongle_.PackagePort());
    EXPECT_EQ(socket->GetLocalAddr().ip, "127.0.0.1");
    LogCapture log;
    // Close works asynchronously, so the end of the handle is awaited before Send is tried.
    socket->Close();
    ASSERT_TRUE(farrow_test::WaitUntil([&] { return !socket->StartReceive(); }));
    EXPECT_EQ(socket->Send(Query("buildInfo")), nullptr);
    // This line marks that the socket's tcp_pcb_ was set to null.
    EXPECT_TRUE(log.Contains("'s tcp_pcb_ set null end"));
}

TEST_F(LwipPackageSocketTest, DestroyingAnOpenSocketEndsWhenTheBridgeReleasesTheHandle)
{
    StartDongle(7);
    auto socket = Connected();
    ASSERT_TRUE(socket) << dongle_.Output();
    // The connect completion lets go of its reference on the bridge's thread; destroyed
    // there, the socket would not wait at all.
    ASSERT_TRUE(farrow_test::WaitUntil([&] { return socket.use_count() == 1; }));
    LogCapture log;
    // Runs the destructor here, on the test thread, with the handle still open.
    socket.reset();
    // The bridge's error callback reaches the socket being destroyed, so its wait ends
    // there instead of running out.
    EXPECT_TRUE(log.Contains("'s tcp_pcb_ set null end")) << log.Text();
    EXPECT_TRUE(log.Contains("wait free tcp_pcb_ end"));
    EXPECT_FALSE(log.Contains("tcp_pcb_ not is null"));
}

// The bridge socket too: a flood of responses for no request is logged as a few lines and
// a count, and ends with the connection at the request's deadline.
TEST_F(LwipPackageSocketTest, StrayResponseFloodIsSummarisedAndEndsAtTheDeadline)
{
    StartDongle(8);
    auto socket = Connected();
    ASSERT_TRUE(socket) << dongle_.Output();
    // A 3 s limit sets the deadline at which the flood must end the connection.
    socket->SetSendLimit(std::chrono::seconds(3));
    // rfind("OK", 0) == 0 is a prefix test on the control answer.
    ASSERT_EQ(dongle_.Control("pkg flood 120").rfind("OK", 0), 0u);
    LogCapture log;
    const auto response = socket->Send(Query("buildInfo"));
    ASSERT_TRUE(response);
    // The stray responses never complete the query, so it ends by the receive timeout.
    EXPECT_EQ(response->GetCode(), static_cast<int32_t>(ErrorCode::PackageReceiveTimeout));
    ASSERT_TRUE(farrow_test::WaitUntil([&] { return !socket->StartReceive(); })) << "the handle is aborted";
    EXPECT_TRUE(farrow_test::WaitUntil([&] { return log.Contains("responses for no request in a row"); }));
    // The count of "call back is null" lines must be exactly kLoggedStrays + 1 rather than grow
    // with the flood.
    EXPECT_EQ(farrow_test::CountOf(log.Text(), "call back is null"), SafeResponseCallback::kLoggedStrays + 1);
    EXPECT_TRUE(log.Contains("responses for no request: close the connection"));
    EXPECT_TRUE(farrow_test::WaitUntil([&] {
        // The dongle's package records are polled until one marks the flood's end with the
        // connection closed.
        for (const auto& r : farrow_test::PackageRecords(dongle_)) {
            if (r["kind"] == "flood-end" && r["closed"] == true) {
                return true;
            }
        }
        return false;
    })) << "the flood did not end with the connection";
}

TEST_F(LwipPackageSocketTest, ConnectRefusedByTheBridgeOrThePeer)
{
    StartDongle(5);
    farrow_test::IoThread io;
    {
        // Scoped so the refusal applies only to the first client; the second goes through to the
        // dongle's real address.
        StandinFaults faults("connect-refused");
        TcpClient client(io.Context(), CommunicationMode::CoHid);
        LogCapture log;
        // Both refusals must end the 5000 ms connect as a connect failure, not by its timeout.
        EXPECT_FALSE(client.Connect(dongle_.Address(), dongle_.PackagePort(), 5000));
        EXPECT_TRUE(log.Contains("clear connect callback"));
        EXPECT_TRUE(log.Contains("lwip tcp connect fail"));
        EXPECT_FALSE(log.Contains("time out"));
    }
    TcpClient client(io.Context(), CommunicationMode::CoHid);
    LogCapture log;
    // Nothing listens on port 1 of the dongle's address.
    EXPECT_FALSE(client.Connect(dongle_.Address(), 1, 5000));
    EXPECT_TRUE(log.Contains("lwip tcp connect fail"));
    EXPECT_FALSE(log.Contains("time out"));
}

TEST_F(LwipPackageSocketTest, SessionRunsAnUpdateThroughTheBridge)
{
    StartDongle(6);
    farrow_test::IoThread io;
    // CoHid mode carries the whole update over the bridge.
    auto client = std::make_shared<TcpClient>(io.Context(), CommunicationMode::CoHid);
    ASSERT_TRUE(client->Connect(dongle_.Address(), dongle_.PackagePort(), 10000)) << dongle_.Output();
    SocketSession session(client);

    farrow_test::TempDir work;
    const std::string small = farrow_test::PseudoRandomBytes(100, 1);
    // 3 MiB makes the large file span many sends; different seeds keep the two files distinct.
    const std::string large = farrow_test::PseudoRandomBytes(3 * 1024 * 1024, 2);
    const std::string source = work / "source";
    // The script reports progress 30, copies both files to /tmp on the dongle, then reports 70;
    // the test checks both the progress values and the copied files.
    farrow_test::WriteFile(source + "/" + kUpdateScriptPath,
                           "c:echo 'flash begin'\np:30\nf:bin/small.bin:::/tmp/small.bin\n"
                           "f:bin/large.bin:::/tmp/large.bin\np:70\n");
    farrow_test::WriteFile(source + "/bin/small.bin", small);
    farrow_test::WriteFile(source + "/bin/large.bin", large);
    // Packs and signs the source folder with the test-only key; the archive is then unzipped with
    // the package password, as the update expects.
    const auto pack = farrow_test::RunProcess({farrow_test::MarlixPackTool(), "--key",
                                               farrow_test::FixturePath("update_sign_key.TEST-ONLY.pem"), "--out",
                                               work / "out", source});
    ASSERT_EQ(pack.exit_code, 0) << pack.Combined();
    const std::string unpacked = work / "unpacked";
    ASSERT_TRUE(UnZipFile(work / "out/Android_update.upd", unpacked, GetPackagePassword()));

    std::vector<int> progress;
    const Error result = session.Update(unpacked, [&](int p) { progress.push_back(p); });
    ASSERT_FALSE(result.IsError()) << result.GetCode() << " " << result.GetMessage();
    // Progress comes only from the script's p: lines, in their order.
    EXPECT_EQ(progress, (std::vector<int>{30, 70}));
    EXPECT_EQ(farrow_test::ReadFile(dongle_.HostPath("/tmp/small.bin")), small);
    EXPECT_EQ(farrow_test::ReadFile(dongle_.HostPath("/tmp/large.bin")), large);

    // After Close the socket gives no response, which the session reports as 2008.
    client->Close();
    // Close is asynchronous, so the command is retried until it fails with ResponsePackageEmpty.
    ASSERT_TRUE(farrow_test::WaitUntil([&] {
        return session.RunCmdInDongle("true").GetCode() == static_cast<int32_t>(ErrorCode::ResponsePackageEmpty);
    }));
}

TEST(LwipManagerTest, TlsConfigIsMadeOnceAndShared)
{
    auto& manager = LwipManager::Instance();
    // The second call must give the very same object, not an equal one.
    const auto first = manager.GetTlsConfig();
    ASSERT_TRUE(first);
    EXPECT_EQ(manager.GetTlsConfig().get(), first.get());
}

}  // namespace dongle
