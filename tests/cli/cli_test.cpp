/*
 * Runs the marlix-cli program as a child process and checks its exit codes, stdout and stderr,
 * along with the files it leaves in its data folder. The Cli fixture gives every run in a test the
 * same temporary data folder and a fixed environment. Helpers put wrappers such as timeout,
 * unshare or setpriv in front of the program, read files without blocking on ones that are not
 * regular, and list the commands that --help prints. A loopback listener that never accepts
 * records connection attempts. Test parts that need root for namespaces or owner changes are
 * skipped without it.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <sstream>

#include "cli_json_lines.h"
#include "run_process.h"

namespace {

class Cli : public ::testing::Test {
protected:
    testsupport::ProcessResult Run(std::vector<std::string> args, const std::vector<std::string>& wrapper = {})
    {
        // The wrapper is inserted after the program, so it ends up in front: {"timeout", "30"}
        // gives timeout 30 MARLIX_CLI --data-dir DIR followed by the arguments.
        args.insert(args.begin(), {MARLIX_CLI, "--data-dir", dir_.path().toStdString()});
        args.insert(args.begin(), wrapper.begin(), wrapper.end());
        // Result notices, should a use case ask for them, stay on this machine.
        return testsupport::RunProcess(
            args, std::string(),
            {"QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=console", "XDG_DATA_HOME=" + dir_.path().toStdString() + "/xdg",
             "MARLIX_ROBOT_WEBHOOK_BASE=http://127.0.0.1:9"});
    }
    QTemporaryDir dir_;
};

// Runs the command in a mount namespace of its own, where dir is a read-only bind mount
// of itself; nothing outside sees it, and it ends with the command.
std::vector<std::string> ReadOnlyMount(const QString& dir)
{
    // sh -c takes the next word, dir, as $0, and the words the caller appends as $@. exec replaces
    // the shell, so the exit code is the command's. Private propagation keeps both mounts inside
    // the new namespace.
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "sh",
            "-c",
            "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" && exec \"$@\"",
            dir.toStdString()};
}

bool CanMount()
{
    // Both conditions are needed: the test must run as root, and unshare must actually be able to
    // make a mount namespace here.
    return ::geteuid() == 0 && testsupport::RunProcess({"unshare", "--mount", "true"}).exit_code == 0;
}

// The bytes of a regular file (through a link); "" for anything else, which a read could
// block on.
std::string ReadBytes(const QString& path)
{
    if (!QFileInfo(path).isFile()) {
        return std::string();
    }
    QFile f(path);
    // A file that fails to open also gives "", the same as a missing one, so tests compare bytes
    // before and after without telling the two apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// A TCP listener on 127.0.0.1 that never accepts: a connection attempt shows as a
// pending connection.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves port 0, so bind picks a free port, which getsockname reads
        // back. Any failed step leaves port_ at 0, which the test asserts against.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 8) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Listener() { ::close(fd_); }
    int Port() const { return port_; }
    bool Connected() const
    {
        // A connection waiting in the backlog makes the listening socket readable, and timeout 0
        // checks without waiting. Since nothing accepts, one attempt stays visible for the rest of
        // the test.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The command names of marlix-cli --help.
std::vector<std::string> Commands()
{
    const auto help = testsupport::RunProcess({MARLIX_CLI, "--help"});
    std::vector<std::string> names;
    // The list runs from the Commands: heading to the first empty line; getline first skips the
    // heading itself.
    std::istringstream lines(help.out.substr(help.out.find("Commands:")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty()) {
        // An entry starts with exactly two spaces, and deeper-indented lines are skipped. The name
        // runs to the next space, so "  settings get KEY" and "  settings set KEY VALUE" both give
        // settings, kept once because only the previous name is compared.
        if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
            const std::string name = line.substr(2, line.find(' ', 2) - 2);
            if (names.empty() || names.back() != name) {
                names.push_back(name);
            }
        }
    }
    return names;
}

}  // namespace

TEST_F(Cli, WrongUsageIsOneLineOnStderrAndExitTwo)
{
    // Each case is wrong usage: missing or extra arguments, an unknown command or key, a --timeout
    // of 0 or 70000, a host name given to ping, a port of 0, update/max_parallel set to 65, or a
    // --count with no number, 0, or not a number, or combined with --once.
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
        {"ping", "nowhere.invalid"},
        {"settings", "set", "server/mqtt_port", "0"},
        {"settings", "set", "update/max_parallel", "65"},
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
        // Wrong usage always means exit code 2 and nothing on stdout.
        EXPECT_EQ(r.exit_code, 2) << joined;
        EXPECT_TRUE(r.out.empty()) << joined;
        // The usage line is the only line not written by the logger.
        int lines = 0;
        size_t pos = 0;
        // The search restarts one past each match, so each prefix counts once; a usage text that
        // adds a second "marlix-cli: " line makes the count 2.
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
    // With no config.ini yet, get reports the default port.
    EXPECT_EQ(r.out, "1883\n");
    r = Run({"settings", "set", "server/ip_addr", "127.0.0.42"});
    EXPECT_EQ(r.exit_code, 0);
    QSettings file(dir_.path() + "/config.ini", QSettings::IniFormat);
    EXPECT_EQ(file.value("server/ip_addr").toString(), "127.0.0.42");
    // One set leaves 15 keys in the file, not one, so the defaults are written out together with
    // the changed value.
    EXPECT_EQ(file.allKeys().size(), 15);
    r = Run({"settings", "list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("server/ip_addr=127.0.0.42\n"), std::string::npos);
    // pair/ssid was never set, so its listed value is the default.
    EXPECT_NE(r.out.find("pair/ssid=TOLV-5G\n"), std::string::npos);
}

TEST_F(Cli, DefaultDataDirIsTheGuis)
{
    QTemporaryDir xdg;
    // No --data-dir here, so the folder comes from XDG_DATA_HOME, pointed at a temporary folder:
    // the file lands in XDG_DATA_HOME/Marlix.
    const auto r = testsupport::RunProcess(
        {MARLIX_CLI, "settings", "set", "pair/ssid", "Lab"}, std::string(),
        {"QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=console", "XDG_DATA_HOME=" + xdg.path().toStdString()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    QSettings file(xdg.path() + "/Marlix/config.ini", QSettings::IniFormat);
    EXPECT_EQ(file.value("pair/ssid").toString(), "Lab");
}

TEST_F(Cli, CmdWithoutBrokerFailsClearly)
{
    // A .invalid name never resolves, so the broker cannot be reached.
    ASSERT_EQ(Run({"settings", "set", "server/ip_addr", "nowhere.invalid"}).exit_code, 0);
    const auto r = Run({"cmd", "--timeout", "500", "ls"});
    // No dongle, as capture and pair say it.
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("marlix-cli: no connection to the dongle's broker at nowhere.invalid:1883"), std::string::npos)
        << r.err;
}

TEST_F(Cli, PingPrintsOnlineOrOffline)
{
    // Loopback answers in the test's own namespace.
    auto r = Run({"ping", "127.0.0.1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "online\n");
    if (::geteuid() != 0 || testsupport::RunProcess({"unshare", "--net", "true"}).exit_code != 0) {
        GTEST_SKIP() << "offline needs a network namespace (root): its loopback is down";
    }
    // unshare --net gives a new network namespace whose loopback is down, so the same address
    // reports offline with exit code 1.
    r = Run({"ping", "127.0.0.1"}, {"unshare", "--net"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "offline\n");
}

// Only an address literal goes to the system's ping: a name, or text that ping would
// read as a name or an option, is wrong usage and starts no look-up.
TEST_F(Cli, PingTakesOnlyAnAddress)
{
    // A name, "localhost", the shorthand "127.1", a hex part, five parts, a leading dash and empty
    // text must all be turned away before ping runs.
    for (const char* text : {"nowhere.invalid", "localhost", "127.1", "0x7f.0.0.1", "1.2.3.4.5", "-c", ""}) {
        SCOPED_TRACE(text);
        const auto r = Run({"ping", text});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("marlix-cli: ping takes an IPv4 or IPv6 address such as 127.0.0.1, not '"
                             + std::string(text) + "'"),
                  std::string::npos)
            << r.err;
    }
}

// settings set exits 1 with the cause whenever nothing was written, and writes nothing
// through a link or into something that is no regular file. Modes that root passes by
// are tried as the user nobody.
TEST_F(Cli, SettingsSetSaysWhyNothingWasWritten)
{
    const QString data = dir_.path() + "/data";
    const QString config = data + "/config.ini";
    QTemporaryDir outside;
    const QString target = outside.path() + "/target.ini";
    const std::string original = "[server]\nip_addr=127.0.0.7\n";
    // Must match the 65534 in the setpriv arguments below, so files chowned to it belong to the
    // user the program runs as.
    constexpr unsigned kNobody = 65534;
    // Caller runs the program directly; ReadOnlyMount wraps it in ReadOnlyMount(data); Nobody
    // drops it to uid and gid 65534 through setpriv.
    enum class As { Caller, ReadOnlyMount, Nobody };
    struct Case {
        const char* what;
        // make builds the obstacle inside a fresh, empty data folder and returns false when any
        // step fails, which the ASSERT_TRUE below turns into a failure.
        std::function<bool()> make;
        std::string cause;
        As as;
    };
    const std::vector<Case> cases = {
        {"link to a file outside",
         [&] {
             QFile f(target);
             // The target outside gets known bytes, and config.ini becomes a link to it; the
             // checks after the run prove the target kept them.
             return f.open(QIODevice::WriteOnly) && f.write(original.c_str()) > 0 && f.flush()
                    && QFile::link(target, config);
         },
         config.toStdString() + " is a symbolic link, not a regular file", As::Caller},
        {"folder", [&] { return QDir().mkpath(config); }, config.toStdString() + " is a folder, not a regular file",
         As::Caller},
        {"named pipe", [&] { return ::mkfifo(QFile::encodeName(config).constData(), 0600) == 0; },
         config.toStdString() + " is a named pipe, not a regular file", As::Caller},
        {"data folder that is a file",
         [&] {
             // The data folder itself is replaced by a regular file.
             QDir(data).removeRecursively();
             QFile f(data);
             return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
         },
         "the data folder " + data.toStdString() + " is not a folder", As::Caller},
        {"read-only file system", [] { return true; }, "the data folder " + data.toStdString() + " is not writable",
         As::ReadOnlyMount},
        {"read-only config.ini",
         [&] {
             QFile f(config);
             // Owned by nobody with mode 0444: the program, running as nobody, owns the file but
             // is not allowed to write it, while root would get past the mode.
             return f.open(QIODevice::WriteOnly) && f.write(original.c_str()) > 0 && f.flush()
                    && ::chown(QFile::encodeName(config).constData(), kNobody, kNobody) == 0
                    && ::chmod(QFile::encodeName(config).constData(), 0444) == 0;
         },
         config.toStdString() + " is read-only", As::Nobody},
        {"data folder of mode 000", [&] { return ::chmod(QFile::encodeName(data).constData(), 0) == 0; },
         "cannot look at " + config.toStdString() + ": Permission denied", As::Nobody},
    };
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets whatever the last case left: a data file is removed, and mode 755 is restored so
        // removeRecursively can enter the folder before it is made again.
        QFile::remove(data);
        ::chmod(QFile::encodeName(data).constData(), 0755);
        QDir(data).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(data));
        // The skip is printed instead of GTEST_SKIP, so the cases after it still run.
        if ((c.as == As::ReadOnlyMount && !CanMount()) || (c.as == As::Nobody && !root)) {
            std::cout << "skipped: " << c.what << " needs root\n";
            continue;
        }
        // timeout 30 bounds every run, so an open that blocks, such as on the named pipe, ends the
        // run instead of hanging the suite.
        std::vector<std::string> argv = {"timeout", "30"};
        if (c.as == As::ReadOnlyMount) {
            const auto mount = ReadOnlyMount(data);
            argv.insert(argv.end(), mount.begin(), mount.end());
        }
        if (c.as == As::Nobody) {
            // 0711 lets nobody pass through dir_ to reach data without being able to list dir_.
            ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0711), 0);
            ASSERT_EQ(::chown(QFile::encodeName(data).constData(), kNobody, kNobody), 0);
            // Both real and effective ids become 65534, and the supplementary groups are dropped,
            // so root's group memberships grant nothing.
            argv.insert(argv.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        // Runs after the owner changes above, so the mode-000 case removes access to the folder
        // last.
        ASSERT_TRUE(c.make());
        // Recorded after make, so it holds exactly what the obstacle left, for example the
        // original bytes through the link.
        const std::string before = ReadBytes(config);
        argv.insert(argv.end(),
                    {MARLIX_CLI, "--data-dir", data.toStdString(), "settings", "set", "server/ip_addr", "127.0.0.8"});
        const auto r = testsupport::RunProcess(
            argv, std::string(), {"QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=console", "FENNIC_LEVEL=off"});
        ::chmod(QFile::encodeName(data).constData(), 0755);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "marlix-cli: server/ip_addr not changed: " + c.cause + "\n");
        EXPECT_EQ(ReadBytes(config), before);
        // The target keeps its original bytes, and in the cases that have no target, none may
        // appear.
        EXPECT_EQ(ReadBytes(target), QFileInfo::exists(target) ? original : std::string());
        // The outside folder holds the target alone, if anything, so nothing was written beside
        // the link's target either.
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                  QFileInfo::exists(target) ? 1 : 0);
        QFile::remove(target);
        ::unlink(QFile::encodeName(config).constData());
    }
}

// A pipe as config.ini holds no command up; the commands that read the settings say why
// they cannot.
TEST_F(Cli, NamedPipeAsSettingsHoldsNothingUp)
{
    const std::string config = dir_.path().toStdString() + "/config.ini";
    // Opening a pipe waits for a writer, so each run below is wrapped in timeout 30.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    const std::string cause =
        "marlix-cli: " + config + " is a named pipe, not a regular file: the settings are neither read nor written\n";
    // version does not need the settings: it still succeeds, and stderr says why the settings were
    // skipped.
    auto r = Run({"version"}, {"timeout", "30"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("marlix-cli ", 0), 0u) << r.out;
    EXPECT_NE(r.err.find(cause), std::string::npos) << r.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"settings", "list"}, std::vector<std::string>{"settings", "get", "pair/ssid"}}) {
        r = Run(args, {"timeout", "30"});
        // Commands that need the settings exit 1 with the same cause.
        EXPECT_EQ(r.exit_code, 1) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(cause), std::string::npos) << r.err;
    }
}

// Values of known keys are checked before anything is written; update/max_parallel is one
// of the keys, and checkConfig still leaves it out.
TEST_F(Cli, SettingsSetChecksTheValue)
{
    // A first list makes config.ini exist (the fresh-folder check below shows that list writes the
    // keys), so before holds real bytes for every case.
    ASSERT_EQ(Run({"settings", "list"}).exit_code, 0);
    const QString config = dir_.path() + "/config.ini";
    struct Case {
        const char* key;
        const char* value;
        int exit_code;
    };
    // Rejected: ports 0 and 65536 and one with a space, dotted forms that are not four parts of 0
    // to 255, "yes" for hid_mode, and max_parallel of 0 or 65. Free text, non-ASCII included, is
    // accepted for pair/ssid.
    const Case cases[] = {
        {"server/mqtt_port", "0", 2},          {"server/mqtt_port", "65536", 2},
        {"server/mqtt_port", "18 83", 2},      {"server/mqtt_port", "65535", 0},
        {"server/ip_addr", "127.1", 2},        {"server/ip_addr", "1.2.3.4.5", 2},
        {"server/ip_addr", "has space", 2},    {"server/ip_addr", "127.0.0.42", 0},
        {"pair/host_ip2", "192.168.1.300", 2}, {"pair/host_ip2", "192.168.1.30", 0},
        {"pair/hid_mode", "yes", 2},           {"pair/hid_mode", "1", 0},
        {"update/max_parallel", "0", 2},       {"update/max_parallel", "65", 2},
        {"update/max_parallel", "4", 0},       {"pair/ssid", "any text, 中文 too", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const std::string before = ReadBytes(config);
        const auto r = Run({"settings", "set", c.key, c.value});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.exit_code != 0) {
            // A rejected value leaves the file byte for byte as it was, and the error names the
            // key and what it takes.
            EXPECT_EQ(ReadBytes(config), before);
            EXPECT_NE(r.err.find(std::string("marlix-cli: ") + c.key + " takes "), std::string::npos) << r.err;
            continue;
        }
        // An accepted value reads back exactly as given.
        EXPECT_EQ(Run({"settings", "get", c.key}).out, std::string(c.value) + "\n");
    }
    const auto list = Run({"settings", "list"});
    // The leading newline makes this match a whole line, not the end of a longer key.
    EXPECT_NE(list.out.find("\nupdate/max_parallel=4\n"), std::string::npos) << list.out;
    // A fresh folder: every key listed, update/max_parallel empty and not written.
    QTemporaryDir fresh;
    const auto r = testsupport::RunProcess({MARLIX_CLI, "--data-dir", fresh.path().toStdString(), "settings", "list"},
                                           std::string(), {"QT_QPA_PLATFORM=offscreen", "FENNIC_LEVEL=off"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\nupdate/json_path="), std::string::npos) << r.out;
    // update/max_parallel is listed last and empty, yet the file still holds the same 15 keys as
    // after a set.
    EXPECT_EQ(r.out.substr(r.out.size() - std::string("update/max_parallel=\n").size()), "update/max_parallel=\n");
    EXPECT_EQ(QSettings(fresh.path() + "/config.ini", QSettings::IniFormat).allKeys().size(), 15);
}

// COMMAND --help (or -h) prints that command's usage and does nothing else: no settings
// written, no folder made, no connection to the dongle named in the settings (here a
// listener on 127.0.0.1 that counts attempts).
TEST_F(Cli, EveryCommandTakesHelp)
{
    Listener dongle;
    ASSERT_NE(dongle.Port(), 0);
    const QString config = dir_.path() + "/config.ini";
    {
        // The scope ends the QSettings object, which writes config.ini to disk before its bytes
        // are recorded below.
        QSettings settings(config, QSettings::IniFormat);
        settings.setValue("server/ip_addr", "127.0.0.1");
        settings.setValue("server/mqtt_port", QString::number(dongle.Port()));
    }
    const std::string before = ReadBytes(config);
    // A snapshot of the folder, so any file or folder that help creates shows up as a difference.
    const QStringList entries = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const std::vector<std::string> commands = Commands();
    // At least 10 commands, so a help text that Commands() cannot parse fails here instead of
    // making the loop below test nothing.
    ASSERT_GE(commands.size(), 10u);
    for (const std::string& command : commands) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{command, "--help"}, std::vector<std::string>{command, "-h"},
              std::vector<std::string>{command, "--timeout", "500", "x", "--help"}}) {
            SCOPED_TRACE(args.front() + " " + args.back());
            const auto r = Run(args, {"timeout", "60"});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            // rfind with position 0 tests that the usage line starts stdout.
            EXPECT_EQ(r.out.rfind("Usage: marlix-cli [OPTIONS] " + command, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
            // Checked after each run; since the listener never accepts, any attempt made so far
            // stays visible.
            EXPECT_FALSE(dongle.Connected());
            EXPECT_EQ(ReadBytes(config), before);
            EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), entries);
        }
    }
    // In JSON mode too; and after "--" it is an argument like any other.
    auto r = Run({"--json", "ping", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    testsupport::CheckJsonLines(r.out, 0, {"line"});
    // After "--", --help is plain text: it is encrypted, and decrypt gives it back.
    r = Run({"encrypt", "--", "--help"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Run({"decrypt", r.out.substr(0, r.out.size() - 1)}).out, "--help\n");
}

TEST_F(Cli, VersionOption)
{
    const auto option = testsupport::RunProcess({MARLIX_CLI, "--version"});
    EXPECT_EQ(option.exit_code, 0);
    // MARLIX_VERSION is a string literal joined at compile time, so --version and the version
    // command must print the same single line.
    EXPECT_EQ(option.out, "marlix-cli " MARLIX_VERSION "\n");
    EXPECT_EQ(Run({"version"}).out, option.out);
}

TEST_F(Cli, EncryptDecryptRoundTrip)
{
    const std::string text = "cat /data/wifi/wpa_supplicant.conf; echo 中文";
    const auto enc = Run({"encrypt", text});
    ASSERT_EQ(enc.exit_code, 0);
    // The trailing newline is cut from the printed text before it is passed back.
    std::string b64 = enc.out.substr(0, enc.out.size() - 1);
    const auto dec = Run({"decrypt", b64});
    EXPECT_EQ(dec.exit_code, 0);
    EXPECT_EQ(dec.out, text + "\n");
}

TEST_F(Cli, JsonModeIsJsonLinesEndingWithTheExitCode)
{
    // The .invalid broker address makes the cmd case below fail with 255.
    ASSERT_EQ(Run({"settings", "set", "server/ip_addr", "nowhere.invalid"}).exit_code, 0);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> events;
    };
    // Codes as these cases use them: 0 for success, 1 for a use case file that does not exist, 2
    // for wrong usage, 255 for a broker that cannot be reached.
    const std::vector<Case> cases = {
        {{"--json", "version"}, 0, {"line"}},
        {{"--json", "--help"}, 0, {"line"}},
        {{"--json", "settings", "get", "server/mqtt_port"}, 0, {"line"}},
        {{"--json", "ping", "127.0.0.1"}, 0, {"ping"}},
        {{"--json", "cmd", "--timeout", "500", "ls"}, 255, {"error"}},
        {{"--json", "run-usecase", USECASE_DIR "/one_second.xml"}, 0, {"line"}},
        {{"--json", "run-usecase", (dir_.path() + "/missing.xml").toStdString()}, 1, {}},
        {{"--json"}, 2, {"error"}},
        {{"--json", "frobnicate"}, 2, {"error"}},
        {{"--json", "ping", "nowhere.invalid"}, 2, {"error"}},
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
        // The last event is the closing result, which carries online: true exactly when the exit
        // code is 0.
        if (c.args.size() > 1 && c.args[1] == "ping" && c.exit_code != 2 && !events.empty()) {
            EXPECT_EQ(events.back()["online"], c.exit_code == 0) << r.out;
        }
        if (c.args.size() > 1 && c.args[1] == "run-usecase" && c.exit_code == 0 && !events.empty()) {
            EXPECT_EQ(events.back()["success"], true) << r.out;
        }
    }
}

TEST_F(Cli, JsonModeKeepsTheTextInItsEvents)
{
    // Non-ASCII text, double quotes, a tab and a backslash all have to be escaped in JSON and must
    // come back unchanged in the event.
    const std::string text = "echo 中文 \"quoted\"\t\\";
    const auto enc = Run({"encrypt", text});
    ASSERT_EQ(enc.exit_code, 0);
    const auto r = Run({"--json", "decrypt", enc.out.substr(0, enc.out.size() - 1)});
    const auto events = testsupport::CheckJsonLines(r.out, 0, {"line"});
    ASSERT_EQ(events.size(), 2u) << r.out;
    // Exactly one line event, with the text, followed by the result.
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
    // XDG_RUNTIME_DIR and QT_QPA_PLATFORM are set to empty values, and the log goes only to files
    // in logs.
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
        // Empty whichever DISPLAY is given, successful runs included.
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
    // The actions element is never closed, so the XML reader reports an error.
    file.write("<usecase><counts>1</counts><name>sleep1s</name><actions></usecase>");
    file.close();
    const auto r = testsupport::RunProcess(
        {MARLIX_CLI, "--data-dir", dir_.path().toStdString(), "run-usecase", usecase.toStdString()}, std::string(),
        {"XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM=offscreen", "FENNIC_SINKS=file", "FENNIC_LEVEL=debug",
         "FENNIC_FILE_DIR=" + logs.path().toStdString(), "MARLIX_ROBOT_WEBHOOK_BASE=http://127.0.0.1:9"});
    // The broken file still ends in exit code 0, and its error goes only to the log.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string logged;
    // Every file in logs is read, since the test does not fix the log file's name.
    for (const QFileInfo& info : QDir(logs.path()).entryInfoList(QDir::Files)) {
        QFile log(info.filePath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        logged += log.readAll().toStdString();
    }
    EXPECT_NE(logged.find("XML parsing error:"), std::string::npos) << logged;
}
