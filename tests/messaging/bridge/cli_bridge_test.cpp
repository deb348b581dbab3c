// marlix-cli cmd in bridge mode: the stand-in bridge library carries the MQTT
// connection to the virtual dongle.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "run_process.h"
#include "virtual_dongle_process.h"

namespace {

class CliBridge : public testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(
            dongle_.Start(QStringLiteral("127.0.16.1"), {}, &error, testsupport::VirtualDongleProcess::kAnyFtpPort))
            << error.toStdString();
        ASSERT_EQ(Run({"settings", "set", "server/mqtt_port", std::to_string(dongle_.MqttPort())}).exit_code, 0);
    }

    testsupport::ProcessResult Run(std::vector<std::string> args)
    {
        // Every run shares the temporary data directory, so settings written by one run are read
        // by the next.
        args.insert(args.begin(), {MARLIX_CLI, "--data-dir", dir_.path().toStdString()});
        return testsupport::RunProcess(args, std::string(),
                                       {"QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=console",
                                        "MARLIX_CORVNET_HID=" CORVNET_HID_STANDIN, "CORVNET_STANDIN_SOCKET_BASE=60"});
    }

    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t count = 0;
        // The search resumes one byte after each match, so overlapping occurrences are counted
        // too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++count;
        }
        return count;
    }

    QTemporaryDir dir_;
    testsupport::VirtualDongleProcess dongle_;
};

TEST_F(CliBridge, CmdRunsOverTheBridge)
{
    ASSERT_EQ(Run({"settings", "set", "server/ip_addr", dongle_.Address().toStdString()}).exit_code, 0);
    const auto r = Run({"cmd", "echo over the bridge"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The bridge's start-up line must come first and appear once.
    EXPECT_EQ(r.out.rfind("net__enable_lwip_mode!\n", 0), 0u) << r.out;
    EXPECT_EQ(Count(r.out, "net__enable_lwip_mode!"), 1u) << r.out;
    EXPECT_NE(r.out.find("Connect broker succuss: "), std::string::npos) << r.out;
    const std::string output = "over the bridge\n";
    ASSERT_GE(r.out.size(), output.size());
    // The command's own output ends the printed text.
    EXPECT_EQ(r.out.substr(r.out.size() - output.size()), output) << r.out;
    EXPECT_EQ(dongle_.Commands().value(0), QStringLiteral("echo over the bridge"));
}

TEST_F(CliBridge, HostNameFails)
{
    ASSERT_EQ(Run({"settings", "set", "server/ip_addr", "localhost"}).exit_code, 0);
    // The short timeout keeps the expected failure quick.
    const auto r = Run({"cmd", "--timeout", "2000", "echo never"});
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_EQ(Count(r.out, "net__enable_lwip_mode!"), 1u) << r.out;
    EXPECT_NE(r.err.find("the bridge has no name lookup"), std::string::npos) << r.err;
    EXPECT_TRUE(dongle_.Commands().isEmpty());
}

}  // namespace
