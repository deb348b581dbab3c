/*
 * Runs marlix-cli's cmd command as a child process against a virtual dongle started for each test,
 * and checks its plain and JSON output. Before each test, the fixture points the CLI's settings,
 * kept in a fresh temporary data folder, at that dongle, so every Run in a test talks to the same
 * dongle. Tests change how the dongle behaves through its control channel. They then compare what
 * the CLI printed with the exit code and with what the dongle recorded.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "cli_json_lines.h"
#include "run_process.h"
#include "test_address.h"
#include "virtual_dongle_process.h"

namespace {

class CliDongle : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // An ASSERT in SetUp keeps the test body from running when the dongle does not start, and
        // the error text that Start filled in is shown.
        ASSERT_TRUE(dongle_.Start(e2e::AddressForCurrentTest(), {}, &error)) << error.toStdString();
        // Both settings are written through the CLI itself into dir_, so the later cmd runs find
        // the dongle's address and broker port the way a user's settings would be found.
        ASSERT_EQ(Run({"settings", "set", "server/ip_addr", dongle_.Address().toStdString()}).exit_code, 0);
        ASSERT_EQ(Run({"settings", "set", "server/mqtt_port", std::to_string(dongle_.MqttPort())}).exit_code, 0);
    }

    testsupport::ProcessResult Run(std::vector<std::string> args)
    {
        // The program and its --data-dir go in front of the caller's arguments, so every run in
        // the test shares dir_ and the settings written in SetUp.
        args.insert(args.begin(), {MARLIX_CLI, "--data-dir", dir_.path().toStdString()});
        return testsupport::RunProcess(args, std::string(), {"QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=console"});
    }

    QTemporaryDir dir_;
    testsupport::VirtualDongleProcess dongle_;
};

}  // namespace

TEST_F(CliDongle, CmdPrintsTheDonglesOutputUnchanged)
{
    // The argument holds double quotes, single quotes and non-ASCII text; the exact stdout and the
    // dongle's first recorded command show that none of it was changed on the way.
    const auto r = Run({"cmd", "echo \"a 'b'\" 中文"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "a 'b' 中文\n");
    EXPECT_EQ(dongle_.Commands().value(0), QStringLiteral("echo \"a 'b'\" 中文"));
}

TEST_F(CliDongle, CmdWithoutReplyTimesOut)
{
    // After this control the test expects the command to go unanswered, so the 300 ms --timeout
    // runs out and the CLI exits 1 with the timeout in its message.
    ASSERT_TRUE(dongle_.Control(QStringLiteral("reply none")).startsWith(QLatin1String("OK")));
    const auto r = Run({"cmd", "--timeout", "300", "ls"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no reply from the dongle within 300 ms"), std::string::npos) << r.err;
}

TEST_F(CliDongle, CmdInJsonModeGivesTheOutputOrTheError)
{
    auto r = Run({"--json", "cmd", "echo \"a 'b'\" 中文"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto events = testsupport::CheckJsonLines(r.out, r.exit_code, {"output"});
    // Two events: the output event first, then the closing result.
    ASSERT_EQ(events.size(), 2u) << r.out;
    EXPECT_EQ(events[0]["text"], "a 'b' 中文\n");

    // The same dongle serves the whole test, so the second run sees the no-reply mode; in JSON
    // mode the message, prefix included, arrives in an error event.
    ASSERT_TRUE(dongle_.Control(QStringLiteral("reply none")).startsWith(QLatin1String("OK")));
    r = Run({"--json", "cmd", "--timeout", "300", "ls"});
    EXPECT_EQ(r.exit_code, 1);
    events = testsupport::CheckJsonLines(r.out, r.exit_code, {"error"});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["text"], "marlix-cli: no reply from the dongle within 300 ms") << r.out;
}
