#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "run_process.h"

namespace {

class Cli : public ::testing::Test {
protected:
    testsupport::ProcessResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {MARLIX_CLI, "--data-dir", dir_.path().toStdString()});
        return testsupport::RunProcess(args, std::string(),
                                       {"QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=console",
                                        "XDG_DATA_HOME=" + dir_.path().toStdString() + "/xdg"});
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
