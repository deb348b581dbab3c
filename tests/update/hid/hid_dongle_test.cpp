// The HID client and session through the real HID transport against the
// virtual dongle's HID face (a seqpacket virtual device), each case on its own
// loopback address: version fields, pairing, a whole update from a package
// made with marlix-pack, authentication, and every fault switch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/hid_session/hid_session.h"
#include "farrow/hid_dongle_link.h"
#include "farrow/update_package.h"
#include "log_capture.h"
#include "sanitizer_slowdown.h"
#include "test_support.h"
#include "virtual_dongle_child.h"

namespace dongle {
namespace {

using farrow_test::LogCapture;
using farrow_test::TempDir;
using testsupport::VirtualDongleChild;

// The wait for cases that expect the dongle to come up; cases expecting it to stay down pass
// shorter limits.
constexpr auto kReadyLimit = std::chrono::seconds(20);

class HidDongleTest : public testing::Test {
protected:
    // Starts the dongle with extra switches on 127.0.13.<n>, where n is unique per case.
    void StartDongle(const std::vector<std::string>& extra = {})
    {
        // A function-local static shared by every case in this process, so each case gets its own
        // loopback address.
        static int next_address = 1;
        // The MQTT and FTP faces are switched off, and the HID face listens on a socket in this
        // case's temporary directory.
        std::vector<std::string> args = {"--no-mqtt", "--no-ftp", "--hid-socket", socket_dir_ / "hid.sock"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(dongle_.Start("127.0.13." + std::to_string(next_address++), args, &error)) << error;
        // The dongle's ready line must name the requested socket, and the link connects to that
        // reported path.
        ASSERT_EQ(dongle_.ReadyField("hid"), socket_dir_ / "hid.sock");
        link_ = std::make_unique<HidDongleLink>(dongle_.ReadyField("hid"), DongleType::DX40);
    }

    void StartReady(const std::vector<std::string>& extra = {})
    {
        StartDongle(extra);
        // The dongle's output is printed if it never becomes ready.
        ASSERT_TRUE(link_->WaitUntilReady(kReadyLimit)) << dongle_.Output();
    }

    std::vector<nlohmann::json> HidRecords() const
    {
        std::vector<nlohmann::json> records;
        // hid.log holds one JSON record per line.
        for (const std::string& line : dongle_.RecordLines("hid.log")) {
            records.push_back(nlohmann::json::parse(line));
        }
        return records;
    }

    // "cmd" of every update command the dongle ran or acknowledged, file frames by their word.
    std::vector<std::string> UpdateCommands() const
    {
        std::vector<std::string> out;
        for (const auto& r : HidRecords()) {
            if (r.value("kind", "") != "update") {
                continue;
            }
            // File frames have no "cmd", so their "frame" word is used instead; "?" marks a record
            // with neither.
            out.push_back(r.contains("cmd") ? r["cmd"].get<std::string>() : r.value("frame", "?"));
        }
        return out;
    }

    TempDir socket_dir_;
    VirtualDongleChild dongle_;
    std::unique_ptr<HidDongleLink> link_;
};

TEST_F(HidDongleTest, VersionFromNewFieldsOldFieldsOrNone)
{
    StartReady({"--info-new-version", "3.0.1", "--info-new-date", "20260301", "--info-new-time", "101500",
                "--info-version", "1.2", "--info-date", "20240101", "--info-time", "090000"});
    ISession& session = *link_->Session();
    // The new fields, passed as --info-new-date, --info-new-time and --info-new-version, are
    // joined in that order with underscores.
    EXPECT_EQ(session.GetDongleVersion(), "20260301_101500_3.0.1");
    ASSERT_EQ(dongle_.Control("hid info old").rfind("OK", 0), 0u);
    // After "hid info old" the session falls back to the old fields.
    EXPECT_EQ(session.GetDongleVersion(), "20240101_090000_1.2");
    ASSERT_EQ(dongle_.Control("hid info none").rfind("OK", 0), 0u);
    LogCapture log;
    // With no fields every part reads "unknown", and the first failed query, new_date, is logged
    // with status 2.
    EXPECT_EQ(session.GetDongleVersion(), "unknown_unknown_unknown");
    EXPECT_TRUE(log.Contains("query dongle info error, field: new_date"));
    EXPECT_TRUE(log.Contains("response status: 2"));
}

TEST_F(HidDongleTest, PairWritesTheWifiConfiguration)
{
    StartReady();
    const std::string conf =
        "ctrl_interface=/var/run/wpa_supplicant\nnetwork={\n\tssid=\"Room 4\"\n\tpsk=\"pass "
        "phrase\"\n}\n";
    const Error e = link_->Session()->Pair(std::vector<uint8_t>(conf.begin(), conf.end()));
    EXPECT_FALSE(e.IsError()) << e.GetMessage();
    // The configuration arrives unchanged at the dongle's path.
    EXPECT_EQ(farrow_test::ReadFile(dongle_.HostPath("/data/wifi/wpa_supplicant.conf")), conf);
    EXPECT_EQ(UpdateCommands(), (std::vector<std::string>{"start update:", "sendfile", "filedata", "filedone",
                                                          "runcmd:sync", "stop update:"}));
}

TEST_F(HidDongleTest, VerifyGoodSilentAndBadSignature)
{
    struct Case {
        std::string mode;
        bool accepted;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"normal", true, {"verify dongle", "verify success"}},
        {"silent", true, {"time out: ", "> 2000", "send verify command error"}},
        {"badsig", false, {"verify_m3 error,ret: 2", "verify failed"}},
    };
    StartReady();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The mode is switched on the running dongle between cases.
        ASSERT_EQ(dongle_.Control("hid verify " + c.mode).rfind("OK", 0), 0u);
        LogCapture log;
        EXPECT_EQ(link_->Session()->Verify(), c.accepted);
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
        }
    }
    // The dongle checked the host's signature in the full exchanges.
    int host_signatures = 0;
    for (const auto& r : HidRecords()) {
        if (r.value("step", "") == "m2") {
            EXPECT_TRUE(r.value("host_signature_ok", false));
            ++host_signatures;
        }
    }
    // Two exchanges reached the m2 step, each with the host signature accepted.
    EXPECT_EQ(host_signatures, 2);
}

TEST_F(HidDongleTest, ResultsThatShowLateAreWaitedFor)
{
    // Each result first reads "still working" for 5 polls; the version query still gets its
    // answer.
    StartReady({"--hid-result-polls", "5"});
    EXPECT_EQ(link_->Session()->GetDongleVersion(), "20260211_031245_2.8.31");
    // Held longer than the opening verify request's 2000 ms: the dongle counts as not
    // taking part, after a give-up request.
    ASSERT_EQ(dongle_.Control("hid result-polls 400").rfind("OK", 0), 0u);
    LogCapture log;
    EXPECT_TRUE(link_->Session()->Verify());
    EXPECT_TRUE(log.Contains("> 2000"));
    EXPECT_TRUE(log.Contains("send verify command error"));
    bool gave_up = false;
    for (const auto& r : HidRecords()) {
        gave_up = gave_up || r.value("kind", "") == "give-up";
    }
    // The give-up request shows in the dongle's log as a record of its own kind.
    EXPECT_TRUE(gave_up);
}

TEST_F(HidDongleTest, NeverReadyAndOnlyProbes)
{
    // dev_status 1: no probe, never ready.
    StartDongle({"--hid-dev-status", "1"});
    // At status 1 no probe goes out, so the wait uses up its 800 ms and fails.
    EXPECT_FALSE(link_->WaitUntilReady(std::chrono::milliseconds(800)));
    for (const auto& r : HidRecords()) {
        EXPECT_NE(r.value("kind", ""), "probe");
    }

    // dev_status 3: probes are answered, but the dongle is not ready and data messages fail.
    ASSERT_EQ(dongle_.Control("hid dev 3").rfind("OK", 0), 0u);
    {
        LogCapture log;
        EXPECT_FALSE(link_->WaitUntilReady(std::chrono::milliseconds(300)));
        EXPECT_TRUE(log.Contains("send data flag package error, dev_status: 3, ret: true")) << log.Text();
    }
    LogCapture log;
    const Error e = link_->Session()->Pair({'x'});
    // Pair fails here with code 1101, before any data message goes out.
    EXPECT_EQ(e.GetCode(), 1101);
    EXPECT_TRUE(log.Contains("dev status :3, not equal 4"));

    // A booting dongle: low for a while, then ready.
    ASSERT_EQ(dongle_.Control("hid dev auto").rfind("OK", 0), 0u);
    // Together these give the booting behaviour described above, which the wait must ride out
    // within kReadyLimit.
    ASSERT_EQ(dongle_.Control("hid ready-after 4").rfind("OK", 0), 0u);
    EXPECT_TRUE(link_->WaitUntilReady(kReadyLimit));
}

// Interrupt, from another thread, ends an update whose file goes out at a low rate
// between two of its reports: at once, though the file would take most of a minute, and
// nothing more reaches the dongle (the frame under way stays incomplete, no "stop update:").
TEST_F(HidDongleTest, InterruptEndsAFileBetweenTwoReports)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    // The rate switch slows the HID transfer, so the 512 KiB file is still going out when the
    // interrupt comes.
    StartReady({"--hid-rate", "10000"});
    TempDir dir;
    farrow_test::WriteFile(dir / "big.img", farrow_test::PseudoRandomBytes(512 * 1024, 5));
    // The script runs one command, then copies the file to /data/fw/big.img.
    farrow_test::WriteFile(dir / "kessa/brim/updater/script", "c:mkdir -p /data/fw\nf:big.img:::/data/fw/big.img\n");
    ISession& session = *link_->Session();
    Clock::time_point cut;
    // Once the file's start frame is in, its data frame goes out report by report.
    std::thread stopper([&] {
        // Checks the dongle's log every 50 ms, for up to 60 s, until the latest update record is
        // the start frame.
        for (const auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
            const std::vector<std::string> taken = UpdateCommands();
            if (!taken.empty() && taken.back() == "sendfile") {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        // The extra 500 ms lets part of the data frame go out before the interrupt.
        std::this_thread::sleep_for(500ms);
        // cut is written on this thread and read after join, which orders the write before the
        // read.
        cut = Clock::now();
        session.Interrupt();
    });
    const Error e = session.Update(dir.Path(), nullptr);
    const auto ended = Clock::now();
    stopper.join();
    // 2203 is the code Update returns when interrupted.
    EXPECT_EQ(e.GetCode(), 2203) << e.GetMessage();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - cut).count(),
              testsupport::SlowedLimit(1s).count());
    // No data frame completed and no "stop update:" was sent.
    EXPECT_EQ(UpdateCommands(), (std::vector<std::string>{"start update:", "runcmd:mkdir -p /data/fw", "sendfile"}));
    EXPECT_FALSE(std::filesystem::exists(dongle_.HostPath("/data/fw/big.img")));
}

class HidUpdateTest : public HidDongleTest {
protected:
    void SetUp() override
    {
        // Several MB, so the big file crosses the 2086912-byte frame size twice.
        big_ = farrow_test::PseudoRandomBytes(5 * 1024 * 1024 + 123, 11);
        // 70000 bytes fit in a single data frame.
        app_ = farrow_test::PseudoRandomBytes(70000, 12);
        const std::string src = work_ / "src";
        farrow_test::WriteFile(src + "/images/big.img", big_);
        farrow_test::WriteFile(src + "/app.bin", app_);
        farrow_test::WriteFile(src + "/small.txt", "small file\n");
        // As WholePackageArrives checks, each "c:" line becomes a runcmd and each "p:" value a
        // progress report. Each "f:" line becomes a file's frames, sent to the path after ":::".
        farrow_test::WriteFile(src + "/kessa/brim/updater/script",
                               "c:mkdir -p /data/fw\n"
                               "p:10\n"
                               "f:images/big.img:::/data/fw/big.img\n"
                               "p:40\n"
                               "f:small.txt:::/data/fw/small.txt\n"
                               "c:sync\n"
                               "f:app.bin:::/tmp/video\n"
                               "c:echo play /tmp/video\n"
                               "p:70\n");
        // The marlix-pack tool builds and signs the package with a test key, writing it under out/
        // with a fixed name.
        const auto made = farrow_test::RunProcess({farrow_test::MarlixPackTool(), "--key",
                                                   farrow_test::FixturePath("update_sign_key.TEST-ONLY.pem"), "--out",
                                                   work_ / "out", src});
        ASSERT_EQ(made.exit_code, 0) << made.Combined();
        package_ = work_ / "out/Android_update.upd";
    }

    // The update task for this dongle: package checks, readiness, verification, the script.
    Error RunUpdate(std::vector<int>* progress)
    {
        std::unique_ptr<UpdatePackage> package;
        // Prepare checks the package against the HID link's path before anything is sent to the
        // dongle.
        Error e = UpdatePackage::Prepare(dongle_.ReadyField("hid"), package_, "", package);
        if (e.IsError()) {
            return e;
        }
        // A refused verification ends the task before any update command.
        if (!link_->Session()->Verify()) {
            return Error(ErrorCode::IdentityVerifyFail);
        }
        // Progress values go into the caller's vector.
        return link_->Session()->Update(package->Directory(), [progress](int p) { progress->push_back(p); });
    }

    TempDir work_;
    std::string big_;
    std::string app_;
    std::string package_;
};

TEST_F(HidUpdateTest, WholePackageArrives)
{
    StartReady();
    std::vector<int> progress;
    LogCapture log;
    const Error e = RunUpdate(&progress);
    ASSERT_FALSE(e.IsError()) << e.GetCode() << " " << e.GetMessage() << "\n" << dongle_.Output();
    // Progress is reported only at the three "p:" values, not per file.
    EXPECT_EQ(progress, (std::vector<int>{10, 40, 70}));
    EXPECT_TRUE(farrow_test::ReadFile(dongle_.HostPath("/data/fw/big.img")) == big_);
    EXPECT_EQ(farrow_test::ReadFile(dongle_.HostPath("/data/fw/small.txt")), "small file\n");
    EXPECT_TRUE(farrow_test::ReadFile(dongle_.HostPath("/tmp/video")) == app_);
    // The big file takes a start frame, three data frames and an end frame.
    const std::vector<std::string> big_frames = {"sendfile", "filedata", "filedata", "filedata", "filedone"};
    std::vector<std::string> expected = {"start update:", "runcmd:mkdir -p /data/fw"};
    expected.insert(expected.end(), big_frames.begin(), big_frames.end());
    // The play command reaches the dongle with the file's size, 70000, appended.
    for (const char* step : {"sendfile", "filedata", "filedone", "runcmd:sync", "sendfile", "filedata", "filedone",
                             "runcmd:echo play /tmp/video 70000", "stop update:"}) {
        expected.push_back(step);
    }
    EXPECT_EQ(UpdateCommands(), expected);
    EXPECT_TRUE(log.Contains("verify success"));
    EXPECT_TRUE(log.Contains("hid stop update, cost "));
}

TEST_F(HidUpdateTest, LostMessageIsRecovered)
{
    // The 12th message from here is lost once: after the seven of the verification, "start
    // update:", the mkdir and the start frame, the second data frame of the big file.
    StartReady();
    // Messages are counted from this point on.
    ASSERT_EQ(dongle_.Control("hid lose 12").rfind("OK", 0), 0u);
    std::vector<int> progress;
    LogCapture log;
    const Error e = RunUpdate(&progress);
    ASSERT_FALSE(e.IsError()) << e.GetMessage() << "\n" << dongle_.Output();
    EXPECT_TRUE(log.Contains("receive send result error, send ping..."));
    EXPECT_TRUE(farrow_test::ReadFile(dongle_.HostPath("/data/fw/big.img")) == big_);
    std::vector<std::string> kinds;
    for (const auto& r : HidRecords()) {
        kinds.push_back(r.value("kind", ""));
    }
    const auto lost = std::find(kinds.begin(), kinds.end(), "lost");
    ASSERT_NE(lost, kinds.end());
    // There must be room for two records after the lost one.
    ASSERT_LT(lost + 2, kinds.end());
    EXPECT_EQ(*(lost + 1), "ping");
    EXPECT_EQ(*(lost + 2), "update");
    // The record after the ping is the resent data frame.
    EXPECT_EQ(HidRecords()[lost - kinds.begin() + 2].value("frame", ""), "filedata");
}

TEST_F(HidUpdateTest, FailingCommandStopsTheUpdate)
{
    StartReady({"--fail-cmd", "sync"});
    std::vector<int> progress;
    LogCapture log;
    const Error e = RunUpdate(&progress);
    EXPECT_EQ(e.GetCode(), 1004);
    // The error names the failing command.
    EXPECT_EQ(e.GetMessage(), "hid run cmd [sync] fail");
    EXPECT_TRUE(log.Contains("response status: 2"));
    EXPECT_TRUE(log.Contains("send command fail, cmd: sync"));
    EXPECT_TRUE(log.Contains("update fail, ec: 1004, msg: hid run cmd [sync] fail"));
    // Progress stops at 40 because the "p:70" line comes after the failing command.
    EXPECT_EQ(progress, (std::vector<int>{10, 40}));
    const std::vector<std::string> commands = UpdateCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "runcmd:sync");
}

TEST_F(HidUpdateTest, BadSignatureRefusesTheDongle)
{
    StartReady({"--hid-verify", "badsig"});
    std::vector<int> progress;
    const Error e = RunUpdate(&progress);
    // 2100 is what RunUpdate returns as IdentityVerifyFail when Verify refuses, so no update
    // command reached the dongle.
    EXPECT_EQ(e.GetCode(), 2100);
    EXPECT_TRUE(UpdateCommands().empty());
}

}  // namespace
}  // namespace dongle
