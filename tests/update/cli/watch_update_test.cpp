// marlix-cli watch-update --once: the update page headless, from a USB arrival
// on the testbed (the child sees the testbed made here) to the page's lines and
// the exit status.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cli_json_lines.h"
#include "common/hid/hid_device_id.h"
#include "files.h"
#include "hid_node_bridge.h"
#include "piped_child.h"
#include "run_process.h"
#include "sanitizer_slowdown.h"
#include "temp_dir.h"
#include "usb_testbed.h"
#include "virtual_dongle_child.h"

namespace {

namespace fs = std::filesystem;

std::string IdOf(int hidraw)
{
    return dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw" + std::to_string(hidraw));
}
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long MillisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads the child's output until done says its stdout is complete enough, or the limit passes.
bool WaitUntil(testsupport::PipedChild& cli, const std::function<bool(const std::string& out)>& done,
               std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done(cli.Out())) {
        if (Clock::now() >= deadline) {
            return false;
        }
        cli.WaitFor("\n\x01", false, 100ms);  // never printed: reads what comes meanwhile
    }
    return true;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The update commands a virtual HID dongle took (file frames by their word).
std::vector<std::string> HidCommands(const testsupport::VirtualDongleChild& dongle)
{
    std::vector<std::string> commands;
    for (const std::string& line : dongle.RecordLines("hid.log")) {
        const nlohmann::json record = nlohmann::json::parse(line);
        if (record.value("kind", "") == "update") {
            commands.push_back(record.contains("cmd") ? record["cmd"].get<std::string>() : record.value("frame", "?"));
        }
    }
    return commands;
}

class WatchUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(11);
        app_.resize(256 * 1024);
        for (char& c : app_) {
            c = static_cast<char>(random());
        }
        testsupport::WriteFile(work_ / "src/app.bin", app_);
        testsupport::WriteFile(work_ / "src/kessa/brim/updater/script",
                               "c:mkdir -p /data/x\np:30\nf:app.bin:::/data/x/app.bin\np:70\n");
        const auto made = testsupport::RunProcess(
            {MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", (work_ / "ota/DX40").string(), (work_ / "src").string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }

    testsupport::PipedChild Watch(bool json = false, const std::vector<std::string>& until = {"--once"})
    {
        std::vector<std::string> args = {MARLIX_CLI,     "--data-dir", (work_ / "app").string(),
                                         "watch-update", "--dir",      (work_ / "ota").string()};
        args.insert(args.end(), until.begin(), until.end());
        if (json) {
            args.insert(args.begin() + 1, "--json");
        }
        return testsupport::PipedChild(args);
    }

    static farrow_test::UsbHidSpec Spec(const std::string& manufacturer, int hidraw = 3,
                                        const std::string& port = "1-3", const std::string& serial = "a1b2c3d4")
    {
        farrow_test::UsbHidSpec spec;
        spec.manufacturer = manufacturer;
        spec.port = port;
        spec.serial = serial;
        spec.interfaces = {{0, hidraw, 2}};  // a dongle's HID interface: two collections
        return spec;
    }

    // A virtual dongle with its HID face, named after its serial number.
    void StartHidDongle(testsupport::VirtualDongleChild& dongle, const std::string& serial,
                        const std::vector<std::string>& extra = {})
    {
        static int next = 70;
        std::vector<std::string> args = {"--no-mqtt", "--no-ftp", "--hid-socket",
                                         (work_ / (serial + ".sock")).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(dongle.Start("127.0.15." + std::to_string(next++), args, &error)) << error;
    }

    // The page's lines after the started line: inserted, ready, the steps, all done.
    static void ExpectSuccessLines(const std::string& out)
    {
        for (const char* text :
             {"升级功能已开启，等待传屏器插入...", "]检测到传屏器插入：DX40", "]传屏器已就绪：DX40", "已经执行步骤[0]",
              "已经执行步骤[30]", "已经执行步骤[70]", "全部步骤执行完成，总用时："}) {
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        }
    }

    testsupport::TempDir dir_{"watch-update"};
    fs::path work_ = dir_.Path();
    std::string app_;
    farrow_test::UsbTestbed testbed_;
};

TEST_F(WatchUpdate, HidDongleIsUpdatedOnce)
{
    testsupport::VirtualDongleChild dongle;
    std::string error;
    ASSERT_TRUE(
        dongle.Start("127.0.15.60", {"--no-mqtt", "--no-ftp", "--hid-socket", (work_ / "hid.sock").string()}, &error))
        << error;
    auto cli = Watch();
    ASSERT_TRUE(cli.WaitFor("Ctrl-C ends", true)) << cli.Err();
    testbed_.Add(Spec("ZUZ;DX40;hid"));
    farrow_test::HidNodeBridge bridge(testbed_.DeviceFd(3), dongle.ReadyField("hid"));

    EXPECT_EQ(cli.WaitExit(120s), 0) << cli.Out() << cli.Err();
    ExpectSuccessLines(cli.Out());
    EXPECT_TRUE(testsupport::ReadFile(dongle.HostPath("/data/x/app.bin")) == app_);
}

// Dongles plugged in before watch-update starts: found without arriving, updated at
// once, one dongle-result each before the result.
TEST_F(WatchUpdate, DonglesAlreadyPluggedInAreUpdatedAndCounted)
{
    testsupport::VirtualDongleChild first;
    testsupport::VirtualDongleChild second;
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(first, "first"));
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(second, "second"));
    testbed_.Add(Spec("ZUZ;DX40;hid", 3, "1-3", "first"));
    testbed_.Add(Spec("ZUZ;DX40;hid", 4, "1-4", "second"));
    farrow_test::HidNodeBridge bridge_first(testbed_.DeviceFd(3), first.ReadyField("hid"));
    farrow_test::HidNodeBridge bridge_second(testbed_.DeviceFd(4), second.ReadyField("hid"));

    auto cli = Watch(true, {"--count", "2"});
    ASSERT_EQ(cli.WaitExit(120s), 0) << cli.Out() << cli.Err();
    const auto events = testsupport::CheckJsonLines(cli.Out(), 0, {"line", "notice", "dongle-result"});
    // Each dongle by the label its text lines show, with its device path beside it.
    const std::map<std::string, nlohmann::json> who = {
        {"FIRST", {{"path", IdOf(3)}, {"serial", "FIRST"}, {"port", "1-3"}}},
        {"SECOND", {{"path", IdOf(4)}, {"serial", "SECOND"}, {"port", "1-4"}}},
    };
    std::set<std::string> ended;
    for (const auto& e : events) {
        if (e["event"] == "dongle-result") {
            EXPECT_EQ(e["code"], 0) << e;
            EXPECT_EQ(e["model"], "DX40") << e;
            EXPECT_EQ(e["message"], "Success") << e;
            EXPECT_EQ(e["cause"], "") << e;
            EXPECT_TRUE(e["seconds"].is_number()) << e;
            const std::string label = e["dongle"];
            ASSERT_EQ(who.count(label), 1u) << e;
            for (const char* field : {"path", "serial", "port"}) {
                EXPECT_EQ(e[field], who.at(label)[field]) << e;
            }
            ended.insert(label);
        }
        if (e["event"] == "line" && e.contains("dongle")) {
            ASSERT_EQ(who.count(e["dongle"]), 1u) << e;
            EXPECT_EQ(e["path"], who.at(e["dongle"])["path"]) << e;
        }
    }
    EXPECT_EQ(ended, (std::set<std::string>{"FIRST", "SECOND"}));
    EXPECT_TRUE(testsupport::ReadFile(first.HostPath("/data/x/app.bin")) == app_);
    EXPECT_TRUE(testsupport::ReadFile(second.HostPath("/data/x/app.bin")) == app_);
}

// Four dongles at once: two are updated, one fails on the dongle, one is pulled out
// mid-update (3008); every line names its dongle, each update has its own step timing,
// and the run fails.
TEST_F(WatchUpdate, OneFailingAndOnePulledOutLeaveTheOthersUpdated)
{
    testsupport::VirtualDongleChild a;
    testsupport::VirtualDongleChild b;
    testsupport::VirtualDongleChild failing;
    testsupport::VirtualDongleChild pulled;
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(a, "dongle-a"));
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(b, "dongle-b"));
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(failing, "dongle-c", {"--fail-cmd", "mkdir"}));
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(pulled, "dongle-d", {"--hid-rate", "50000"}));
    auto cli = Watch(false, {"--count", "4"});
    ASSERT_TRUE(cli.WaitFor("Ctrl-C ends", true)) << cli.Err();
    std::vector<std::unique_ptr<farrow_test::HidNodeBridge>> bridges;
    std::string pulled_node;
    int node = 3;
    for (auto [dongle, serial] : std::vector<std::pair<testsupport::VirtualDongleChild*, std::string>>{
             {&a, "dongle-a"}, {&b, "dongle-b"}, {&failing, "dongle-c"}, {&pulled, "dongle-d"}}) {
        const std::string syspath = testbed_.Add(Spec("ZUZ;DX40;hid", node, "1-" + std::to_string(node), serial)).at(0);
        bridges.push_back(
            std::make_unique<farrow_test::HidNodeBridge>(testbed_.DeviceFd(node), dongle->ReadyField("hid")));
        pulled_node = syspath;
        ++node;
    }
    ASSERT_TRUE(cli.WaitFor("[DONGLE-D] 已经执行步骤[0]", false, 60s)) << cli.Out();
    testbed_.Uevent(pulled_node, "remove");
    EXPECT_EQ(cli.WaitExit(120s), 1) << cli.Out() << cli.Err();

    const std::string out = cli.Out();
    for (const char* label : {"[DONGLE-A] ", "[DONGLE-B] "}) {
        for (const char* text : {"已经执行步骤[0]", "已经执行步骤[30]", "已经执行步骤[70]", "全部步骤执行完成"}) {
            EXPECT_NE(out.find(std::string(label) + text), std::string::npos) << label << text << "\n" << out;
        }
    }
    EXPECT_NE(out.find("[DONGLE-C] 步骤[0]发生错误"), std::string::npos) << out;
    EXPECT_NE(out.find("错误代号：1004"), std::string::npos) << out;
    EXPECT_NE(out.find("]传屏器已拔出：DX40"), std::string::npos) << out;
    EXPECT_NE(out.find("错误代号：3008"), std::string::npos) << out;
    // No update starts with the step of another one.
    EXPECT_EQ(out.find("已经执行步骤[100]"), std::string::npos) << out;
    // Every line but the started and stopped ones names its dongle.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("升级功能") == std::string::npos) {
            EXPECT_EQ(line.rfind("[DONGLE-", 0), 0u) << line;
        }
    }
    EXPECT_TRUE(testsupport::ReadFile(a.HostPath("/data/x/app.bin")) == app_);
    EXPECT_TRUE(testsupport::ReadFile(b.HostPath("/data/x/app.bin")) == app_);
}

// Ctrl-C ends watch-update at once even while a socket dongle answers busy for good,
// whatever delay it asks for; the interrupted update ends with 2203.
TEST_F(WatchUpdate, CtrlCEndsItWhileADongleIsBusy)
{
    testsupport::VirtualDongleChild dongle;
    std::string error;
    ASSERT_TRUE(dongle.StartPackageServer("127.0.15.62", {}, &error)) << error;
    ::setenv("MARLIX_DONGLE_ENDPOINT", dongle.ReadyField("package").c_str(), 1);
    int hidraw = 10;
    for (const char* delay : {"0", "2000", "hex:ffffffff"}) {
        SCOPED_TRACE(delay);
        ASSERT_EQ(dongle.Control(std::string("pkg busy 2200 1000000 ") + delay).rfind("OK", 0), 0u);
        auto cli = Watch();
        ASSERT_TRUE(cli.WaitFor("Ctrl-C ends", true)) << cli.Err();
        const std::string node =
            testbed_.Add(Spec("ZUZ;DX40;socket", hidraw, "1-" + std::to_string(hidraw), "busy")).at(0);
        ++hidraw;
        ASSERT_TRUE(cli.WaitFor("]传屏器已就绪：DX40")) << cli.Out();
        std::this_thread::sleep_for(700ms);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(cli.Interrupt(), 1) << cli.Out() << cli.Err();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_NE(cli.Out().find("错误代号：2203"), std::string::npos) << cli.Out();
        testbed_.Remove(node);
    }
    ::unsetenv("MARLIX_DONGLE_ENDPOINT");
}

TEST_F(WatchUpdate, SocketDongleThroughTheEndpointAndAFailure)
{
    testsupport::VirtualDongleChild dongle;
    std::string error;
    ASSERT_TRUE(dongle.StartPackageServer("127.0.15.61", {}, &error)) << error;
    ::setenv("MARLIX_DONGLE_ENDPOINT", dongle.ReadyField("package").c_str(), 1);
    std::string node;
    {
        // In --json mode: the page's lines as events, the file's transfer, the result last.
        auto cli = Watch(true);
        ASSERT_TRUE(cli.WaitFor("Ctrl-C ends")) << cli.Out();
        node = testbed_.Add(Spec("ZUZ;DX40;socket")).at(0);
        EXPECT_EQ(cli.WaitExit(120s), 0) << cli.Out() << cli.Err();
        ExpectSuccessLines(cli.Out());
        const auto events = testsupport::CheckJsonLines(cli.Out(), 0, {"line", "notice", "transfer"});
        testsupport::CheckTransferEvents(events, {{"/data/x/app.bin", app_.size()}});
        for (const auto& e : events) {
            if (e["event"] == "transfer") {
                EXPECT_EQ(e["dongle"], "A1B2C3D4") << e;
                EXPECT_EQ(e["path"], IdOf(3)) << e;
            }
        }
        EXPECT_TRUE(testsupport::ReadFile(dongle.HostPath("/data/x/app.bin")) == app_);
    }
    // Unplugged, or the next run would find it and update it first.
    testbed_.Remove(node);
    {
        // A model without an update file: the failed step with 3000, exit 1.
        auto cli = Watch();
        ASSERT_TRUE(cli.WaitFor("Ctrl-C ends", true)) << cli.Err();
        testbed_.Add(Spec("ZUZ;DX41;socket", 4, "1-4"));
        EXPECT_EQ(cli.WaitExit(120s), 1) << cli.Out() << cli.Err();
        EXPECT_NE(cli.Out().find("]传屏器已就绪：DX41"), std::string::npos) << cli.Out();
        EXPECT_NE(cli.Out().find("，错误代号：3000，错误详情：unzip file ["), std::string::npos) << cli.Out();
        // The failed step is followed by why, and what to do about it.
        const std::string ota = (work_ / "ota").string();
        const std::string cause = "[A1B2C3D4] cause: unzip file [" + ota + "/DX41/Android_update.upd] to [";
        const std::string what = " fail: No such file or directory; no package for DX41 in " + ota
                                 + ": put Android_update.upd with its sign into " + ota + "/DX41\n";
        const size_t failed = cli.Out().find("，错误代号：3000");
        const size_t line = cli.Out().find("\n", failed) + 1;
        EXPECT_EQ(cli.Out().compare(line, cause.size(), cause), 0) << cli.Out();
        EXPECT_NE(cli.Out().find(what, line), std::string::npos) << cli.Out();
    }
    ::unsetenv("MARLIX_DONGLE_ENDPOINT");
}

// A dongle's USB serial number reaches neither the terminal nor a JSON line raw: an
// escape sequence in it (one that would set the terminal's title) shows as \xNN text.
TEST_F(WatchUpdate, ControlCharactersInTheSerialAreEscaped)
{
    testsupport::VirtualDongleChild dongle;
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(dongle, "hostile"));
    testbed_.Add(Spec("ZUZ;DX40;hid", 3, "1-3", "\x1b]0;owned\x07x"));
    farrow_test::HidNodeBridge bridge(testbed_.DeviceFd(3), dongle.ReadyField("hid"));
    const std::string shown = "\\x1b]0;OWNED\\x07X";

    auto text = Watch();
    ASSERT_EQ(text.WaitExit(120s), 0) << text.Out() << text.Err();
    ExpectSuccessLines(text.Out());
    EXPECT_EQ(text.Out().find_first_of("\x1b\x07"), std::string::npos) << text.Out();
    EXPECT_NE(text.Out().find("[" + shown + "] 已经执行步骤[70]"), std::string::npos) << text.Out();

    auto json = Watch(true);
    ASSERT_EQ(json.WaitExit(120s), 0) << json.Out() << json.Err();
    EXPECT_EQ(json.Out().find_first_of("\x1b\x07"), std::string::npos) << json.Out();
    const auto events = testsupport::CheckJsonLines(json.Out(), 0, {"line", "dongle-result"});
    for (const auto& e : events) {
        if (e["event"] == "line" && e.contains("dongle")) {
            EXPECT_EQ(e["dongle"], shown) << e;
        }
        if (e["event"] == "dongle-result") {
            EXPECT_EQ(e["dongle"], shown) << e;
            EXPECT_EQ(e["serial"], shown) << e;
        }
    }
}

// A 3 MiB file over HID (two data frames of 2 MiB and 1 MiB): its transfer is told at
// every whole percent, not once per frame.
TEST_F(WatchUpdate, HidTransferIsToldEveryPercent)
{
    std::mt19937 random(13);
    app_.resize(3 << 20);
    for (char& c : app_) {
        c = static_cast<char>(random());
    }
    testsupport::WriteFile(work_ / "src/app.bin", app_);
    const auto made = testsupport::RunProcess(
        {MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", (work_ / "ota/DX40").string(), (work_ / "src").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    testsupport::VirtualDongleChild dongle;
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(dongle, "big"));
    testbed_.Add(Spec("ZUZ;DX40;hid"));
    farrow_test::HidNodeBridge bridge(testbed_.DeviceFd(3), dongle.ReadyField("hid"));

    auto cli = Watch(true);
    ASSERT_EQ(cli.WaitExit(300s), 0) << cli.Out() << cli.Err();
    const auto events = testsupport::CheckJsonLines(cli.Out(), 0, {"transfer", "dongle-result"});
    testsupport::CheckTransferEvents(events, {{"/data/x/app.bin", app_.size()}});
    std::vector<int> percents;
    for (const auto& e : events) {
        if (e["event"] == "transfer") {
            percents.push_back(e["percent"]);
        }
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    for (size_t i = 1; i < percents.size(); ++i) {
        EXPECT_EQ(percents[i], percents[i - 1] + 1) << "event " << i;
    }
    EXPECT_TRUE(testsupport::ReadFile(dongle.HostPath("/data/x/app.bin")) == app_);
}

// Ctrl-C with one update at a time and three dongles: the running update ends at once,
// though its file alone would take most of a minute; the two queued behind it never
// start; each of the three ends with 2203 and the run fails.
TEST_F(WatchUpdate, CtrlCCutsTheRunningUpdateAndDropsTheQueuedOnes)
{
    testsupport::WriteFile(work_ / "app/config.ini", "[update]\nmax_parallel=1\n");
    const std::string serials[] = {"slow-1", "slow-2", "slow-3"};
    testsupport::VirtualDongleChild dongles[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(StartHidDongle(dongles[i], serials[i], {"--hid-rate", "10000"}));
    }
    auto cli = Watch(false, {});
    ASSERT_TRUE(cli.WaitFor("Ctrl-C ends", true)) << cli.Err();
    std::vector<std::unique_ptr<farrow_test::HidNodeBridge>> bridges;
    for (int i = 0; i < 3; ++i) {
        testbed_.Add(Spec("ZUZ;DX40;hid", 3 + i, "1-" + std::to_string(3 + i), serials[i]));
        bridges.push_back(
            std::make_unique<farrow_test::HidNodeBridge>(testbed_.DeviceFd(3 + i), dongles[i].ReadyField("hid")));
    }
    // All three ready, one of them sending its file, the other two queued.
    ASSERT_TRUE(WaitUntil(
        cli,
        [](const std::string& out) {
            return Occurrences(out, "]传屏器已就绪：DX40") == 3 && out.find("已经执行步骤[0]") != std::string::npos;
        },
        90s))
        << cli.Out();
    std::this_thread::sleep_for(500ms);

    const auto start = Clock::now();
    EXPECT_EQ(cli.Interrupt(), 1) << cli.Out() << cli.Err();
    EXPECT_LT(MillisSince(start), testsupport::SlowedLimit(1s).count());
    const std::string out = cli.Out();
    EXPECT_EQ(Occurrences(out, "错误代号：2203"), 3u) << out;
    EXPECT_EQ(Occurrences(out, "错误详情：update stopped before it began"), 2u) << out;
    int started = 0;
    for (const auto& dongle : dongles) {
        const std::vector<std::string> sent = HidCommands(dongle);
        started += sent.empty() ? 0 : 1;
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "stop update:"), 0);
    }
    EXPECT_EQ(started, 1);
}

// Ctrl-C after the dongles' updates have ended: the run fails if one of them failed.
TEST_F(WatchUpdate, CtrlCAfterAFailedUpdateFailsTheRun)
{
    struct Case {
        std::vector<std::string> faults;
        std::string ended;
        int exit_code;
    } cases[] = {
        {{}, "全部步骤执行完成", 0},
        {{"--fail-cmd", "mkdir"}, "错误代号：1004", 1},
    };
    int node = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit_code);
        testsupport::VirtualDongleChild dongle;
        ASSERT_NO_FATAL_FAILURE(StartHidDongle(dongle, "ended-" + std::to_string(node), c.faults));
        auto cli = Watch(false, {});
        ASSERT_TRUE(cli.WaitFor("Ctrl-C ends", true)) << cli.Err();
        const std::string syspath =
            testbed_.Add(Spec("ZUZ;DX40;hid", node, "1-" + std::to_string(node), "ended" + std::to_string(node))).at(0);
        farrow_test::HidNodeBridge bridge(testbed_.DeviceFd(node), dongle.ReadyField("hid"));
        ASSERT_TRUE(cli.WaitFor(c.ended, false, 120s)) << cli.Out();
        EXPECT_EQ(cli.Interrupt(), c.exit_code) << cli.Out() << cli.Err();
        testbed_.Remove(syspath);
        ++node;
    }
}

// A HID dongle that never answers ready, pulled out: its arrival ends as a failed one,
// so --count 1 is reached.
TEST_F(WatchUpdate, DonglePulledOutBeforeItWasReadyCountsAsFailed)
{
    testsupport::VirtualDongleChild dongle;
    ASSERT_NO_FATAL_FAILURE(StartHidDongle(dongle, "never", {"--hid-dev-status", "1"}));
    auto cli = Watch(true, {"--count", "1"});
    ASSERT_TRUE(cli.WaitFor("Ctrl-C ends")) << cli.Out();
    const std::string syspath = testbed_.Add(Spec("ZUZ;DX40;hid", 50, "1-50", "never")).at(0);
    farrow_test::HidNodeBridge bridge(testbed_.DeviceFd(50), dongle.ReadyField("hid"));
    ASSERT_TRUE(cli.WaitFor("传屏器插入")) << cli.Out();
    std::this_thread::sleep_for(2s);
    testbed_.Remove(syspath);
    ASSERT_EQ(cli.WaitExit(30s), 1) << cli.Out() << cli.Err();
    const auto events = testsupport::CheckJsonLines(cli.Out(), 1, {"line", "dongle-result"});
    const auto result = std::find_if(events.begin(), events.end(),
                                     [](const nlohmann::json& e) { return e["event"] == "dongle-result"; });
    ASSERT_NE(result, events.end());
    EXPECT_EQ((*result)["code"], 3008) << *result;
    EXPECT_EQ((*result)["dongle"], "NEVER") << *result;
    EXPECT_EQ((*result)["path"], IdOf(50)) << *result;
}

}  // namespace
