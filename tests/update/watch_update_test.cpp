// marlix-cli watch-update --once: the update page headless, from a USB arrival
// on the testbed (the child sees the testbed made here) to the page's lines and
// the exit status.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "cli_json_lines.h"
#include "common/hid/hid_device_id.h"
#include "files.h"
#include "hid_node_bridge.h"
#include "piped_child.h"
#include "run_process.h"
#include "temp_dir.h"
#include "usb_testbed.h"
#include "virtual_dongle_child.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WatchUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed seed gives the same 256 KiB of bytes on every run; the dongle's copy is compared
        // with app_ byte for byte.
        std::mt19937 random(11);
        app_.resize(256 * 1024);
        for (char& c : app_) {
            c = static_cast<char>(random());
        }
        testsupport::WriteFile(work_ / "src/app.bin", app_);
        // The 30 and 70 in this script reappear in the step lines that ExpectSuccessLines expects.
        testsupport::WriteFile(work_ / "src/kessa/brim/updater/script",
                               "c:mkdir -p /data/x\np:30\nf:app.bin:::/data/x/app.bin\np:70\n");
        // Packs and signs src into ota/DX40. No folder is made for DX41, which is why the second
        // test's DX41 update fails.
        const auto made = testsupport::RunProcess(
            {MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", (work_ / "ota/DX40").string(), (work_ / "src").string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }

    testsupport::PipedChild Watch(bool json = false)
    {
        // --once makes the command exit after one update, so WaitExit sees its status. --json is
        // inserted right after the program path.
        std::vector<std::string> args = {MARLIX_CLI,     "--data-dir", (work_ / "app").string(),
                                         "watch-update", "--dir",      (work_ / "ota").string(),
                                         "--once"};
        if (json) {
            args.insert(args.begin() + 1, "--json");
        }
        return testsupport::PipedChild(args);
    }

    // One interface on the given hidraw node with one top-level collection; the manufacturer
    // string names the model that the page's lines show.
    static farrow_test::UsbHidSpec Spec(const std::string& manufacturer, int hidraw = 3,
                                        const std::string& port = "1-3")
    {
        farrow_test::UsbHidSpec spec;
        spec.manufacturer = manufacturer;
        spec.port = port;
        spec.interfaces = {{0, hidraw, 1}};
        return spec;
    }

    // The page's lines after the started line: inserted, ready, the steps, all done.
    static void ExpectSuccessLines(const std::string& out)
    {
        // Each text only has to occur somewhere in the output; their order is not checked.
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
    // Joins the testbed node for hidraw3 to the dongle's "hid" ready field.
    farrow_test::HidNodeBridge bridge(testbed_.DeviceFd(3), dongle.ReadyField("hid"));

    EXPECT_EQ(cli.WaitExit(120s), 0) << cli.Out() << cli.Err();
    ExpectSuccessLines(cli.Out());
    // The dongle must hold exactly app_ at the path the script names.
    EXPECT_TRUE(testsupport::ReadFile(dongle.HostPath("/data/x/app.bin")) == app_);
}

TEST_F(WatchUpdate, SocketDongleThroughTheEndpointAndAFailure)
{
    testsupport::VirtualDongleChild dongle;
    std::string error;
    // After the package server starts, MARLIX_DONGLE_ENDPOINT is set to its package field; the cli
    // children inherit it, and it is unset at the end.
    ASSERT_TRUE(dongle.StartPackageServer("127.0.15.61", {}, &error)) << error;
    ::setenv("MARLIX_DONGLE_ENDPOINT", dongle.ReadyField("package").c_str(), 1);
    std::string node;
    {
        // In --json mode: the page's lines as events, the file's transfer, the result last.
        auto cli = Watch(true);
        // The device is added only once the cli has printed its started line.
        ASSERT_TRUE(cli.WaitFor("Ctrl-C ends")) << cli.Out();
        node = testbed_.Add(Spec("ZUZ;DX40;socket")).at(0);
        EXPECT_EQ(cli.WaitExit(120s), 0) << cli.Out() << cli.Err();
        ExpectSuccessLines(cli.Out());
        const auto events = testsupport::CheckJsonLines(cli.Out(), 0, {"line", "notice", "transfer"});
        // The only file transferred must be /data/x/app.bin, at app_'s full size.
        testsupport::CheckTransferEvents(events, {{"/data/x/app.bin", app_.size()}});
        EXPECT_TRUE(testsupport::ReadFile(dongle.HostPath("/data/x/app.bin")) == app_);
    }
    // Unplugged, or the next run would find it and update it first.
    testbed_.Remove(node);
    {
        // A model without an update file: the failed step with 3000, exit 1.
        auto cli = Watch();
        // A new node and port keep this device apart from the one just removed.
        ASSERT_TRUE(cli.WaitFor("Ctrl-C ends", true)) << cli.Err();
        testbed_.Add(Spec("ZUZ;DX41;socket", 4, "1-4"));
        // DX41 has no update folder, so the run exits with 1 and prints error code 3000.
        EXPECT_EQ(cli.WaitExit(120s), 1) << cli.Out() << cli.Err();
        EXPECT_NE(cli.Out().find("]传屏器已就绪：DX41"), std::string::npos) << cli.Out();
        EXPECT_NE(cli.Out().find("，错误代号：3000，错误详情：unzip file ["), std::string::npos) << cli.Out();
    }
    ::unsetenv("MARLIX_DONGLE_ENDPOINT");
}

}  // namespace
