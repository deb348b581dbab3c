// The whole library, loaded by a child program with a chosen environment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "files.h"
#include "os_facts.h"
#include "probe_runner.h"
#include "temp_dir.h"
#include "udp_receiver.h"

using testsupport::ReadFile;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {
#ifdef _WIN32
// kOs and kAccount are the platform parts of the startup-line pattern: on Windows the OS as
// "Windows" with three version numbers, elsewhere any comma-free text.
constexpr bool kWindows = true;
// Windows reports its version numbers and the account as domain\user.
const char* const kOs = R"(Windows \d+\.\d+\.\d+)";
const char* const kAccount = R"([^,@]*)";
#else
constexpr bool kWindows = false;
const char* const kOs = R"([^,]+)";
const char* const kAccount = R"(\S*@\S*)";
#endif
// The first line a logger writes. Group 1 captures the thread id so it can be compared with the
// probe's "tid" output. The hostname may not contain a comma, the RAM may print with a fraction or
// exponent, and every line ends in \r\n.
const std::string kStartup =
    std::string(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[pid \d+\]\[tid (\d+)\] fennic\(R\.3\.1\.56-\) initialized, system info: )")
    + "os = " + kOs + R"(, arch = (x86|x64|arm|arm64|unknown), hostname = [^,]*, username = .*, account name = )"
    + kAccount + R"(, CPU = .*, RAM size = \d+(\.\d+)?(e[+-]?\d+)? GB\r\n)";

// Builds the regex for one line written by the probe's Logi/Logw/Logc calls, which always pass
// "a.cpp", 36, "DeInit" and "Marlix". The text is inserted unescaped, so callers pass regex
// syntax.
std::string Line(const std::string& level, const std::string& tid, const std::string& name, const std::string& text)
{
    return R"(\d\d:\d\d:\d\d\.\d{3} \[)" + level + R"(\]\[tid )" + tid + "-" + name
           + R"(\]\[Marlix:a\.cpp:36:DeInit\(\)\] )" + text + "\r\n";
}

// A temporary HOME plus a UDP receiver; Env sends every line only to that receiver. Later tests
// overwrite env[1] (FENNIC_SINKS) and env[2] (FENNIC_REMOTE_HOST) by index, so the order of the
// first entries must stay as written.
struct Remote {
    TempDir home;
    UdpReceiver receiver;
    std::vector<std::string> Env(std::vector<std::string> more) const
    {
        std::vector<std::string> env{"HOME=" + home.Path(), "FENNIC_SINKS=remote", "FENNIC_REMOTE_HOST=127.0.0.1",
                                     "FENNIC_REMOTE_PORT=" + std::to_string(receiver.Port())};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
};

}  // namespace

TEST(FennicLibrary, StartupLineThenLinePattern)
{
    struct Case {
        const char* extra;
        const char* middle;
    };
    // The extra data appears after the thread name as "][rig7"; without it nothing is inserted.
    const Case cases[] = {{nullptr, ""}, {"FENNIC_EXTRA_DATA=rig7", R"(\]\[rig7)"}};
    for (const auto& c : cases) {
        Remote remote;
        std::vector<std::string> more;
        if (c.extra)
            more.push_back(c.extra);
        auto result = ProbeRunner::Run(remote.Env(more), {"tid", "name:main", "i:bye"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const std::string tid = ProbeRunner::Printed(result, "tid");
        auto got = remote.receiver.Drain();
        ASSERT_EQ(got.size(), 2u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[0], m, std::regex(kStartup))) << got[0];
        EXPECT_EQ(m[1].str(), tid);
        EXPECT_TRUE(std::regex_match(got[1], std::regex(Line("I", tid, std::string("main") + c.middle, "bye"))))
            << got[1];
    }
}

TEST(FennicLibrary, ConfiguredLevel)
{
    struct Case {
        std::vector<std::string> env;
        bool startup;
        std::vector<std::string> letters;
    };
    // The startup line is absent whenever the level is above info. An upper-case level means Off,
    // so nothing is sent. An empty FENNIC_LEVEL falls through to LOGLEVEL. Logc lines carry the
    // letter E and are hidden at critical.
    const Case cases[] = {
        {{}, true, {"I", "W", "E"}},          {{"FENNIC_LEVEL=warn"}, false, {"W", "E"}},
        {{"FENNIC_LEVEL=err"}, false, {"E"}}, {{"FENNIC_LEVEL=critical"}, false, {}},
        {{"FENNIC_LEVEL=INFO"}, false, {}},   {{"FENNIC_LEVEL=", "LOGLEVEL=debug"}, true, {"I", "W", "E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? std::string("(unset)") : c.env[0]);
        Remote remote;
        auto result = ProbeRunner::Run(remote.Env(c.env), {"tid", "i:info", "w:warn", "c:crit"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const std::string tid = ProbeRunner::Printed(result, "tid");
        auto got = remote.receiver.Drain();
        ASSERT_EQ(got.size(), c.letters.size() + (c.startup ? 1 : 0));
        std::size_t i = 0;
        if (c.startup) {
            EXPECT_TRUE(std::regex_match(got[0], std::regex(kStartup))) << got[0];
            ++i;
        }
        const std::map<std::string, std::string> text{{"I", "info"}, {"W", "warn"}, {"E", "crit"}};
        for (const auto& letter : c.letters) {
            // Threads never given a name appear as "None".
            EXPECT_TRUE(std::regex_match(got[i], std::regex(Line(letter, tid, "None", text.at(letter))))) << got[i];
            ++i;
        }
    }
}

TEST(FennicLibrary, SetLevelAndPlainLog)
{
    Remote remote;
    // Lines from Log have no source tag and no space before the text. Braces and "%v" are written
    // as they stand. After "level:0", a trace line gets through with the letter T.
    auto result = ProbeRunner::Run(remote.Env({}), {"level:4", "log:2:{} hidden", "w:hidden", "log:4:{} plain %v",
                                                    "c:shown", "level:0", "log:0:trace"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto got = remote.receiver.Drain();
    // Four datagrams arrive: got[0] is not checked here, and the two hidden messages do not
    // arrive.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(std::regex_match(got[1], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[E\]\[tid \d+-None\]\{\} plain %v\r\n)")))
        << got[1];
    EXPECT_NE(got[2].find("[E]"), std::string::npos);
    EXPECT_NE(got[2].find("] shown\r\n"), std::string::npos);
    EXPECT_NE(got[3].find("[T][tid "), std::string::npos);
    EXPECT_NE(got[3].find("-None]trace\r\n"), std::string::npos);
}

TEST(FennicLibrary, MessagesWrittenAsTheyStand)
{
    Remote remote;
    // Neither "{}" nor "%" is taken as format syntax; the text arrives unchanged.
    auto result = ProbeRunner::Run(remote.Env({"FENNIC_LEVEL=warn"}), {"w:{}", "w:100% %v {0}"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto got = remote.receiver.Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(got[0].find("] {}")), "] {}\r\n");
    EXPECT_EQ(got[1].substr(got[1].find("] 100%")), "] 100% %v {0}\r\n");
}

TEST(FennicLibrary, ThreadNames)
{
    std::string long_name;
    for (int i = 0; i < 70; ++i)
        long_name += static_cast<char>('a' + i % 26);
    struct Case {
        std::vector<std::string> steps;
        std::string os_name;
        std::vector<std::string> shown;
    };
    // A 70-character name is cut to 15 characters for the OS on Linux or 63 on Windows, and to 32
    // in log lines. A name set after the thread's first log call still reaches the OS, but the
    // lines keep showing "None".
    const Case cases[] = {
        {{"name:" + long_name, "osname", "i:one"}, long_name.substr(0, kWindows ? 63 : 15), {long_name.substr(0, 32)}},
        {{"i:one", "name:late", "osname", "i:two"}, "late", {"None", "None"}},
    };
    for (const auto& c : cases) {
        Remote remote;
        auto steps = c.steps;
        // "tid" runs first so every row can read the thread id from the output.
        steps.insert(steps.begin(), "tid");
        auto result = ProbeRunner::Run(remote.Env({"FENNIC_LEVEL=info"}), steps);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(ProbeRunner::Printed(result, "osname"), c.os_name);
        auto got = remote.receiver.Drain();
        // The extra one is the startup line.
        ASSERT_EQ(got.size(), c.shown.size() + 1);
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            const std::string expect = "[tid " + ProbeRunner::Printed(result, "tid") + "-" + c.shown[i] + "][";
            EXPECT_NE(got[i + 1].find(expect), std::string::npos) << got[i + 1];
        }
    }
}

TEST(FennicLibrary, FailedCreationIsRetried)
{
    Remote remote;
    auto env = remote.Env({});
    // env[2] is FENNIC_REMOTE_HOST. An address that is not an IP makes logger creation fail, so
    // "i:lost" is dropped and an error goes to stderr. After the variable is fixed and 3.5 s pass,
    // the next call creates the logger.
    env[2] = "FENNIC_REMOTE_HOST=not-an-ip";
    // Retries are a few seconds apart.
    auto result = ProbeRunner::Run(env, {"i:lost", "env:FENNIC_REMOTE_HOST=127.0.0.1", "sleep:3500", "i:kept"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("fennic: creating the logger failed"), std::string::npos) << result.err;
    auto got = remote.receiver.Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(kStartup))) << got[0];
    EXPECT_NE(got[1].find("] kept\r\n"), std::string::npos) << got[1];
}

// While creation keeps failing, logging calls neither retry at once nor leave
// files behind: one attempt every few seconds, and files only once it works.
TEST(FennicLibrary, FailingCreationIsRetriedSparinglyWithoutFiles)
{
    Remote remote;
    auto env = remote.Env({"FENNIC_FILE_DIR=" + remote.home.Path() + "/log"});
    env[1] = "FENNIC_SINKS=file,remote";
    env[2] = "FENNIC_REMOTE_HOST=not-an-ip";
    std::vector<std::string> steps;
    // Twenty calls 100 ms apart keep creation failing for about two seconds.
    for (int i = 0; i < 20; ++i) {
        steps.push_back("i:lost");
        steps.push_back("sleep:100");
    }
    steps.insert(steps.end(), {"env:FENNIC_REMOTE_HOST=127.0.0.1", "sleep:3500", "i:kept"});
    auto result = ProbeRunner::Run(env, steps);
    ASSERT_EQ(result.exit_code, 0) << result.err;

    std::size_t failures = 0;
    // Counts every failure message on stderr, one per creation attempt.
    for (auto at = result.err.find("creating the logger failed"); at != std::string::npos;
         at = result.err.find("creating the logger failed", at + 1)) {
        ++failures;
    }
    // Two seconds of calls: one attempt, two on a machine slow enough to pass the pause.
    EXPECT_GE(failures, 1u) << result.err;
    EXPECT_LE(failures, 2u) << result.err;
    // A single file means the failed attempts opened none, and only the successful creation did.
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(remote.home.Path() + "/log"))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << "only the logger that was made opens a file";
    EXPECT_NE(ReadFile(files[0].string()).find("] kept\r\n"), std::string::npos) << ReadFile(files[0].string());
    auto got = remote.receiver.Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].find("] kept\r\n"), std::string::npos) << got[1];
}

TEST(FennicLibrary, AppNameAndLogFile)
{
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> steps;
        std::string app;
    };
    // Init's name is used only when neither app_name nor FENNIC_APP_NAME is set, and
    // FENNIC_APP_NAME beats app_name. An empty Init, or an Init after the first log call, leaves
    // the executable name.
    const Case cases[] = {
        {{}, {"init:Marlix", "i:x"}, "Marlix"},
        {{"app_name=Existing"}, {"init:Marlix", "i:x"}, "Existing"},
        {{"app_name=Existing", "FENNIC_APP_NAME=Winner"}, {"init:Marlix", "i:x"}, "Winner"},
        {{}, {"init:", "i:x"}, "fennic_probe"},
        {{}, {"i:x", "init:Late"}, "fennic_probe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        TempDir dir;
        std::vector<std::string> env{"HOME=" + dir.Path(), "FENNIC_SINKS=file",
                                     "FENNIC_FILE_DIR=" + dir.Path() + "/log"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        auto result = ProbeRunner::Run(env, c.steps);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        std::vector<fs::path> files;
        for (auto& e : fs::directory_iterator(dir.Path() + "/log"))
            files.push_back(e.path());
        ASSERT_EQ(files.size(), 1u);
        // The file name is the app name, a date and time, and a number, ending in ".log".
        EXPECT_TRUE(
            std::regex_match(files[0].filename().string(), std::regex(c.app + R"(-\d{8}_\d\d_\d\d_\d\d-\d+\.log)")))
            << files[0];
        const std::string text = ReadFile(files[0].string());
        // The whole file must be the startup line followed by exactly the one info line.
        EXPECT_TRUE(std::regex_match(text, std::regex(kStartup + Line("I", R"(\d+)", "None", "x")))) << text;
    }
}

TEST(FennicLibrary, SizeLimitZeroLeavesOnlyTheNotice)
{
    TempDir dir;
    // Without FENNIC_SINKS the file sink is used. A 0 MB limit makes the file hold only the one
    // notice line, with none of the three messages.
    auto result = ProbeRunner::Run(
        {"HOME=" + dir.Path(), "FENNIC_FILE_DIR=" + dir.Path(), "FENNIC_FILE_MAX_MEGABYTES=0"}, {"i:a", "w:b", "c:c"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir.Path()))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadFile(files[0].string());
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(
            R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[pid \d+\]\[tid \d+\] log is disabled becase of size limit \(0 MB\)\r\n)")))
        << text;
}

TEST(FennicLibrary, LogFileDirectoryWithoutLogger)
{
    struct Case {
        std::vector<std::string> env;
        std::string dir;
    };
    // FENNIC_FILE_DIR is returned verbatim and beats log_dir. APPDATA with an app name gives
    // "<APPDATA>/<app>/log/". On Linux, XDG_STATE_HOME and then HOME follow, with the executable
    // name as the default app. On Windows HOME is ignored. With nothing set the result is empty.
    const Case cases[] = {
        {{"FENNIC_FILE_DIR=/x/y", "log_dir=/z"}, "/x/y"},
#ifdef _WIN32
        {{"APPDATA=C:\\data", "app_name=A"}, "C:\\data\\A\\log\\"},
        {{"HOME=C:\\home"}, ""},
#else
        {{"APPDATA=/data", "app_name=A"}, "/data/A/log/"},
        {{"XDG_STATE_HOME=/state", "FENNIC_APP_NAME=B"}, "/state/B/log/"},
        {{"HOME=/home/u"}, "/home/u/.local/state/fennic_probe/log/"},
#endif
        {{}, ""},
    };
    for (const auto& c : cases) {
        UdpReceiver receiver;
        std::vector<std::string> env{"FENNIC_SINKS=remote", "FENNIC_REMOTE_HOST=127.0.0.1",
                                     "FENNIC_REMOTE_PORT=" + std::to_string(receiver.Port())};
        env.insert(env.end(), c.env.begin(), c.env.end());
        auto result = ProbeRunner::Run(env, {"dir", "name:t"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(ProbeRunner::Printed(result, "dir"), c.dir);
        // Asking for the directory and naming a thread must not send anything, so no logger was
        // created.
        EXPECT_TRUE(receiver.Drain().empty());
    }
}

TEST(FennicLibrary, ExportsExactlyTheTwelveFunctions)
{
    // Demangled names of every exported function; the set must match these twelve exactly, with no
    // extra exports.
    const std::set<std::string> symbols = OsFacts::ExportedFunctions(FENNIC_LIBRARY_PATH);
    const std::set<std::string> expected = {
        "fennic::v3::Init(char const*)",
        "fennic::v3::Log(fennic::v3::Level, char const*)",
        "fennic::v3::Logt(char const*, int, char const*, char const*, char const*)",
        "fennic::v3::Logd(char const*, int, char const*, char const*, char const*)",
        "fennic::v3::Logi(char const*, int, char const*, char const*, char const*)",
        "fennic::v3::Logw(char const*, int, char const*, char const*, char const*)",
        "fennic::v3::Loge(char const*, int, char const*, char const*, char const*)",
        "fennic::v3::Logc(char const*, int, char const*, char const*, char const*)",
        "fennic::v3::SetLevel(fennic::v3::Level)",
        "fennic::v3::Flush()",
        "fennic::v3::GetLogFileDirectory()",
        "fennic::v3::SetCurrentThreadName(char const*)",
    };
    EXPECT_EQ(symbols, expected);
}

TEST(FennicLibrary, ConcurrentFirstCallsCreateOneLogger)
{
    Remote remote;
    // Eight threads make their first log call at once.
    auto result = ProbeRunner::Run(remote.Env({}), {"threads:8"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto got = remote.receiver.Drain();
    // One startup line plus eight messages: a second logger would add another startup line.
    ASSERT_EQ(got.size(), 9u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(kStartup))) << got[0];
    std::set<std::string> texts;
    // Each thread logs its own index, so eight distinct texts mean no message was lost or
    // repeated.
    for (std::size_t i = 1; i < got.size(); ++i)
        texts.insert(got[i].substr(got[i].rfind(' ') + 1));
    EXPECT_EQ(texts.size(), 8u);
}

// Windows before 8 runs no flush thread: there the line stays in the buffer.
TEST(FennicLibrary, PeriodicFlushWritesInfoLinesWithoutExit)
{
    // Whether this platform runs the flush thread decides the expected outcome, and how long to
    // wait for it.
    const bool flushes = OsFacts::RunsPeriodicFlush();
    TempDir dir;
    // Info is below the flush level, so only the periodic flush (every 2 s) gets it to the file.
    const int pid =
        ProbeRunner::Start({"HOME=" + dir.Path(), "FENNIC_FILE_DIR=" + dir.Path()}, {"i:waiting", "sleep:60000"});
    ASSERT_GT(pid, 0);
    bool seen = false;
    // Without the flush thread, three of its periods show that nothing comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(flushes ? 30 : 6);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Any file in the directory counts, since its name includes a time and a process id.
        for (auto& e : fs::directory_iterator(dir.Path()))
            seen = seen || ReadFile(e.path().string()).find("] waiting\r\n") != std::string::npos;
    }
    // The probe would sleep for a minute, so it is stopped as soon as the wait ends.
    ProbeRunner::Stop(pid);
    EXPECT_EQ(seen, flushes);
}
