#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "cli_json_lines.h"
#include "run_process.h"

namespace {

class Cli : public ::testing::Test {
protected:
    testsupport::ProcessResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {MARLIX_CLI, "--data-dir", dir_.path().toStdString()});
        // Result notices, should a use case ask for them, stay on this machine.
        return testsupport::RunProcess(
            args, std::string(),
            {"QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=console", "XDG_DATA_HOME=" + dir_.path().toStdString() + "/xdg",
             "MARLIX_ROBOT_WEBHOOK_BASE=http://127.0.0.1:9"});
    }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(Cli, WrongUsageIsOneLineOnStderrAndExitTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--bogus", "version"},
        {"encrypt"},
        {"encrypt", "a", "b"},
        {"settings"},
        {"settings", "get"},
        {"settings", "get", "server/nothing"},
        {"settings", "set", "server/ip_addr"},
        {"version", "extra"},
        {"cmd"},
        {"cmd", "ls", "extra"},
        {"cmd", "--timeout", "0", "ls"},
        {"cmd", "--timeout", "70000", "ls"},
        {"ping"},
        {"watch-update", "--count"},
        {"watch-update", "--count", "0"},
        {"watch-update", "--count", "two"},
        {"watch-update", "--once", "--count", "2"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        const auto r = Run(args);
        EXPECT_EQ(r.exit_code, 2) << joined;
        EXPECT_TRUE(r.out.empty()) << joined;
        // The usage line is the only line not written by the logger.
        int lines = 0;
        size_t pos = 0;
        while ((pos = r.err.find("marlix-cli: ", pos)) != std::string::npos) {
            ++lines;
            ++pos;
        }
        EXPECT_EQ(lines, 1) << joined << "\n" << r.err;
    }
}

TEST_F(Cli, HelpDocumentsEveryCommand)
{
    const auto r = testsupport::RunProcess({MARLIX_CLI, "--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* word : {"encrypt TEXT", "decrypt TEXT", "settings list", "settings get KEY",
                             "settings set KEY VALUE", "version", "--data-dir DIR"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

TEST_F(Cli, SettingsShareTheGuiFileAndDefaults)
{
    auto r = Run({"settings", "get", "server/mqtt_port"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "1883\n");
    r = Run({"settings", "set", "server/ip_addr", "127.0.0.42"});
    EXPECT_EQ(r.exit_code, 0);
    QSettings file(dir_.path() + "/config.ini", QSettings::IniFormat);
    EXPECT_EQ(file.value("server/ip_addr").toString(), "127.0.0.42");
    EXPECT_EQ(file.allKeys().size(), 15);
    r = Run({"settings", "list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("server/ip_addr=127.0.0.42\n"), std::string::npos);
    EXPECT_NE(r.out.find("pair/ssid=TOLV-5G\n"), std::string::npos);
}

TEST_F(Cli, DefaultDataDirIsTheGuis)
{
    QTemporaryDir xdg;
    const auto r = testsupport::RunProcess(
        {MARLIX_CLI, "settings", "set", "pair/ssid", "Lab"}, std::string(),
        {"QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=console", "XDG_DATA_HOME=" + xdg.path().toStdString()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    QSettings file(xdg.path() + "/Marlix/config.ini", QSettings::IniFormat);
    EXPECT_EQ(file.value("pair/ssid").toString(), "Lab");
}

TEST_F(Cli, CmdWithoutBrokerFailsClearly)
{
    ASSERT_EQ(Run({"settings", "set", "server/ip_addr", "nowhere.invalid"}).exit_code, 0);
    const auto r = Run({"cmd", "--timeout", "500", "ls"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("marlix-cli: no connection to the dongle's broker at nowhere.invalid:1883"), std::string::npos)
        << r.err;
}

TEST_F(Cli, PingPrintsOnlineOrOffline)
{
    auto r = Run({"ping", "127.0.0.1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "online\n");
    r = Run({"ping", "nowhere.invalid"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "offline\n");
}

TEST_F(Cli, EncryptDecryptRoundTrip)
{
    const std::string text = "cat /data/wifi/wpa_supplicant.conf; echo 中文";
    const auto enc = Run({"encrypt", text});
    ASSERT_EQ(enc.exit_code, 0);
    std::string b64 = enc.out.substr(0, enc.out.size() - 1);
    const auto dec = Run({"decrypt", b64});
    EXPECT_EQ(dec.exit_code, 0);
    EXPECT_EQ(dec.out, text + "\n");
}

TEST_F(Cli, JsonModeIsJsonLinesEndingWithTheExitCode)
{
    ASSERT_EQ(Run({"settings", "set", "server/ip_addr", "nowhere.invalid"}).exit_code, 0);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {{"--json", "version"}, 0, {"line"}},
        {{"--json", "--help"}, 0, {"line"}},
        {{"--json", "settings", "get", "server/mqtt_port"}, 0, {"line"}},
        {{"--json", "ping", "127.0.0.1"}, 0, {"ping"}},
        {{"--json", "ping", "nowhere.invalid"}, 1, {"ping"}},
        {{"--json", "cmd", "--timeout", "500", "ls"}, 1, {"error"}},
        {{"--json", "run-usecase", USECASE_DIR "/one_second.xml"}, 0, {"line"}},
        {{"--json", "run-usecase", (dir_.path() + "/missing.xml").toStdString()}, 1, {}},
        {{"--json"}, 2, {"error"}},
        {{"--json", "frobnicate"}, 2, {"error"}},
        {{"--bogus", "--json", "version"}, 2, {"error"}},
        {{"--data-dir", dir_.path().toStdString(), "--json", "version", "extra"}, 2, {"error"}},
        {{"--json", "capture", "now"}, 2, {"error"}},
        {{"--json", "pair", "--profile", "3"}, 2, {"error"}},
        {{"--json", "usb-events", "--vendor", "zz"}, 2, {"error"}},
        {{"--json", "update", "a.upd"}, 2, {"error"}},
        {{"--json", "dongle-info", "--hid"}, 2, {"error"}},
        {{"--json", "run-usecase"}, 2, {"error"}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const auto r = Run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        const auto events = testsupport::CheckJsonLines(r.out, r.exit_code, c.events);
        // Nothing of ours is left on stderr: only the logger writes there.
        EXPECT_EQ(r.err.find("marlix-cli: "), std::string::npos) << r.err;
        if (c.args.size() > 1 && c.args[1] == "ping" && !events.empty()) {
            EXPECT_EQ(events.back()["online"], c.exit_code == 0) << r.out;
        }
        if (c.args.size() > 1 && c.args[1] == "run-usecase" && c.exit_code == 0 && !events.empty()) {
            EXPECT_EQ(events.back()["success"], true) << r.out;
        }
    }
}

TEST_F(Cli, JsonModeKeepsTheTextInItsEvents)
{
    const std::string text = "echo 中文 \"quoted\"\t\\";
    const auto enc = Run({"encrypt", text});
    ASSERT_EQ(enc.exit_code, 0);
    const auto r = Run({"--json", "decrypt", enc.out.substr(0, enc.out.size() - 1)});
    const auto events = testsupport::CheckJsonLines(r.out, 0, {"line"});
    ASSERT_EQ(events.size(), 2u) << r.out;
    EXPECT_EQ(events[0], (nlohmann::json{{"event", "line"}, {"text", text}}));
    EXPECT_EQ(events[1], (nlohmann::json{{"event", "result"}, {"code", 0}}));
}

// What a user runs from a root shell, sudo or cron: no XDG_RUNTIME_DIR, no Qt
// platform chosen, maybe a DISPLAY that cannot be opened. The log goes to its
// file; stderr stays empty.
TEST_F(Cli, OrdinaryCommandsKeepStderrEmpty)
{
    QTemporaryDir logs;
    const std::string data = dir_.path().toStdString();
    const std::vector<std::string> quiet = {"XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM=", "FENNIC_SINKS=file",
                                            "FENNIC_FILE_DIR=" + logs.path().toStdString()};
    struct Case {
        std::vector<std::string> args;
        std::string display;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {{"version"}, "", 0},
        {{"settings", "set", "server/ip_addr", "nowhere.invalid"}, "", 0},
        {{"settings", "list"}, "", 0},
        {{"encrypt", "ls /data"}, "", 0},
        {{"ping", "127.0.0.1"}, "", 0},
        {{"version"}, "nowhere.invalid:0", 0},
        {{"settings", "get", "server/mqtt_port"}, "nowhere.invalid:0", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {MARLIX_CLI, "--data-dir", data};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = quiet;
        env.push_back("DISPLAY=" + c.display);
        const auto r = testsupport::RunProcess(argv, std::string(), env);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " DISPLAY=" << c.display << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.args[0] << " DISPLAY=" << c.display;
    }
}

// Qt's messages (here the use-case reader's XML error, a debug line) go to the log file.
TEST_F(Cli, QtMessagesGoToTheLog)
{
    QTemporaryDir logs;
    const QString usecase = dir_.path() + "/broken.xml";
    QFile file(usecase);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<usecase><counts>1</counts><name>sleep1s</name><actions></usecase>");
    file.close();
    const auto r = testsupport::RunProcess(
        {MARLIX_CLI, "--data-dir", dir_.path().toStdString(), "run-usecase", usecase.toStdString()}, std::string(),
        {"XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=file", "FENNIC_LEVEL=debug",
         "FENNIC_FILE_DIR=" + logs.path().toStdString(), "MARLIX_ROBOT_WEBHOOK_BASE=http://127.0.0.1:9"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string logged;
    for (const QFileInfo& info : QDir(logs.path()).entryInfoList(QDir::Files)) {
        QFile log(info.filePath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        logged += log.readAll().toStdString();
    }
    EXPECT_NE(logged.find("XML parsing error:"), std::string::npos) << logged;
}
