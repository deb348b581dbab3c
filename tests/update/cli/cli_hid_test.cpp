// marlix-cli update --hid and dongle-info --hid against the virtual dongle's
// HID face: the page's step lines on stdout, the exit codes, and what arrived
// on the dongle. Each case on its own 127.0.13.1xx address.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_json_lines.h"
#include "files.h"
#include "piped_child.h"
#include "run_process.h"
#include "temp_dir.h"
#include "virtual_dongle_child.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Lines;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The line with its times ("用时：123ms") taken out, for comparing.
std::string WithoutTimes(std::string line)
{
    for (size_t at = line.find("用时："); at != std::string::npos; at = line.find("用时：", at + 1)) {
        const size_t digits = at + std::string("用时：").size();
        size_t end = digits;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) {
            ++end;
        }
        line.erase(digits, end - digits);
    }
    return line;
}

class CliHid : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int next = 100;
        std::string error;
        ASSERT_TRUE(dongle_.Start("127.0.13." + std::to_string(next++),
                                  {"--no-mqtt", "--no-ftp", "--hid-socket", (work_ / "hid.sock").string()}, &error))
            << error;

        std::mt19937 random(5);
        app_.resize(3 * 1024 * 1024);
        for (char& c : app_) {
            c = static_cast<char>(random());
        }
        WriteFile(work_ / "src/app.bin", app_);
        WriteFile(work_ / "src/kessa/brim/updater/script",
                  "c:mkdir -p /data/x\np:10\nf:app.bin:::/data/x/app.bin\np:40\nc:sync\np:70\n");
        const auto made = testsupport::RunProcess(
            {MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", (work_ / "out").string(), (work_ / "src").string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        package_ = (work_ / "out/Android_update.upd").string();
    }

    void TearDown() override { dongle_.Stop(); }

    testsupport::ProcessResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {MARLIX_CLI, "--data-dir", (work_ / "app").string()});
        return testsupport::RunProcess(args, std::string(), {"QT_QPA_PLATFORM=offscreen"});
    }

    std::string Hid() const { return dongle_.ReadyField("hid"); }

    testsupport::TempDir tmp_{"cli-hid"};
    fs::path work_ = tmp_.Path();
    testsupport::VirtualDongleChild dongle_;
    std::string app_;
    std::string package_;
};

TEST_F(CliHid, DongleInfoPrintsTheVersion)
{
    const auto r = Run({"dongle-info", "--hid", Hid()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "20260211_031245_2.8.31\n");
}

TEST_F(CliHid, UpdatePrintsTheStepLines)
{
    const auto r = Run({"update", "--hid", Hid(), package_});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << dongle_.Output();
    std::vector<std::string> lines;
    for (const std::string& line : Lines(r.out)) {
        lines.push_back(WithoutTimes(line));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"已经执行步骤[0]，用时：ms", "已经执行步骤[10]，用时：ms",
                                               "已经执行步骤[40]，用时：ms", "已经执行步骤[70]，用时：ms",
                                               "全部步骤执行完成，总用时：ms"}));
    EXPECT_TRUE(ReadFile(dongle_.HostPath("/data/x/app.bin")) == app_);
    const std::vector<std::string> records = dongle_.RecordLines("hid.log");
    ASSERT_FALSE(records.empty());
    EXPECT_NE(records.back().find("\"cmd\": \"stop update:\""), std::string::npos) << records.back();
}

TEST_F(CliHid, UpdateInJsonModeReportsStepsAndTransfers)
{
    const auto r = Run({"--json", "update", "--hid", Hid(), package_});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << dongle_.Output();
    const auto events = testsupport::CheckJsonLines(r.out, 0, {"notice", "step", "transfer"});
    testsupport::CheckTransferEvents(events, {{"/data/x/app.bin", app_.size()}});
    std::vector<int> progress;
    for (const auto& e : events) {
        if (e["event"] == "step") {
            progress.push_back(e["progress"]);
        }
    }
    // Each report's progress, with the lines it brings (the finished step's, then the total's).
    EXPECT_EQ(progress, (std::vector<int>{10, 40, 70, 100, 100})) << r.out;
    EXPECT_TRUE(ReadFile(dongle_.HostPath("/data/x/app.bin")) == app_);
}

TEST_F(CliHid, FailuresExitWithTheirCode)
{
    // A command that fails on the dongle: the step-failed line with its code, no stop.
    ASSERT_EQ(dongle_.Control("failcmd sync").rfind("OK", 0), 0u);
    auto r = Run({"update", "--hid", Hid(), package_});
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_EQ(WithoutTimes(lines[lines.size() - 2]),
              "步骤[40]发生错误，用时：ms，错误代号：1004，错误详情：hid run cmd [sync] fail");
    // Then what lies below it: the dongle refused the command.
    EXPECT_EQ(lines.back(), "cause: hid run cmd [sync] fail: refused by the dongle: response status 2");
    EXPECT_NE(r.err.find("hid run cmd [sync] fail (code 1004)"), std::string::npos) << r.err;
    // The same in JSON mode: the failure's code beside the exit status.
    r = Run({"--json", "update", "--hid", Hid(), package_});
    auto events = testsupport::CheckJsonLines(r.out, 1, {"step", "error", "transfer"});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["error_code"], 1004) << r.out;

    // A file that is no signed package: 3003 before the dongle is touched.
    const size_t messages = dongle_.RecordLines("hid.log").size();
    r = Run({"update", "--hid", Hid(), (work_ / "src/app.bin").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("错误代号：3003"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ncause: check file [" + (work_ / "src/app.bin").string() + "] fail: signature file ["
                         + (work_ / "src/sign").string() + "]: No such file or directory\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dongle_.RecordLines("hid.log").size(), messages);

    // A wrong signature: the dongle is refused.
    ASSERT_EQ(dongle_.Control("failcmd").rfind("OK", 0), 0u);
    ASSERT_EQ(dongle_.Control("hid verify badsig").rfind("OK", 0), 0u);
    r = Run({"update", "--hid", Hid(), package_});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("发生错误：identity verify fail\ncause: identity verify fail"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("(code 2100)"), std::string::npos) << r.err;

    // A dongle that never gets ready, within the wait given: no dongle.
    ASSERT_EQ(dongle_.Control("hid dev 1").rfind("OK", 0), 0u);
    r = Run({"dongle-info", "--hid", Hid(), "--wait", "1"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("not ready within 1 s"), std::string::npos) << r.err;
}

// Ctrl-C ends update at once with the stop code 2203 on its failed step and exit status
// 1: while the file goes out slowly (the transfer is cut between two reports, and nothing
// more reaches the dongle), and while the package is still unpacked (the dongle is never
// touched, and nothing unpacked stays behind).
TEST_F(CliHid, CtrlCStopsTheUpdateWith2203)
{
    const fs::path tmp = work_ / "tmp";
    fs::create_directories(tmp);
    // 48 MiB that do not compress: unpacking them takes a while.
    const fs::path large_src = work_ / "large";
    {
        std::string large(48 * 1024 * 1024, '\0');
        std::mt19937_64 random(11);
        for (size_t i = 0; i + 8 <= large.size(); i += 8) {
            const uint64_t value = random();
            std::memcpy(&large[i], &value, 8);
        }
        WriteFile(large_src / "large.bin", large);
    }
    WriteFile(large_src / "kessa/brim/updater/script", "f:large.bin:::/data/large.bin\n");
    const auto made = testsupport::RunProcess(
        {MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", (work_ / "large-out").string(), large_src.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The large file on its way out of the archive, in the private unpack directory.
    const auto unpacking = [&tmp] {
        std::error_code error;
        for (fs::recursive_directory_iterator it(tmp, error), end; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            if (it->path().filename() == "large.bin" && fs::file_size(it->path(), ignored) > 0 && !ignored) {
                return true;
            }
        }
        return false;
    };
    struct Case {
        const char* what;
        std::string package;
        bool while_unpacking;
        const char* failed_step;
    } cases[] = {
        {"while the file goes out", package_, false, "步骤[10]发生错误"},
        {"while the package is unpacked", (work_ / "large-out/Android_update.upd").string(), true, "步骤[0]发生错误"},
    };
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ASSERT_EQ(dongle_.Control("hid rate 10000").rfind("OK", 0), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t messages = dongle_.RecordLines("hid.log").size();
        testsupport::PipedChild cli(
            {MARLIX_CLI, "--data-dir", (work_ / "app").string(), "update", "--hid", Hid(), c.package});
        if (c.while_unpacking) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!unpacking() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_TRUE(unpacking());
        } else {
            // Progress 10 comes just before the file, which takes minutes at this rate.
            ASSERT_TRUE(cli.WaitFor("已经执行步骤[0]", false, std::chrono::seconds(60))) << cli.Out() << cli.Err();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(cli.Interrupt(), 1) << cli.Out() << cli.Err();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(cli.Out().find(c.failed_step), std::string::npos) << cli.Out();
        EXPECT_NE(cli.Out().find("错误代号：2203"), std::string::npos) << cli.Out();
        EXPECT_NE(cli.Err().find("(code 2203)"), std::string::npos) << cli.Err();
        const std::vector<std::string> records = dongle_.RecordLines("hid.log");
        if (c.while_unpacking) {
            EXPECT_EQ(records.size(), messages);
        } else {
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records.back().find("stop update:"), std::string::npos) << records.back();
        }
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    ::unsetenv("TMPDIR");
}

// With nothing behind the path, both commands say why the dongle was not reached, and
// exit as capture and pair do without a dongle.
TEST_F(CliHid, NoDeviceBehindThePathSaysWhy)
{
    const std::string dead = (work_ / "dead.sock").string();
    {
        // A socket file whose server has gone: connecting is refused.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", dead.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    struct Case {
        std::vector<std::string> args;
        const char* cause;
    };
    const std::string absent = (work_ / "absent").string();
    const Case cases[] = {
        {{"dongle-info", "--hid", absent, "--wait", "1"},
         "not ready within 1 s: device gone: No such file or directory"},
        {{"dongle-info", "--hid", dead, "--wait", "1"}, "not ready within 1 s: device gone: Connection refused"},
        {{"update", "--hid", absent, "--wait", "1", package_},
         "not ready within 1 s: device gone: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.at(2));
        const auto r = Run(c.args);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    }
}

// A dongle that answers none of its information fields gave nothing to print: exit 1 with
// the reason; text from the dongle is shown with its control characters escaped.
TEST_F(CliHid, DongleInfoWithNoInformationFailsAndControlCharactersAreEscaped)
{
    ASSERT_EQ(dongle_.Control("hid info none").rfind("OK", 0), 0u);
    auto r = Run({"dongle-info", "--hid", Hid()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("gave no version information"), std::string::npos) << r.err;

    testsupport::VirtualDongleChild odd;
    std::string error;
    ASSERT_TRUE(odd.Start("127.0.13.200",
                          {"--no-mqtt", "--no-ftp", "--hid-socket", (work_ / "odd.sock").string(), "--info-new-version",
                           "2.8\x1b[2J\\", "--info-new-date", "2026\x07", "--info-new-time", "\xc3\xa9\xc2\x85"},
                          &error))
        << error;
    r = Run({"dongle-info", "--hid", odd.ReadyField("hid")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // é stays; U+0085 is a control character too, and a backslash is escaped so that
    // escapes cannot be forged.
    const std::string shown = "2026\\x07_\xc3\xa9\\xc2\\x85_2.8\\x1b[2J\\x5c";
    EXPECT_EQ(r.out, shown + "\n");
    r = Run({"--json", "dongle-info", "--hid", odd.ReadyField("hid")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto facts = testsupport::CheckJsonLines(r.out, 0, {"dongle"});
    ASSERT_FALSE(facts.empty()) << r.out;
    EXPECT_EQ(facts.front()["version"], shown) << r.out;
    odd.Stop();
}

TEST_F(CliHid, WrongUsage)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"update"},
             {"update", "--hid", Hid()},
             {"update", "--usb", Hid(), package_},
             {"update", "--hid", Hid(), package_, "extra"},
             {"dongle-info", "--hid"},
             {"dongle-info", "--hid", Hid(), "--wait", "0"},
         }) {
        const auto r = Run(args);
        EXPECT_EQ(r.exit_code, 2) << args.size();
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_TRUE(dongle_.RecordLines("hid.log").empty());
}

}  // namespace
