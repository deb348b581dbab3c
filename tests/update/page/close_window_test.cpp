// Closing the program's window while the update page updates a slow HID dongle: the
// real Marlix under Xvfb, driven with xdotool, with a virtual dongle behind a umockdev
// testbed node (so the test runs under umockdev-wrapper, which the program inherits).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The main window on the X server, and clicks at window coordinates.
class MainWindow {
public:
    // Waits for the window named Marlix; false when none shows within the limit.
    bool Find(testsupport::PipedChild& app, std::chrono::seconds limit)
    {
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            const auto found = testsupport::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Marlix$"});
            std::istringstream ids(found.out);
            if (ids >> id_) {
                const auto shape = testsupport::RunProcess({"xdotool", "getwindowgeometry", "--shell", id_});
                std::istringstream lines(shape.out);
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("X=", 0) == 0) {
                        x_ = std::stoi(line.substr(2));
                    } else if (line.rfind("Y=", 0) == 0) {
                        y_ = std::stoi(line.substr(2));
                    }
                }
                return true;
            }
            Pump(app, 200ms);
        }
        return false;
    }

    void Click(int x, int y) const
    {
        testsupport::RunProcess({"xdotool", "mousemove", std::to_string(x_ + x), std::to_string(y_ + y), "click", "1"});
    }

    // Reads the program's output for a while, so it never waits on a full pipe.
    static void Pump(testsupport::PipedChild& app, std::chrono::milliseconds time)
    {
        app.WaitFor("\n\x01", true, time);  // never printed
    }

private:
    std::string id_;
    int x_ = 0;
    int y_ = 0;
};

// The window closes at once (the exit box's Yes) though the update page is sending a
// file that would take most of a minute: the program ends within a second, and the
// dongle gets no more of the file.
TEST(UpdateWindow, ClosingTheWindowEndsTheRunningUpdateAtOnce)
{
    testsupport::TempDir sandbox("update-window");
    const std::string data = sandbox / "data";
    fs::create_directories(data + "/Marlix");
    fs::create_directories(sandbox / "tmp");
    fs::create_directories(sandbox / "run");
    ::chmod((sandbox / "run").c_str(), 0700);
    // Nothing may leave loopback: no dongle answers at this address, no manifest is served.
    testsupport::WriteFile(data + "/Marlix/config.ini",
                           "[server]\nip_addr=nowhere.invalid\n\n[update]\njson_path=http://127.0.0.1:9/none.json\n");
    testsupport::WriteFile(sandbox / "src/app.bin", std::string(512 * 1024, 'x'));
    testsupport::WriteFile(sandbox / "src/kessa/brim/updater/script",
                           "c:mkdir -p /data/x\np:10\nf:app.bin:::/data/x/app.bin\np:70\n");
    const auto made = testsupport::RunProcess(
        {MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", data + "/Marlix/ota/DX40", sandbox / "src"});
    ASSERT_EQ(made.exit_code, 0) << made.Combined();

    testsupport::VirtualDongleChild dongle;
    std::string error;
    ASSERT_TRUE(dongle.Start(
        "127.0.16.40", {"--no-mqtt", "--no-ftp", "--hid-socket", sandbox / "hid.sock", "--hid-rate", "10000"}, &error))
        << error;
    farrow_test::UsbTestbed testbed;
    farrow_test::UsbHidSpec spec;
    spec.manufacturer = "ZUZ;DX40;hid";
    spec.serial = "c105e040";
    spec.interfaces = {{0, 40, 2}};
    testbed.Add(spec);
    farrow_test::HidNodeBridge bridge(testbed.DeviceFd(40), dongle.ReadyField("hid"));
    ASSERT_TRUE(bridge.Connected());

    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("TMPDIR", (sandbox / "tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (sandbox / "run").c_str(), 1);
    // The page's lines reach the log at debug level.
    ::setenv("FENNIC_LEVEL", "debug", 1);
    testsupport::PipedChild app({MARLIX_GUI});
    MainWindow window;
    ASSERT_TRUE(window.Find(app, 30s)) << app.Err();
    // The left bar's Update entry, then 开始.
    window.Click(40, 130);
    ASSERT_TRUE(app.WaitFor("DongleOTA create!", true)) << app.Err();
    MainWindow::Pump(app, 500ms);
    window.Click(255, 523);
    // Progress 10 comes just before the file.
    ASSERT_TRUE(app.WaitFor("已经执行步骤[0]", true, 90s)) << app.Err();
    MainWindow::Pump(app, 500ms);

    window.Click(780, 15);
    MainWindow::Pump(app, 600ms);
    const auto start = Clock::now();
    window.Click(340, 295);
    EXPECT_EQ(app.WaitExit(120s), 0) << app.Err();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took, testsupport::SlowedLimit(1s)) << took.count() << " ms";
    EXPECT_NE(app.Err().find("Application exit!"), std::string::npos) << app.Err();
    EXPECT_FALSE(fs::exists(dongle.HostPath("/data/x/app.bin")));
}

}  // namespace
