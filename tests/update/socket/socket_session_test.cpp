// SocketSession end to end against the virtual dongle's package server: update scripts
// with file transfers, busy answers, same-file and digest failures, pairing, and the
// single-update guard.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/socket_session/socket_session.h"
#include "farrow/error_code.h"
#include "farrow/update_package.h"
#include "log_capture.h"
#include "socket_test_support.h"
#include "test_support.h"
#include "utils/archive.h"

namespace dongle {
namespace {

using farrow_test::CaseAddress;
using farrow_test::LogCapture;
using farrow_test::PackageCommands;
using farrow_test::PackageRecords;
using farrow_test::ReadFile;
using farrow_test::TempDir;
using farrow_test::WriteFile;
using Clock = std::chrono::steady_clock;

// The session sends file content in chunks of this size, so the 3 MiB file below makes three full
// content packages followed by one empty one.
constexpr int kMiB = 1024 * 1024;

// Wraps the expected commands in the start and stop echoes that Update sends around a script. For
// example, Commands({"true"}) gives three entries and Commands({}) gives just the two echoes.
std::vector<std::string> Commands(std::initializer_list<const char*> middle)
{
    std::vector<std::string> all = {"echo 'start update'"};
    all.insert(all.end(), middle.begin(), middle.end());
    all.push_back("echo 'stop update'");
    return all;
}

// Each test starts its own virtual dongle package server, then connects a socket-mode TcpClient on
// the I/O thread and wraps it in a SocketSession. Members are destroyed in reverse order, so
// session_ and client_ go before dongle_ and io_.
class SocketSessionTest : public testing::Test {
protected:
    // The case number is offset by 20 to pick this test's address through CaseAddress. The
    // connection is made only after the server reports that it started.
    void Start(int case_number, const std::vector<std::string>& dongle_args = {})
    {
        std::string error;
        ASSERT_TRUE(dongle_.StartPackageServer(CaseAddress(20 + case_number), dongle_args, &error)) << error;
        client_ = std::make_shared<TcpClient>(io_.Context(), CommunicationMode::Socket);
        ASSERT_TRUE(client_->Connect(dongle_.Address(), dongle_.PackagePort(), 10000)) << dongle_.Output();
        session_ = std::make_unique<SocketSession>(client_);
    }

    // A new connection and session to the same dongle (Disconnect closes the old one).
    void Reconnect()
    {
        // The new client and session replace the old ones. This lets a test start a fresh round
        // after Disconnect or Interrupt have left the previous session finished.
        client_ = std::make_shared<TcpClient>(io_.Context(), CommunicationMode::Socket);
        ASSERT_TRUE(client_->Connect(dongle_.Address(), dongle_.PackagePort(), 10000)) << dongle_.Output();
        session_ = std::make_unique<SocketSession>(client_);
    }

    // Sends one line on the dongle's control channel and requires the answer to start with "OK".
    // rfind with position 0 is a prefix test.
    void Control(const std::string& line)
    {
        const std::string answer = dongle_.Control(line);
        ASSERT_EQ(answer.rfind("OK", 0), 0u) << answer;
    }

    // An update directory holding just this script.
    std::string ScriptDir(const std::string& script)
    {
        // Calling this again rewrites the same script in the same work_/update directory. Files
        // that earlier steps wrote there stay in place.
        WriteFile(work_ / ("update/" + std::string(kUpdateScriptPath)), script);
        return work_ / "update";
    }

    // File records of package.log for one remote name: (operation, body length).
    std::vector<std::pair<std::string, size_t>> FileRecords(const std::string& name)
    {
        // Keeps the dongle's package.log records of kind "file" for this remote name, in log
        // order. value("name", "") lets records without a name be skipped instead of throwing.
        std::vector<std::pair<std::string, size_t>> out;
        for (const auto& r : PackageRecords(dongle_)) {
            if (r["kind"] == "file" && r.value("name", "") == name) {
                out.emplace_back(r["op"].get<std::string>(), r["len"].get<size_t>());
            }
        }
        return out;
    }

    farrow_test::IoThread io_;
    testsupport::VirtualDongleChild dongle_;
    std::shared_ptr<TcpClient> client_;
    std::unique_ptr<SocketSession> session_;
    TempDir work_;
};

// The version text joins the date, time and version flags with underscores. The MAC is returned
// exactly as given.
TEST_F(SocketSessionTest, VersionMacAndVerify)
{
    Start(1, {"--info-mac", "2c:9d:1e:00:00:01", "--info-new-date", "20270101", "--info-new-time", "120000",
              "--info-new-version", "3.1.4"});
    EXPECT_EQ(session_->GetDongleVersion(), "20270101_120000_3.1.4");
    EXPECT_EQ(session_->GetDongleMacAddr(), "2c:9d:1e:00:00:01");
    const size_t before = PackageRecords(dongle_).size();
    EXPECT_TRUE(session_->Verify());
    EXPECT_EQ(PackageRecords(dongle_).size(), before) << "Verify asks the dongle nothing";
    // A dongle that cannot answer: empty texts, no exception.
    Control("pkg busy 2201 2 0");
    // The capture starts after Control, so it holds only what the two failing queries log. With
    // the middle count of 2, both queries get the busy 2201 answer.
    LogCapture log;
    EXPECT_EQ(session_->GetDongleMacAddr(), "");
    EXPECT_EQ(session_->GetDongleVersion(), "");
    EXPECT_TRUE(log.Contains("response code: 2201"));
}

// The pack tool builds a signed .upd from source, and Prepare unpacks it as the update API would.
// Update then runs the unpacked script: c: lines are commands, p: lines are progress, f: lines are
// source:::target files.
TEST_F(SocketSessionTest, PackedUpdateSendsSmallAndLargeFilesByteForByte)
{
    Start(2);
    const std::string small = farrow_test::PseudoRandomBytes(100, 1);
    const std::string large = farrow_test::PseudoRandomBytes(3 * kMiB, 2);
    const std::string source = work_ / "source";
    WriteFile(source + "/" + kUpdateScriptPath,
              "c:echo 'flash begin'\np:30\nf:bin/small.bin:::/tmp/small.bin\nf:bin/large.bin:::/tmp/large.bin\np:70\n");
    WriteFile(source + "/bin/small.bin", small);
    WriteFile(source + "/bin/large.bin", large);
    const auto pack = farrow_test::RunProcess({farrow_test::MarlixPackTool(), "--key",
                                               farrow_test::FixturePath("update_sign_key.TEST-ONLY.pem"), "--out",
                                               work_ / "out", source});
    ASSERT_EQ(pack.exit_code, 0) << pack.Combined();
    // What the update API does before a session runs the script.
    std::unique_ptr<UpdatePackage> package;
    const Error prepared = UpdatePackage::Prepare("socket-test", work_ / "out/Android_update.upd", "", package);
    ASSERT_FALSE(prepared.IsError()) << prepared.GetMessage();
    const std::string unpacked = package->Directory();

    std::vector<int> progress;
    std::vector<std::string> transfers;
    session_->SetTransferProgress([&](const std::string& name, uint64_t sent, uint64_t total) {
        transfers.push_back(name + " " + std::to_string(sent) + "/" + std::to_string(total));
    });
    const Error result = session_->Update(unpacked, [&](int p) { progress.push_back(p); });
    ASSERT_FALSE(result.IsError()) << result.GetCode() << " " << result.GetMessage();
    // Start, then each chunk; the empty chunk that ends a whole number of chunks tells nothing new.
    const std::string large_total = "/" + std::to_string(3 * kMiB);
    // The trace goes 0 at start, then sent after each chunk. Small is 0/100 then 100/100. Large
    // reports 0, 1, 2 and 3 MiB of 3 MiB. The fourth, empty chunk leaves sent at 3 MiB and adds no
    // entry.
    EXPECT_EQ(transfers, (std::vector<std::string>{"/tmp/small.bin 0/100", "/tmp/small.bin 100/100",
                                                   "/tmp/large.bin 0" + large_total,
                                                   "/tmp/large.bin " + std::to_string(kMiB) + large_total,
                                                   "/tmp/large.bin " + std::to_string(2 * kMiB) + large_total,
                                                   "/tmp/large.bin " + std::to_string(3 * kMiB) + large_total}));
    // Progress comes only from the p: lines. GetProgress keeps the last value reported.
    EXPECT_EQ(progress, (std::vector<int>{30, 70}));
    EXPECT_EQ(session_->GetProgress(), 70);
    EXPECT_EQ(ReadFile(dongle_.HostPath("/tmp/small.bin")), small);
    EXPECT_EQ(ReadFile(dongle_.HostPath("/tmp/large.bin")), large);
    // Only the c: line shows up as a command. File lines travel as file packages and are not
    // listed here.
    EXPECT_EQ(PackageCommands(dongle_), Commands({"echo 'flash begin'"}));

    // Body = operation, name length, name, data.
    const size_t small_head = 8 + std::string("/tmp/small.bin").size();
    const size_t large_head = 8 + std::string("/tmp/large.bin").size();
    // Only the length of the JSON body matters, so 32 zeros take the place of the digest.
    // json_size(100) is 13 + 3 + 9 + 32 + 2 = 59. For 3 MiB (3145728, 7 digits) it is 63.
    const auto json_size = [](size_t size) {
        return (R"({"fileSize":")" + std::to_string(size) + R"(","md5":")" + std::string(32, '0') + R"("})").size();
    };
    const size_t large_json = json_size(3 * kMiB);
    using Records = std::vector<std::pair<std::string, size_t>>;
    // The small file's start record carries no JSON, while the large file's start carries it. Both
    // end records carry it. The large file's fourth content record is just the head, which is the
    // empty closing chunk.
    EXPECT_EQ(FileRecords("/tmp/small.bin"),
              (Records{{"start", small_head}, {"content", small_head + 100}, {"end", small_head + json_size(100)}}));
    EXPECT_EQ(FileRecords("/tmp/large.bin"), (Records{{"start", large_head + large_json},
                                                      {"content", large_head + kMiB},
                                                      {"content", large_head + kMiB},
                                                      {"content", large_head + kMiB},
                                                      {"content", large_head},
                                                      {"end", large_head + large_json}}));
}

TEST_F(SocketSessionTest, BusyRetryWaitsForThePayloadDelayAndSendsAgain)
{
    Start(3);
    const struct {
        const char* payload;
        uint32_t delay_ms;
    } cases[] = {{"500", 500}, {"hex:0102", 1000}};  // 00 00 01 F4, and two bytes: the default
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // The middle number is how many busy answers the dongle gives, so each command is refused
        // once and then taken on the resend.
        Control(std::string("pkg busy 2200 1 ") + c.payload);
        LogCapture log;
        const auto start = Clock::now();
        const Error result = session_->RunCmdInDongle("echo busy >> /tmp/busy.txt");
        const auto waited = Clock::now() - start;
        EXPECT_FALSE(result.IsError()) << result.GetMessage();
        // The resend waits at least the delay taken from the payload. For "hex:0102" that is the
        // default of 1000 ms.
        EXPECT_GE(waited, std::chrono::milliseconds(c.delay_ms));
        EXPECT_TRUE(log.Contains("send package delay " + std::to_string(c.delay_ms) + " ms, data size: 26"));
    }
    // Both were refused once and taken the second time: each ran exactly once.
    EXPECT_EQ(ReadFile(dongle_.HostPath("/tmp/busy.txt")), "busy\nbusy\n");
}

// A dongle that answers busy for good cannot hang the session: whatever delay it asks
// for (0, 2 s, 0xffffffff ms), the wait ends at once with Disconnect or Interrupt (2203),
// or when the package has been busy for the total limit (2202, naming the command); a
// delay of 0 does not become a resend storm, and the warning comes once, then a summary.
TEST_F(SocketSessionTest, BusyWaitsEndAtDisconnectInterruptOrTheTotalLimit)
{
    // Each of the nine rounds pairs one busy delay with one way of ending the wait.
    Start(17);
    const char* delays[] = {"0", "2000", "hex:ffffffff"};
    const char* ends[] = {"disconnect", "interrupt", "limit"};
    for (const char* delay : delays) {
        for (const std::string end : ends) {
            SCOPED_TRACE(std::string(delay) + ", " + end);
            // Each round gets its own connection, because a disconnect or interrupt in the
            // previous round has ended that session.
            ASSERT_NO_FATAL_FAILURE(Reconnect());
            if (end == "limit") {
                // A 1.5 s limit is reported as "after 1 s" in the expected message, so the seconds
                // shown are whole seconds.
                session_->SetBusyLimitForTest(std::chrono::milliseconds(1500));
            }
            // A million busy answers means the dongle stays busy for the whole round.
            Control(std::string("pkg busy 2200 1000000 ") + delay);
            const size_t records_before = PackageRecords(dongle_).size();
            LogCapture log;
            const auto start = Clock::now();
            // The command runs on another thread so the main thread can cut it off. The 300 ms
            // sleep puts the cut after the wait has begun.
            auto result = std::async(std::launch::async, [this] { return session_->RunCmdInDongle("echo busy"); });
            // For the limit case no cut happens, so took is measured from the start of the
            // command.
            auto cut = start;
            if (end != "limit") {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                cut = Clock::now();
                if (end == "disconnect") {
                    session_->Disconnect();
                } else {
                    session_->Interrupt();
                }
            }
            ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            const Error error = result.get();
            const auto took = Clock::now() - cut;
            // Busy mode is switched off before the checks, so a failed expectation cannot leave
            // the next round facing a busy dongle.
            Control("pkg busy off");
            if (end == "limit") {
                EXPECT_EQ(error.GetCode(), static_cast<int32_t>(ErrorCode::RemoteBusyTimeout));
                EXPECT_EQ(error.GetMessage(), "cmd [echo busy] still busy after 1 s");
                EXPECT_GE(took, std::chrono::milliseconds(1500));
                EXPECT_LT(took, std::chrono::milliseconds(1500 + 5000));
            } else {
                EXPECT_EQ(error.GetCode(), static_cast<int32_t>(ErrorCode::WaitCancelled)) << error.GetMessage();
                EXPECT_LT(took, std::chrono::seconds(5));
            }
            // At most one try per 100 ms, whatever the dongle asked for.
            const auto tries = PackageRecords(dongle_).size() - records_before;
            const auto spent_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            EXPECT_LE(tries, static_cast<size_t>(spent_ms / 100 + 2)) << spent_ms << " ms";
            // Counts warning-level lines about the send delay. Only the first busy answer of a
            // round may log at that level.
            size_t warnings = 0;
            std::istringstream lines(log.Text());
            for (std::string line; std::getline(lines, line);) {
                if (line.find("[W]") != std::string::npos && line.find("send package delay") != std::string::npos) {
                    ++warnings;
                }
            }
            EXPECT_EQ(warnings, 1u) << log.Text();
            // Tries seen by the dongle and busy answers seen here may differ by the one in flight.
            if (tries > 2) {
                EXPECT_TRUE(log.Contains("cmd [echo busy] was busy ")) << log.Text();
            }
            // The cap message appears only for the 0xffffffff payload, 4294967295 ms, which is
            // capped to 60000 ms. Delays of 0 and 2000 are not capped.
            EXPECT_EQ(log.Contains("busy delay 4294967295 ms capped at 60000 ms"),
                      std::string(delay) == "hex:ffffffff");
        }
    }
}

TEST_F(SocketSessionTest, BusyNextPackageWaitsAndReturns2201)
{
    Start(4);
    // One busy answer with code 2201 and a 300 ms delay.
    Control("pkg busy 2201 1 300");
    LogCapture log;
    const auto start = Clock::now();
    const Error result = session_->RunCmdInDongle("echo taken > /tmp/next.txt");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    // The session waits out the delay and returns 2201. The command's output on the dongle must
    // still be present.
    EXPECT_EQ(result.GetCode(), static_cast<int32_t>(ErrorCode::RemoteBusyNextPackage));
    EXPECT_TRUE(log.Contains("send file delay 300 ms"));
    EXPECT_EQ(ReadFile(dongle_.HostPath("/tmp/next.txt")), "taken\n");
}

TEST_F(SocketSessionTest, SameFileSkipsContentAndEnd)
{
    // The flag makes the dongle answer the start of /tmp/same.bin with same-file, so the session
    // skips content and end.
    Start(5, {"--pkg-same-file", "/tmp/same.bin"});
    const std::string dir = ScriptDir("");
    WriteFile(dir + "/same.bin", "content the dongle already has");
    LogCapture log;
    uint64_t reported_total = 0;
    session_->SetTransferProgress([&](const std::string&, uint64_t sent, uint64_t total) {
        EXPECT_EQ(sent, total);
        reported_total = total;
    });
    EXPECT_FALSE(session_->SendFile(dir, "same.bin:::/tmp/same.bin").IsError());
    EXPECT_TRUE(log.Contains("same file: /tmp/same.bin, skip send"));
    // Already on the dongle counts as complete.
    EXPECT_EQ(reported_total, std::string("content the dongle already has").size());
    // Only the start record reaches the dongle.
    EXPECT_EQ(FileRecords("/tmp/same.bin").size(), 1u);
}

TEST_F(SocketSessionTest, DigestMismatchAtTheEndIs3101)
{
    Start(6);
    const std::string local = work_ / "v.bin";
    WriteFile(local, std::string(100, 'v'));
    // The start goes out with an empty digest, and only the end carries one.
    ASSERT_FALSE(session_->SendFileStart("/tmp/v.bin", 100, "").IsError());
    ASSERT_FALSE(session_->SendFileContent(local, "/tmp/v.bin").IsError());
    LogCapture log;
    const std::string wrong(32, '0');
    // Thirty-two zeros are not the digest of 100 'v' bytes. The dongle rejects the end with 3101,
    // logs the size and digest it got, and keeps no file.
    const Error result = session_->SendFileEnd("/tmp/v.bin", 100, wrong);
    EXPECT_EQ(result.GetCode(), static_cast<int32_t>(ErrorCode::RemoteFileVerifyFail));
    EXPECT_TRUE(log.Contains("/tmp/v.bin md5: " + wrong + ", size: 100"));
    EXPECT_FALSE(farrow_test::PathExists(dongle_.HostPath("/tmp/v.bin")));
}

TEST_F(SocketSessionTest, MalformedFileLinesAndMissingFiles)
{
    Start(7);
    const std::string dir = ScriptDir("");
    // Each of these fails with FileNameEmpty: an empty line, a line without the ":::" separator,
    // an empty source, and an empty target.
    for (const char* line : {"", "no-separator", ":::/tmp/x", "x:::"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(session_->SendFile(dir, line).GetCode(), static_cast<int32_t>(ErrorCode::FileNameEmpty));
    }
    LogCapture log;
    // A file that is not there fails before anything goes out.
    EXPECT_EQ(session_->SendFile(dir, "missing.bin:::/tmp/missing.bin").GetCode(),
              static_cast<int32_t>(ErrorCode::OpenScriptFileFail));
    EXPECT_TRUE(log.Contains("source [missing.bin] of a file line refused: cannot be resolved")) << log.Text();
    EXPECT_TRUE(FileRecords("/tmp/missing.bin").empty());
}

// A script's sources are files of the unpacked package, and nothing else: no host file
// by an absolute path, a ".." step or a link, no directory (which would read as an empty
// file), no pipe (which would block). Each fails its step before anything is sent.
TEST_F(SocketSessionTest, SourcesOutsideThePackageOrNotRegularFilesFailTheStep)
{
    // The links cover three cases: link_out points at a host file outside the package,
    // sub/dir_link_out points at work_ itself, and link_in is a relative link to a file inside the
    // package.
    Start(17);
    namespace fs = std::filesystem;
    const std::string dir = ScriptDir("");
    const std::string outside = work_ / "outside.txt";
    WriteFile(outside, "host secret");
    WriteFile(dir + "/bin/app.bin", "app");
    fs::create_directories(dir + "/sub");
    fs::create_symlink(outside, dir + "/link_out");
    fs::create_symlink(work_.Path(), dir + "/sub/dir_link_out");
    fs::create_symlink("bin/app.bin", dir + "/link_in");
    // A FIFO with mode 0600.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct Case {
        std::string source;
        const char* why;
    };
    // Each source is paired with the log text that explains its refusal. The directory and the
    // FIFO fail as files that cannot be opened.
    const Case cases[] = {
        {outside, "an absolute path leaves the package"},
        {"../outside.txt", "a \"..\" step leaves the package"},
        {"sub/../../outside.txt", "a \"..\" step leaves the package"},
        {"link_out", "a link leads out of the package"},
        {"sub/dir_link_out/outside.txt", "a link leads out of the package"},
        {"bin", "open file fail, file: "},
        {"fifo", "open file fail, file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        LogCapture log;
        const Error result = session_->SendFile(dir, c.source + ":::/tmp/h");
        EXPECT_EQ(result.GetCode(), static_cast<int32_t>(ErrorCode::OpenScriptFileFail)) << result.GetMessage();
        EXPECT_TRUE(log.Contains(c.why)) << log.Text();
    }
    EXPECT_TRUE(FileRecords("/tmp/h").empty()) << "nothing was sent";
    // The step fails the update, which sends no stop command.
    const std::string script_dir = ScriptDir("f:../outside.txt:::/tmp/h\nc:true\n");
    EXPECT_EQ(session_->Update(script_dir, nullptr).GetCode(), static_cast<int32_t>(ErrorCode::OpenScriptFileFail));
    EXPECT_EQ(PackageCommands(dongle_), (std::vector<std::string>{"echo 'start update'"}));
    // A link that stays inside the package is followed.
    EXPECT_FALSE(session_->SendFile(dir, "link_in:::/tmp/in.bin").IsError());
    EXPECT_EQ(ReadFile(dongle_.HostPath("/tmp/in.bin")), "app");
}

TEST_F(SocketSessionTest, SecondUpdateOnTheSameSessionIs3006)
{
    Start(8);
    const std::string dir = ScriptDir("p:40\nc:sleep 2\n");
    std::promise<void> started;
    // The hook signals the test and returns true so that the first update goes on.
    session_->SetOnStartUpdate([&] {
        started.set_value();
        return true;
    });
    auto first = std::async(std::launch::async, [&] { return session_->Update(dir, [](int) {}); });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Waiting for progress 40 puts the first update inside its "sleep 2" command when the second
    // Update is made.
    ASSERT_TRUE(farrow_test::WaitUntil([&] { return session_->GetProgress() == 40; }));
    LogCapture log;
    const Error second = session_->Update(dir, nullptr);
    EXPECT_EQ(second.GetCode(), static_cast<int32_t>(ErrorCode::AlreadyUpdating));
    EXPECT_TRUE(log.Contains("update already started"));
    EXPECT_EQ(session_->GetProgress(), 0) << "every Update starts by setting progress to 0";
    // The first update still finishes, and "sleep 2" is sent only once.
    EXPECT_FALSE(first.get().IsError());
    EXPECT_EQ(PackageCommands(dongle_), Commands({"sleep 2"}));
}

TEST_F(SocketSessionTest, ScriptLineRules)
{
    Start(9);
    // Line ends are kept (the carriage return goes with the command), unknown and short
    // lines are skipped, progress must start with a number.
    const std::string dir = ScriptDir("\n\nx:what\nz\nc:echo crlf\r\np:abc\np: +42 percent\np:99999999999\nc:true\n");
    std::vector<int> progress;
    LogCapture log;
    const Error result = session_->Update(dir, [&](int p) { progress.push_back(p); });
    EXPECT_FALSE(result.IsError()) << result.GetMessage();
    EXPECT_EQ(progress, (std::vector<int>{42}));
    EXPECT_EQ(PackageCommands(dongle_), Commands({"echo crlf\r", "true"}));
    log.Text();
    EXPECT_TRUE(log.Contains("read unkown script, line: x:what"));
    EXPECT_TRUE(log.Contains("read unkown script, line: z"));
    EXPECT_TRUE(log.Contains("string to number error, string: abc, message: invalid argument"));
    EXPECT_TRUE(log.Contains("string to number error, string: 99999999999"));
    // The stop echo is sent and the result is logged as 0.
    EXPECT_TRUE(log.Contains("stop update, result: 0"));
}

TEST_F(SocketSessionTest, OnlyEmptyLinesSendTheTwoEchoes)
{
    Start(10);
    // A script of blank lines still sends the start and stop echoes.
    EXPECT_FALSE(session_->Update(ScriptDir("\n\n\n"), nullptr).IsError());
    EXPECT_EQ(PackageCommands(dongle_), Commands({}));
}

TEST_F(SocketSessionTest, FailingCommandStopsTheScriptWithoutStopCommand)
{
    // The dongle is started so that "echo boom" fails.
    Start(11, {"--fail-cmd", "boom"});
    LogCapture log;
    const Error result = session_->Update(ScriptDir("c:echo boom\nc:echo after\n"), nullptr);
    EXPECT_EQ(result.GetCode(), static_cast<int32_t>(ErrorCode::RunCommandFail));
    EXPECT_TRUE(log.Contains("update error, operator: Command, data: echo boom, ret: 3100"));
    // Return code 3100 stops the script. Neither "echo after" nor the stop echo is sent.
    EXPECT_EQ(PackageCommands(dongle_), (std::vector<std::string>{"echo 'start update'", "echo boom"}));
}

TEST_F(SocketSessionTest, MissingScriptIs3002)
{
    Start(12);
    const Error result = session_->Update(work_ / "nothing", nullptr);
    EXPECT_EQ(result.GetCode(), static_cast<int32_t>(ErrorCode::OpenScriptFileFail));
    // The path in the message joins the directory, a slash and kUpdateScriptPath. Nothing is sent,
    // not even the start echo.
    EXPECT_EQ(result.GetMessage(), "open script file [" + (work_ / "nothing/") + kUpdateScriptPath + "] fail");
    EXPECT_TRUE(PackageCommands(dongle_).empty());
}

TEST_F(SocketSessionTest, PairWritesTheWifiConfiguration)
{
    Start(13);
    const std::string conf = "ctrl_interface=/var/run/wpa_supplicant\nnetwork={\n\tssid=\"room-7\"\n\tpsk=\"x\"\n}\n";
    // The configuration bytes are written to kPairFilePath between the start-pair and stop-pair
    // echoes.
    const Error result = session_->Pair(std::vector<uint8_t>(conf.begin(), conf.end()));
    EXPECT_FALSE(result.IsError()) << result.GetMessage();
    EXPECT_EQ(ReadFile(dongle_.HostPath("/data/wifi/wpa_supplicant.conf")), conf);
    EXPECT_EQ(PackageCommands(dongle_), (std::vector<std::string>{"echo 'start pair'", "echo 'stop pair'"}));
    // The whole content in one package, then the end with size and digest.
    using Records = std::vector<std::pair<std::string, size_t>>;
    // The same 8-byte head as file transfers, here for the pair file's name. The three records are
    // start, content and end, and the content record holds the whole configuration at once.
    const size_t head = 8 + std::string(SocketSession::kPairFilePath).size();
    EXPECT_EQ(FileRecords(SocketSession::kPairFilePath).size(), 3u);
    EXPECT_EQ(FileRecords(SocketSession::kPairFilePath)[1], (Records::value_type{"content", head + conf.size()}));
}

TEST_F(SocketSessionTest, PairStopsWhenTheFileCannotBeWritten)
{
    Start(14);
    // The dongle refuses a file whose folder does not exist.
    std::filesystem::remove_all(dongle_.HostPath("/data/wifi"));
    LogCapture log;
    const Error result = session_->Pair(std::vector<uint8_t>{'x'});
    EXPECT_EQ(result.GetCode(), static_cast<int32_t>(ErrorCode::RemoteFileOpenFail));
    EXPECT_TRUE(log.Contains("send pair file fail"));
    const auto commands = PackageCommands(dongle_);
    // A failed pair file sends no stop echo.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "echo 'stop pair'"), 0);
}

TEST_F(SocketSessionTest, NoAnswerWithinTheLimitNamesTheCommand)
{
    Start(15);
    // With silent-after 0 the dongle stops answering, so the session reaches its receive limit and
    // names the command.
    Control("pkg silent-after 0");
    const Error result = session_->RunCmdInDongle("echo late");
    EXPECT_EQ(result.GetCode(), static_cast<int32_t>(ErrorCode::PackageReceiveTimeout));
    EXPECT_EQ(result.GetMessage(), "send cmd [echo late] fail, receive result timeout");
}

TEST_F(SocketSessionTest, RequestsAfterDisconnectFail)
{
    Start(16);
    session_->Disconnect();
    // After Disconnect, requests fail with SocketNotOpen and the getters return empty text.
    EXPECT_EQ(session_->RunCmdInDongle("true").GetCode(), static_cast<int32_t>(ErrorCode::SocketNotOpen));
    EXPECT_EQ(session_->GetDongleMacAddr(), "");
}

}  // namespace
}  // namespace dongle
