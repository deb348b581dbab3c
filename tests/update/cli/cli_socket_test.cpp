// marlix-cli dongle-info and update over --socket, against the virtual dongle's package
// server: the firmware page's lines, the files on the dongle, and the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <set>

#include "child_process.h"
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

class CliSocket : public testing::Test {
protected:
    void StartDongle(const std::string& address, const std::vector<std::string>& args = {})
    {
        std::string error;
        ASSERT_TRUE(dongle_.StartPackageServer(address, args, &error)) << error;
        target_ = address + ":" + std::to_string(dongle_.PackagePort());
    }

    testsupport::ProcessResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {MARLIX_CLI, "--data-dir", (dir_ / "app").string()});
        return testsupport::RunProcess(args, std::string(), {"QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=console"});
    }

    // A signed package whose script runs one command, reports 30 and 70 and sends a file.
    fs::path Package(const std::string& payload)
    {
        const fs::path source = dir_ / "source";
        WriteFile(source / "kessa/brim/updater/script",
                  "c:echo 'flash'\np:30\nf:payload.bin:::/tmp/payload.bin\np:70\n");
        WriteFile(source / "payload.bin", payload);
        const auto pack =
            testsupport::RunProcess({MARLIX_PACK_TOOL, "--key", FARROW_FIXTURES_DIR "/update_sign_key.TEST-ONLY.pem",
                                     "--out", (dir_ / "out").string(), source.string()});
        EXPECT_EQ(pack.exit_code, 0) << pack.out << pack.err;
        return dir_ / "out/Android_update.upd";
    }

    testsupport::TempDir tmp_{"cli-socket"};
    fs::path dir_ = tmp_.Path();
    testsupport::VirtualDongleChild dongle_;
    std::string target_;
};

// The names in a temporary folder and, one level down, in its folders (not the files of
// an unpacked package).
std::set<std::string> TwoLevels(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& top : fs::directory_iterator(dir)) {
        names.insert(top.path().filename().string());
        if (top.is_directory() && !top.is_symlink()) {
            for (const auto& inner : fs::directory_iterator(top.path())) {
                names.insert(top.path().filename().string() + "/" + inner.path().filename().string());
            }
        }
    }
    return names;
}

bool WaitForText(const fs::path& file, const std::string& text)
{
    for (int i = 0; i < 600; ++i) {
        if (ReadFile(file.string()).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A run killed with SIGKILL while it waits for its dongle leaves its unpacked package and
// its runtime directory; the next start of marlix-cli removes them, and only them: those
// of a run still going stay until it ends.
TEST_F(CliSocket, WhatAKilledRunLeftIsRemovedAtTheNextStart)
{
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    const std::string package = Package(std::string(1024 * 1024, 'k')).string();
    ASSERT_EQ(::setenv("TMPDIR", tmp.c_str(), 1), 0);
    ASSERT_EQ(::unsetenv("XDG_RUNTIME_DIR"), 0);
    const std::vector<std::string> update = {MARLIX_CLI, "--data-dir", (dir_ / "app").string(),
                                             "update",   "--socket",   "127.0.14.50:1",
                                             "--wait",   "120",        package};
    testsupport::ChildProcess killed;
    ASSERT_TRUE(killed.Start(update, (dir_ / "killed.log").string()));
    ASSERT_TRUE(WaitForText(dir_ / "killed.log", "waiting for the dongle")) << ReadFile((dir_ / "killed.log").string());
    const std::set<std::string> left = TwoLevels(tmp);
    testsupport::ChildProcess running;
    ASSERT_TRUE(running.Start(update, (dir_ / "running.log").string()));
    ASSERT_TRUE(WaitForText(dir_ / "running.log", "waiting for the dongle"))
        << ReadFile((dir_ / "running.log").string());
    const std::set<std::string> both = TwoLevels(tmp);
    killed.Kill();
    EXPECT_EQ(TwoLevels(tmp), both);

    const std::vector<std::string> env = {"TMPDIR=" + tmp.string(), "XDG_RUNTIME_DIR="};
    auto r = testsupport::RunProcess({MARLIX_CLI, "--data-dir", (dir_ / "app").string(), "version"}, "", env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // What the killed run had made goes; the running one's stay, and so does their folder.
    std::set<std::string> kept;
    for (const std::string& name : both) {
        if (left.count(name) == 0 || name.find('/') == std::string::npos) {
            kept.insert(name);
        }
    }
    // Its unpack folder and runtime folder, each found and named as ours.
    int update_dirs = 0;
    int runtime_dirs = 0;
    for (const std::string& name : left) {
        update_dirs += name.find("/marlix-update-") != std::string::npos;
        runtime_dirs += name.find("/marlix-cli-run-") != std::string::npos;
    }
    EXPECT_EQ(update_dirs, 1) << r.err;
    EXPECT_EQ(runtime_dirs, 1) << r.err;
    EXPECT_EQ(TwoLevels(tmp), kept);

    running.Kill();
    r = testsupport::RunProcess({MARLIX_CLI, "--data-dir", (dir_ / "app").string(), "version"}, "", env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(TwoLevels(tmp), std::set<std::string>{});
    ::unsetenv("TMPDIR");
}

TEST_F(CliSocket, DongleInfoPrintsVersionAndMac)
{
    StartDongle("127.0.14.41", {"--info-mac", "2c:9d:1e:00:00:41", "--info-new-version", "9.9.9", "--info-new-date",
                                "20280101", "--info-new-time", "010203"});
    const auto r = Run({"dongle-info", "--socket", target_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "20280101_010203_9.9.9\n2c:9d:1e:00:00:41\n");
}

TEST_F(CliSocket, DongleInfoUsesPort20001WhenNoneIsGiven)
{
    std::string error;
    ASSERT_TRUE(dongle_.Start("127.0.14.42", {"--no-mqtt", "--no-ftp", "--package-port", "20001"}, &error)) << error;
    const auto r = Run({"dongle-info", "--socket", "127.0.14.42"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
}

TEST_F(CliSocket, UpdatePrintsThePagesStepLinesAndStoresTheFile)
{
    StartDongle("127.0.14.43");
    const std::string payload(3 * 1024 * 1024 + 5, 'p');
    const auto r = Run({"update", "--socket", target_, Package(payload).string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].rfind("已经执行步骤[0]，用时：", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("已经执行步骤[30]，用时：", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("已经执行步骤[70]，用时：", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("全部步骤执行完成，总用时：", 0), 0u) << lines[3];
    EXPECT_EQ(ReadFile(dongle_.HostPath("/tmp/payload.bin")), payload);
}

TEST_F(CliSocket, UpdateInJsonModeReportsStepsAndTransfers)
{
    StartDongle("127.0.14.47");
    const std::string payload(3 * 1024 * 1024 + 5, 'p');
    const auto r = Run({"--json", "update", "--socket", target_, Package(payload).string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto events = testsupport::CheckJsonLines(r.out, 0, {"step", "transfer"});
    testsupport::CheckTransferEvents(events, {{"/tmp/payload.bin", payload.size()}});
    EXPECT_EQ(ReadFile(dongle_.HostPath("/tmp/payload.bin")), payload);

    // Failures: the package check (1), an unreachable dongle (255, no dongle).
    struct Failure {
        std::vector<std::string> args;
        int code;
        int exit_code;
    };
    for (const Failure& f : std::vector<Failure>{
             {{"--json", "update", "--socket", target_, (dir_ / "source/payload.bin").string()}, 3003, 1},
             {{"--json", "dongle-info", "--socket", "127.0.14.47:1", "--wait", "1"}, 2009, 255},
         }) {
        const auto failed = Run(f.args);
        const int code = f.code;
        EXPECT_EQ(failed.exit_code, f.exit_code) << failed.out;
        const auto failure = testsupport::CheckJsonLines(failed.out, f.exit_code, {"error"});
        ASSERT_FALSE(failure.empty());
        EXPECT_EQ(failure.back()["error_code"], code) << failed.out;
    }
    const auto info = Run({"--json", "dongle-info", "--socket", target_});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    const auto facts = testsupport::CheckJsonLines(info.out, 0, {"dongle"});
    ASSERT_FALSE(facts.empty());
    EXPECT_FALSE(facts.front()["version"].get<std::string>().empty()) << info.out;
    EXPECT_TRUE(facts.front().contains("mac")) << info.out;
}

TEST_F(CliSocket, TamperedPackageFailsWith3003BeforeTheDongleHearsAnything)
{
    StartDongle("127.0.14.44");
    const fs::path package = Package("payload");
    {
        std::ofstream out(package, std::ios::binary | std::ios::app);
        out << "x";
    }
    const auto r = Run({"update", "--socket", target_, package.string()});
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = Lines(r.out);
    // The failed step, then its cause.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("步骤[0]发生错误", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("错误代号：3003，错误详情：check file ["), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "cause: check file [" + package.string() + "] fail: its signature does not match it");
    EXPECT_TRUE(dongle_.RecordLines("commands.log").empty());
}

TEST_F(CliSocket, FailedScriptStepShowsItsProgressCodeAndMessage)
{
    StartDongle("127.0.14.45");
    const fs::path source = dir_ / "source";
    WriteFile(source / "kessa/brim/updater/script", "p:40\nc:cat /tmp/payload.bin\n");
    const auto pack =
        testsupport::RunProcess({MARLIX_PACK_TOOL, "--key", FARROW_FIXTURES_DIR "/update_sign_key.TEST-ONLY.pem",
                                 "--out", (dir_ / "out").string(), source.string()});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    const auto r = Run({"update", "--socket", target_, (dir_ / "out/Android_update.upd").string()});
    EXPECT_EQ(r.exit_code, 1);
    // The message is the dongle's answer: the command's output, line breaks and all.
    EXPECT_NE(r.out.find("已经执行步骤[0]，用时："), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("步骤[40]发生错误，用时："), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("错误代号：3100，错误详情：cat: /tmp/payload.bin: No such file"), std::string::npos) << r.out;
}

// --wait bounds the whole of dongle-info: a server that finishes TLS and then answers
// nothing ends the run near the limit (each query alone would wait 30 s), with the reason
// on stderr and nothing on stdout.
TEST_F(CliSocket, DongleInfoAgainstASilentServerEndsWithinTheWait)
{
    StartDongle("127.0.14.49", {"--pkg-silent-after", "0"});
    const auto start = std::chrono::steady_clock::now();
    const auto r = Run({"dongle-info", "--socket", target_, "--wait", "5"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("gave no version information: no answer within 5 s"), std::string::npos) << r.err;
    // 5 s and the time to start and stop on a loaded machine; one query alone is 30 s.
    EXPECT_LT(took, std::chrono::seconds(25));
}

TEST_F(CliSocket, UnreachableDongleShowsTheConnectionError)
{
    // Nothing listens on port 1 of this loopback address.
    const auto r = Run({"update", "--socket", "127.0.14.46:1", "--wait", "1", Package("x").string()});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.out.find("]发生错误：connet timeout"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("(code 2009)"), std::string::npos) << r.err;
}

// Ctrl-C ends update --socket at once while the dongle answers busy for good, whatever
// delay it asks for, or answers nothing at all: the failed step is printed with the stop
// code 2203 and the exit status is 1.
TEST_F(CliSocket, CtrlCEndsAnUpdateWhileTheDongleIsBusy)
{
    StartDongle("127.0.14.48");
    const std::string package = Package("x").string();
    struct Case {
        const char* what;
        std::vector<std::string> controls;
    } cases[] = {
        {"busy, no delay", {"pkg busy 2200 1000000 0"}},
        {"busy, 2 s", {"pkg busy 2200 1000000 2000"}},
        {"busy, the longest delay", {"pkg busy 2200 1000000 hex:ffffffff"}},
        {"silent", {"pkg busy off", "pkg silent-after 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& control : c.controls) {
            ASSERT_EQ(dongle_.Control(control).rfind("OK", 0), 0u) << control;
        }
        testsupport::PipedChild cli(
            {MARLIX_CLI, "--data-dir", (dir_ / "app").string(), "update", "--socket", target_, package});
        ASSERT_TRUE(cli.WaitFor("waiting for the dongle", true)) << cli.Err();
        // The first package has been answered busy, or not at all, by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(cli.Interrupt(), 1) << cli.Out() << cli.Err();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(cli.Out().find("步骤[0]发生错误"), std::string::npos) << cli.Out();
        EXPECT_NE(cli.Out().find("错误代号：2203"), std::string::npos) << cli.Out();
        EXPECT_NE(cli.Err().find("(code 2203)"), std::string::npos) << cli.Err();
        EXPECT_NE(cli.Err().find("interrupted"), std::string::npos) << cli.Err();
    }
}

TEST_F(CliSocket, WrongUsageExitsTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {"dongle-info"},
        {"dongle-info", "--socket"},
        {"dongle-info", "--socket", "dongle.invalid"},
        {"dongle-info", "--socket", "127.0.0.1:0"},
        {"dongle-info", "--socket", "127.0.0.1:65536"},
        {"dongle-info", "--socket", "127.0.0.1", "extra"},
        {"dongle-info", "--socket", "127.0.0.1", "--wait", "0"},
        {"dongle-info", "--socket", "::1:20001"},
        {"dongle-info", "--socket", "127.0.0.1", "--socket", "127.0.0.2"},
        {"update", "--socket", "127.0.0.1"},
        {"update", "--socket", "127.0.0.1", "a.upd", "b.upd"},
        {"update", "a.upd"},
    };
    for (const auto& args : cases) {
        const auto r = Run(args);
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        EXPECT_EQ(r.exit_code, 2) << joined << "\n" << r.out << r.err;
        EXPECT_TRUE(r.out.empty()) << joined;
    }
}

}  // namespace
