// Pairing end to end: DonglePair writes the dongle's Wi-Fi configuration
// through the command channel of a virtual dongle and makes it reload it.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QTranslator>

#include <memory>
#include <ostream>

#include "application.h"
#include "controller_run.h"
#include "cpp/logget/logget.h"
#include "cpp/pair/pair.h"
#include "register_qml_types.h"
#include "test_address.h"
#include "virtual_dongle_process.h"

namespace {

// What the default profile 2 writes; used by more than one case.
const char* const kProfileTwoConf =
    "ctrl_interface=/var/run/wpa_supplicant\n"
    "update_config=0\n"
    "#host_ip=192.168.153.254\n"
    "#host_port=7382\n"
    "network={\n"
    "    ssid=\"ORVELA-D49A-5G\"\n"
    "    psk=\"59207316\"\n"
    "    key_mgmt=WPA-PSK\n"
    "    priority=1\n"
    "    scan_ssid=1\n"
    "}\n";

using e2e::ControllerRun;
using testsupport::VirtualDongleProcess;

// One parameter set for Pairing: which profile slot the pairing starts with, the six values stored
// there, and the exact file the dongle must end up holding.
struct PairCase {
    const char* name;
    // 1 uses the unsuffixed pair/ keys. Any other value makes the test store the profile under the
    // keys ending in 2.
    quint8 order;
    // ssid, password, host_ip, hid_mode, byom_support, byom_1080p of the used profile
    QStringList profile;
    QByteArray file;  // what /data/wifi/wpa_supplicant.conf must hold afterwards
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

// The order matches the value lists given to WriteProfile: values[i] is stored under
// kProfileKeys[i].
const char* const kProfileKeys[] = {"ssid", "password", "host_ip", "hid_mode", "byom_support", "byom_1080p"};

// Stores six settings named pair/<key><suffix>, so suffix "2" gives pair/ssid2 first. values is
// indexed without a size check and must hold at least six entries.
void WriteProfile(const QString& suffix, const QStringList& values)
{
    for (int i = 0; i < 6; ++i) {
        Application::instance()->setConfigValue(QStringLiteral("pair/%1%2").arg(kProfileKeys[i], suffix), values[i]);
    }
}

// Each test gets its own virtual dongle at the address chosen for that test. A failed start aborts
// SetUp with the dongle's error text.
class PairingDongle : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(dongle_.Start(e2e::AddressForCurrentTest(), {}, &error)) << error.toStdString();
        dongle_.PointSettingsHere();
    }

    VirtualDongleProcess dongle_;
};

class Pairing : public PairingDongle, public ::testing::WithParamInterface<PairCase> {};

TEST_P(Pairing, WritesTheConfigurationAndReloadsIt)
{
    const PairCase& c = GetParam();
    // The profile not chosen holds a decoy, which must not reach the dongle.
    const QStringList decoy = {"Decoy", "decoypass", "10.9.9.9", "1", "1", "1"};
    // The chosen profile goes into its own slot and the decoy into the other. For order 1 that
    // puts the profile in the unsuffixed keys and the decoy in the 2 keys; order 2 is the reverse.
    WriteProfile(c.order == 1 ? "" : "2", c.profile);
    WriteProfile(c.order == 1 ? "2" : "", decoy);

    DonglePair pair;
    ControllerRun run;
    run.Attach(&pair);
    pair.start(c.order);
    // On timeout the progress lines gathered so far are printed, showing where the pairing
    // stopped.
    ASSERT_TRUE(run.WaitFinished()) << run.lines.join('\n').toStdString();
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.text, "Pairing successful!");
    // Exactly one finish notification. A second one would mean the end was reported twice.
    EXPECT_EQ(run.finishes, 1);

    bool exists = false;
    // The file is read back on the dongle's side, so the comparison covers what the command
    // actually wrote.
    const QByteArray file = dongle_.ReadRemote("/data/wifi/wpa_supplicant.conf", &exists);
    ASSERT_TRUE(exists);
    EXPECT_EQ(file.toStdString(), c.file.toStdString());

    const QStringList cmds = dongle_.Commands();
    // Five commands in this order: the echo that writes the file, three syncs and the reload.
    ASSERT_EQ(cmds.size(), 5) << cmds.join('\n').toStdString();
    // The whole file text goes into one echo redirected to the target path. Only the ends are
    // checked here because the file comparison covers the middle.
    EXPECT_TRUE(cmds[0].startsWith("echo \"ctrl_interface=/var/run/wpa_supplicant\n")) << cmds[0].toStdString();
    EXPECT_TRUE(cmds[0].endsWith("}\" > /data/wifi/wpa_supplicant.conf")) << cmds[0].toStdString();
    EXPECT_EQ(cmds.mid(1), (QStringList{"sync", "sync", "sync", "wpa_cli reconfig"}));
    // The dongle's own counter shows that the reload ran exactly once.
    EXPECT_TRUE(dongle_.Control("status").contains("reconfigs=1")) << dongle_.Control("status").toStdString();

    // Every reported line is compared: three opening lines, then one success line per command in
    // the order sent. An extra or missing message fails the test.
    QStringList expected = {"\nStart pairing, please wait...", "Waiting for MQTT connection, please wait...",
                            "MQTT connection successful!"};
    for (const QString& cmd : cmds) {
        expected << "Executing command[" + cmd + "]success!";
    }
    EXPECT_EQ(run.lines, expected) << run.lines.join('\n').toStdString();
}

// Flags become comment lines in a fixed order: hid_mode gives compatiable_mode, byom_support gives
// support_byom and byom_1080p gives max_resolution_height=1080. The text "abc" leaves its flag off
// while "2" turns it on. An empty passphrase drops the psk line and sets key_mgmt to NONE. The
// last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Profiles, Pairing,
                         ::testing::Values(PairCase{"EmptyPassPhraseMeansOpenNetwork",
                                                    1,
                                                    {"TOLV-5G", "", "192.168.1.50", "0", "1", "0"},
                                                    "ctrl_interface=/var/run/wpa_supplicant\n"
                                                    "update_config=0\n"
                                                    "#host_ip=192.168.1.50\n"
                                                    "#host_port=7382\n"
                                                    "#support_byom=1\n"
                                                    "network={\n"
                                                    "    ssid=\"TOLV-5G\"\n"
                                                    "    key_mgmt=NONE\n"
                                                    "    priority=1\n"
                                                    "    scan_ssid=1\n"
                                                    "}\n"},
                                           PairCase{"AllThreeFlagsInOrder",
                                                    1,
                                                    {"Lab AP", "630815724", "10.0.0.7", "1", "1", "1"},
                                                    "ctrl_interface=/var/run/wpa_supplicant\n"
                                                    "update_config=0\n"
                                                    "#host_ip=10.0.0.7\n"
                                                    "#host_port=7382\n"
                                                    "#compatiable_mode=1\n"
                                                    "#support_byom=1\n"
                                                    "#max_resolution_height=1080\n"
                                                    "network={\n"
                                                    "    ssid=\"Lab AP\"\n"
                                                    "    psk=\"630815724\"\n"
                                                    "    key_mgmt=WPA-PSK\n"
                                                    "    priority=1\n"
                                                    "    scan_ssid=1\n"
                                                    "}\n"},
                                           PairCase{"FlagTextAbcIsOffAndTwoIsOn",
                                                    1,
                                                    {"TOLV-5G", "pw", "192.168.1.50", "abc", "0", "2"},
                                                    "ctrl_interface=/var/run/wpa_supplicant\n"
                                                    "update_config=0\n"
                                                    "#host_ip=192.168.1.50\n"
                                                    "#host_port=7382\n"
                                                    "#max_resolution_height=1080\n"
                                                    "network={\n"
                                                    "    ssid=\"TOLV-5G\"\n"
                                                    "    psk=\"pw\"\n"
                                                    "    key_mgmt=WPA-PSK\n"
                                                    "    priority=1\n"
                                                    "    scan_ssid=1\n"
                                                    "}\n"},
                                           PairCase{"ProfileTwo",
                                                    2,
                                                    {"ORVELA-D49A-5G", "59207316", "192.168.153.254", "0", "0", "0"},
                                                    kProfileTwoConf}),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// Values with characters the dongle's shell acts on, even inside double
// quotes, must reach the file byte for byte; values without them give
// exactly the documented command.
struct ValueCase {
    // Names the test instance and is all that PrintTo shows.
    const char* name;
    QString ssid;
    QString password;
    QString host_ip;
    // The whole command the dongle must receive; empty: not checked.
    QString command;
};

// As for PairCase, a failing case prints as its name.
void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << c.name;
}

// What the file holds for a profile with all three flags off.
QByteArray PlainConf(const QString& ssid, const QString& password, const QString& host_ip)
{
    QString text = "ctrl_interface=/var/run/wpa_supplicant\nupdate_config=0\n#host_ip=" + host_ip
                   + "\n#host_port=7382\nnetwork={\n    ssid=\"" + ssid + "\"\n";
    // An empty passphrase means an open network: no psk line and key_mgmt=NONE.
    if (password.isEmpty()) {
        text += "    key_mgmt=NONE\n";
    } else {
        text += "    psk=\"" + password + "\"\n    key_mgmt=WPA-PSK\n";
    }
    // Encoded as UTF-8 so that non-ASCII values compare as the bytes the dongle stores.
    return (text + "    priority=1\n    scan_ssid=1\n}\n").toUtf8();
}

class PairingValues : public PairingDongle, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(PairingValues, ReachTheFileUnchanged)
{
    const ValueCase& c = GetParam();
    // All three flags are off so that the file matches PlainConf.
    WriteProfile("", {c.ssid, c.password, c.host_ip, "0", "0", "0"});
    DonglePair pair;
    ControllerRun run;
    run.Attach(&pair);
    pair.start(1);
    ASSERT_TRUE(run.WaitFinished()) << run.lines.join('\n').toStdString();
    EXPECT_EQ(run.text, "Pairing successful!");

    bool exists = false;
    const QByteArray file = dongle_.ReadRemote("/data/wifi/wpa_supplicant.conf", &exists);
    ASSERT_TRUE(exists);
    // A byte-for-byte comparison. Any character that the dongle's shell expanded, dropped or left
    // escaped shows up as a difference here.
    EXPECT_EQ(file.toStdString(), PlainConf(c.ssid, c.password, c.host_ip).toStdString());
    const QStringList cmds = dongle_.Commands();
    ASSERT_EQ(cmds.size(), 5) << cmds.join('\n').toStdString();
    // Only cases with a spelled-out command check it. The others rely on the file contents alone.
    if (!c.command.isEmpty()) {
        EXPECT_EQ(cmds[0].toStdString(), c.command.toStdString());
    }
    EXPECT_EQ(cmds.mid(1), (QStringList{"sync", "sync", "sync", "wpa_cli reconfig"}));
    EXPECT_TRUE(dongle_.Control("status").contains("reconfigs=1")) << dongle_.Control("status").toStdString();
    // Every command must report success. filter matches the text anywhere in a line.
    for (const QString& line : run.lines.filter("Executing command[")) {
        EXPECT_TRUE(line.endsWith("]success!")) << line.toStdString();
    }
}

// In PlainValues the quotes around values appear as backslash-quote, so the outer double quotes
// stay open, and newlines stand literally inside them. The cases with an empty command mix $,
// backquotes, backslashes and double quotes, which the shell acts on inside double quotes.
INSTANTIATE_TEST_SUITE_P(
    Values, PairingValues,
    ::testing::Values(
        ValueCase{"PlainValues", "TOLV-5G", "59207316", "192.168.1.50",
                  "echo \"ctrl_interface=/var/run/wpa_supplicant\nupdate_config=0\n#host_ip=192.168.1.50\n"
                  "#host_port=7382\nnetwork={\n    ssid=\\\"TOLV-5G\\\"\n    psk=\\\"59207316\\\"\n"
                  "    key_mgmt=WPA-PSK\n    priority=1\n    scan_ssid=1\n}\" > /data/wifi/wpa_supplicant.conf"},
        // Quoting and globbing characters mean nothing inside double quotes: no escaping.
        ValueCase{
            "OtherPunctuationIsLeftAlone", QString::fromUtf8("Café 'Lab' {x}; #1 & | > 咖啡"), "p@ss word!*?~",
            "10.0.0.7",
            QString::fromUtf8("echo \"ctrl_interface=/var/run/wpa_supplicant\nupdate_config=0\n#host_ip=10.0.0.7\n"
                              "#host_port=7382\nnetwork={\n    ssid=\\\"Café 'Lab' {x}; #1 & | > 咖啡\\\"\n"
                              "    psk=\\\"p@ss word!*?~\\\"\n    key_mgmt=WPA-PSK\n    priority=1\n"
                              "    scan_ssid=1\n}\" > /data/wifi/wpa_supplicant.conf")},
        ValueCase{"VariableAndBackQuotes", "Lab$HOME`reboot`", "", "192.168.1.50", ""},
        ValueCase{"QuoteAndBackslashInPassPhrase", "TOLV-5G", "a\"b\\c", "192.168.1.50", ""},
        ValueCase{"CommandSubstitution", "$(rm -rf /data)", "`cat /etc/BuildInfo`$((1+1))", "192.168.1.50", ""},
        ValueCase{"QuoteThatWouldEndTheText", "x\" > /tmp/evil; echo \"", "\\\"; wpa_cli terminate; echo \\\"",
                  "192.168.1.50", ""},
        ValueCase{"TrailingBackslashes", "end\\", "pass\\\\", "192.168.1.50", ""},
        ValueCase{"EscapesKeptLiterally", "${IFS}x\\n", "\\$HOME\\`", "192.168.1.50", ""},
        ValueCase{"HostAddress", "TOLV-5G", "59207316", "10.0.0.1`reboot`$PATH", ""}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// The profile is taken when the pairing starts, so a repeated start while
// the dongle is still being checked decides which one is written.
TEST_F(PairingDongle, RepeatedStartWhileCheckingChoosesTheProfile)
{
    // Slot 1 has all flags on and slot 2 has all flags off, so the written file shows which
    // profile was used.
    WriteProfile("", {"First", "firstpass", "10.1.1.1", "1", "1", "1"});
    WriteProfile("2", {"ORVELA-D49A-5G", "59207316", "192.168.153.254", "0", "0", "0"});
    DonglePair pair;
    ControllerRun run;
    run.Attach(&pair);
    pair.start(1);
    // Issued while the first start is still checking the dongle.
    pair.start(2);
    ASSERT_TRUE(run.WaitFinished()) << run.lines.join('\n').toStdString();
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.finishes, 1);
    // The second start is answered with the repeat warning, not with a new pairing.
    EXPECT_EQ(run.lines.mid(0, 2),
              (QStringList{"\nStart pairing, please wait...", "Started, please do not repeat the operation..."}));
    // Only one set of five commands reached the dongle: the repeated start did not pair a second
    // time.
    EXPECT_EQ(dongle_.Commands().size(), 5);
    // The file holds profile two, the one named by the later start.
    EXPECT_EQ(dongle_.ReadRemote("/data/wifi/wpa_supplicant.conf").toStdString(), kProfileTwoConf);
}

// Leaving the Tools page right after the configuration command: the pairing
// in progress is completed first, every later command awaited.
TEST_F(PairingDongle, LeavingThePageLetsThePairingFinish)
{
    // Slow answers to the syncs keep the pairing busy when the page goes.
    ASSERT_TRUE(dongle_.Control("match sync").startsWith("OK"));
    ASSERT_TRUE(dongle_.Control("delay 600").startsWith("OK"));
    ControllerRun run;
    {
        DonglePair pair;
        run.Attach(&pair);
        pair.start(1);
        // Polls for up to 60000 ms for the line that reports the configuration command.
        ASSERT_TRUE(e2e::WaitUntil(
            [&] { return !run.lines.filter(QRegularExpression("^Executing command\\[echo ")).isEmpty(); }, 60000))
            << run.lines.join('\n').toStdString();
    }
    // What the pairing reported while the page went is still delivered.
    ASSERT_TRUE(run.WaitForLine("Executing command[wpa_cli reconfig]success!", 10000))
        << run.lines.join('\n').toStdString();
    // All five commands reached the dongle, even though the controller was destroyed after the
    // first one.
    const QStringList cmds = dongle_.Commands();
    ASSERT_EQ(cmds.size(), 5) << cmds.join('\n').toStdString();
    EXPECT_EQ(cmds.mid(1), (QStringList{"sync", "sync", "sync", "wpa_cli reconfig"}));
    // The last four lines are the success reports of the remaining steps, in command order.
    EXPECT_EQ(run.lines.mid(run.lines.size() - 4),
              (QStringList{"Executing command[sync]success!", "Executing command[sync]success!",
                           "Executing command[sync]success!", "Executing command[wpa_cli reconfig]success!"}))
        << run.lines.join('\n').toStdString();
    EXPECT_TRUE(dongle_.Control("status").contains("reconfigs=1")) << dongle_.Control("status").toStdString();
}

// Steps that fail make a failed pairing: each failed step's line is followed
// by its cause, the result names how many failed, and under it stand the
// first cause and what to do.
struct FailureCase {
    const char* name;
    bool broker_refused;   // server/mqtt_port names a port nothing listens on
    QString unanswered;    // the dongle leaves commands containing this without a reply
    QList<bool> steps_ok;  // the five steps, in order
    QString cause;         // of each failed step; "{addr}" is the dongle's address
    QString advice;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class PairingFailures : public PairingDongle, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PairingFailures, AreReportedWithTheirCause)
{
    const FailureCase& c = GetParam();
    WriteProfile("", {"TOLV-5G", "630815724", "192.168.1.50", "0", "1", "0"});
    // Nothing listens on port 1, so the command channel's connection is refused while the dongle
    // still answers ping.
    if (c.broker_refused) {
        Application::instance()->setConfigValue("server/mqtt_port", "1");
    }
    if (!c.unanswered.isEmpty()) {
        // Commands containing this text get no reply from the dongle, so each such step runs into
        // the reply timeout.
        ASSERT_TRUE(dongle_.Control("match " + c.unanswered).startsWith("OK"));
        ASSERT_TRUE(dongle_.Control("reply none").startsWith("OK"));
    }
    DonglePair pair;
    ControllerRun run;
    run.Attach(&pair);
    pair.start(1);
    ASSERT_TRUE(run.WaitFinished()) << run.lines.join('\n').toStdString();
    // The failed count comes from the case. For UnansweredSyncs, {true, false, false, false, true}
    // gives 3 and the text "Pairing failed (3 of 5 steps failed)".
    const int failed = c.steps_ok.count(false);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.text, QString("Pairing failed (%1 of 5 steps failed)").arg(failed));
    EXPECT_EQ(run.finishes, 1);

    // For the refused case the cause then names the dongle's address followed by :1.
    const QString cause = QString(c.cause).replace("{addr}", dongle_.Address());
    const QStringList names = {"write /data/wifi/wpa_supplicant.conf", "sync", "sync", "sync", "wpa_cli reconfig"};
    // The first command is built by DonglePair itself from profile 1, so these cases check the
    // reporting, not the file text.
    const QStringList commands = {DonglePair::ConfigCommand(DonglePair::ReadProfile(1)), "sync", "sync", "sync",
                                  "wpa_cli reconfig"};
    QStringList expected = {"\nStart pairing, please wait...", "Waiting for MQTT connection, please wait..."};
    // With the broker refused, the connection success line is missing and the step lines follow
    // the waiting line directly.
    if (!c.broker_refused) {
        expected << "MQTT connection successful!";
    }
    // Each step gives one line, and each failed step is followed directly by its cause.
    for (int i = 0; i < 5; ++i) {
        expected << "Executing command[" + commands[i] + (c.steps_ok[i] ? "]success!" : "]Failed, skip...");
        if (!c.steps_ok[i]) {
            expected << "Cause: " + cause;
        }
    }
    // Every failed step in these cases has the same cause, so the closing cause equals it; the
    // advice comes last.
    expected << "Cause: " + cause << "What to do: " + c.advice;
    EXPECT_EQ(run.lines, expected) << run.lines.join('\n').toStdString();

    // The structured outcome must agree with the lines: the same failed count, the same cause for
    // each failed step and an empty cause for each step that succeeded.
    const PairOutcome outcome = pair.lastOutcome();
    EXPECT_EQ(outcome.result, PairResult::kStepsFailed);
    EXPECT_EQ(outcome.FailedSteps(), failed);
    ASSERT_EQ(outcome.steps.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(outcome.steps[i].name, names[i]);
        EXPECT_EQ(outcome.steps[i].ok, c.steps_ok[i]) << i;
        EXPECT_EQ(outcome.steps[i].cause, c.steps_ok[i] ? QString() : cause) << i;
    }
    EXPECT_EQ(outcome.cause, cause);
    EXPECT_EQ(outcome.advice, c.advice);
    // Unanswered commands still ran; a refused channel carried none.
    EXPECT_EQ(dongle_.Commands().size(), c.broker_refused ? 0 : 5);
    // The thread clears the flag just after reporting the end.
    EXPECT_TRUE(e2e::WaitUntil([&] { return !pair.isStart(); }, 30000));
}

// Shared by both unanswered cases.
const QString kNoReplyAdvice = "the dongle's command executor did not answer; restart the dongle and try again";

// In the refused case all five steps fail with one cause that names port 1. In the unanswered
// cases only the matched steps fail, each with the 1000 ms reply timeout.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingFailures,
    ::testing::Values(
        // The dongle answers ping but its broker refuses us: no connection
        // line, and every step fails on its own.
        FailureCase{"CommandChannelDownFailsEveryStep",
                    true,
                    "",
                    {false, false, false, false, false},
                    "the command channel to {addr}:1 is not connected (Connection refused)",
                    "check that the dongle's MQTT broker runs and that server/mqtt_port (now 1) is its port"},
        FailureCase{"UnansweredSyncs",
                    false,
                    "sync",
                    {true, false, false, false, true},
                    "no reply within 1000 ms",
                    kNoReplyAdvice},
        FailureCase{"UnansweredReload",
                    false,
                    "wpa_cli reconfig",
                    {true, true, true, true, false},
                    "no reply within 1000 ms",
                    kNoReplyAdvice}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(PairingOffline, NoDongleDetected)
{
    // Names under the reserved .invalid domain never resolve, so ping cannot reach a dongle.
    Application::instance()->setConfigValue("server/ip_addr", "nowhere.invalid");
    DonglePair pair;
    ControllerRun run;
    run.Attach(&pair);
    pair.start(1);
    // Comes while the first start is still running, so it gets the repeat warning.
    pair.start(2);
    ASSERT_TRUE(run.WaitFinished());
    // -1 with "No dongle detected": the pairing ended before any step ran.
    EXPECT_EQ(run.code, -1);
    EXPECT_EQ(run.text, "No dongle detected");
    // isStart is already false once the finish has been seen in this case.
    EXPECT_FALSE(pair.isStart());
    EXPECT_EQ(pair.lastOutcome().result, PairResult::kNoDongle);
    // A stop after the end is answered with "Not in pairing...", the last expected line.
    pair.stop();
    EXPECT_EQ(run.lines,
              (QStringList{"\nStart pairing, please wait...", "Started, please do not repeat the operation...",
                           "Cause: the dongle at nowhere.invalid does not answer ping",
                           "What to do: check that the dongle is plugged in and that server/ip_addr names "
                           "its address",
                           "Not in pairing..."}));
}

}  // namespace

// The pages call start(1) on a DonglePair and start() on a Logget; a QThread
// has start slots of its own, so the call must still reach the controller.
TEST(ControllersFromQml, PagesReachTheControllersStart)
{
    // The same unreachable dongle as in PairingOffline, so both controllers end with "No dongle
    // detected".
    Application::instance()->setConfigValue("server/ip_addr", "nowhere.invalid");
    QQmlApplicationEngine engine;
    // Provides the DonglePair and Logget types that the page imports through CppPacket 1.0.
    registerQmlTypes(engine);
    QQmlComponent component(&engine);
    // The page starts both controllers on completion and pushes each progress line and each finish
    // into arrays, which the test reads back as properties.
    component.setData(
        "import QtQml 2.12\n"
        "import CppPacket 1.0\n"
        "QtObject {\n"
        "  property var lines: []\n"
        "  property var results: []\n"
        "  property DonglePair pair: DonglePair {\n"
        "    onSigProcessUpdated: lines.push(pro_str)\n"
        "    onSigFinished: results.push('pair ' + err_code + ' ' + err_str)\n"
        "  }\n"
        "  property Logget logget: Logget {\n"
        "    onSigProcessUpdated: lines.push(pro_str)\n"
        "    onSigFinished: results.push('log ' + err_code + ' ' + err_str)\n"
        "  }\n"
        "  Component.onCompleted: { pair.start(1); logget.start() }\n"
        "}\n",
        QUrl("qrc:/pages_test.qml"));
    // create returns an object the caller owns, and unique_ptr deletes it. A null result means the
    // QML failed to load, and errorString says why.
    std::unique_ptr<QObject> page(component.create());
    ASSERT_TRUE(page) << component.errorString().toStdString();
    // Waits for up to 60000 ms until both finishes are recorded.
    ASSERT_TRUE(e2e::WaitUntil([&] { return page->property("results").toStringList().size() == 2; }, 60000));
    QStringList results = page->property("results").toStringList();
    // Sorted because the two controllers may finish in either order.
    results.sort();
    EXPECT_EQ(results, (QStringList{"log -1 No dongle detected", "pair -1 No dongle detected"}));
    // Each result line is followed by its cause and what to do.
    const QStringList lines = page->property("lines").toStringList();
    // Three lines per controller: its opening line, the cause and the advice.
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    // Both opening lines must come before either cause, with the pair's line first because it was
    // started first.
    EXPECT_EQ(lines.mid(0, 2),
              (QStringList{"\nStart pairing, please wait...", "\nStart capturing logs, please wait..."}));
    EXPECT_EQ(lines.filter("Cause: the dongle at nowhere.invalid does not answer ping").size(), 2);
    EXPECT_EQ(lines.filter("What to do: ").size(), 2);
}

namespace {

// Shows which translation context each text is looked up in.
class ContextTranslator : public QTranslator {
public:
    // Ignores the disambiguation and the plural count and prefixes each text with its context, for
    // example "[DonglePair]No dongle detected".
    QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override
    {
        return QStringLiteral("[%1]%2").arg(QLatin1String(context), QString::fromUtf8(source));
    }
    // Reported as non-empty so that installing it succeeds.
    bool isEmpty() const override { return false; }
};

}  // namespace

// A page's texts, also the repeated-start and stop answers, are looked up in
// its own controller's context, where that page's translation puts them.
TEST(ControllerTexts, UseTheControllersTranslationContext)
{
    Application::instance()->setConfigValue("server/ip_addr", "nowhere.invalid");
    ContextTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    DonglePair pair;
    Logget logget;
    ControllerRun pair_run;
    ControllerRun log_run;
    pair_run.Attach(&pair);
    log_run.Attach(&logget);
    // Each controller is started twice and stopped twice, so the repeated-start, stopping and
    // not-running answers are all looked up.
    pair.start(1);
    pair.start(1);
    pair.stop();
    pair.stop();
    logget.start();
    logget.start();
    logget.stop();
    logget.stop();
    // Both waits finish before the translator is removed. It is removed before the assertion, so a
    // failure does not leave it installed for later tests.
    const bool done = pair_run.WaitFinished() && log_run.WaitFinished();
    QCoreApplication::removeTranslator(&translator);
    ASSERT_TRUE(done);
    const QString cause = "Cause: the dongle at nowhere.invalid does not answer ping";
    const QString advice = "What to do: check that the dongle is plugged in and that server/ip_addr names its address";
    // Every line carries the DonglePair prefix. The pair's second stop answers "Not in
    // pairing...", while Logget's second stop gives its own Stopped text.
    EXPECT_EQ(pair_run.lines, (QStringList{"[DonglePair]\nStart pairing, please wait...",
                                           "[DonglePair]Started, please do not repeat the operation...",
                                           "[DonglePair]Stopping, please wait...", "[DonglePair]Not in pairing...",
                                           "[DonglePair]" + cause, "[DonglePair]" + advice}));
    // The finish text is looked up in the same context.
    EXPECT_EQ(pair_run.text, "[DonglePair]No dongle detected");
    EXPECT_EQ(log_run.lines,
              (QStringList{"[Logget]\nStart capturing logs, please wait...",
                           "[Logget]Started, please do not repeat the operation...", "[Logget]Stopping, please wait...",
                           "[Logget]Stopped, please do not repeat the operation...", "[Logget]" + cause,
                           "[Logget]" + advice}));
    EXPECT_EQ(log_run.text, "[Logget]No dongle detected");
}
