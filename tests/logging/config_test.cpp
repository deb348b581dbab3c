// Reading the settings of Config from environment variables.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config.h"
#include "fake_system_probe.h"

using fennic::Config;
namespace v3 = fennic::v3;

namespace {
// Returns a lookup that gives nullptr for a name absent from the map, so an unset variable stays
// distinct from one set to "". The lambda holds the map by reference, so the map must outlive
// every call; each test passes it straight into Config::Read while the case is still alive.
fennic::EnvLookup LookupIn(const std::map<std::string, std::string>& vars)
{
    return [&vars](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}
// The default log directory differs: Linux falls back to XDG_STATE_HOME and
// HOME, Windows knows only APPDATA.
std::string OnOs(const std::string& linux_value, const std::string& windows_value)
{
#ifdef _WIN32
    // The tests compile for one platform only, so each table row carries both expectations and
    // this picks the one for the build.
    return windows_value;
#else
    return linux_value;
#endif
}
}  // namespace

// One row of the environment table: the variables and executable path given to Config::Read, then
// the value expected in each Config field.
struct EnvCase {
    const char* what;
    std::map<std::string, std::string> vars;
    std::string exe;
    std::string app_name;
    v3::Level level;
    std::string log_dir;
    int keep_days;
    int max_megabytes;
    std::string remote_host;
    uint16_t remote_port;
    std::string extra_data;
};

TEST(FennicConfig, EnvironmentTable)
{
    const std::string home = "/home/u";
    // Worked rows: "/opt/tools/probe.bin" gives the name "probe"; "/opt/tools/.bin" leaves an
    // empty base name, so the name falls back to "fennic". Numbers are read like strtol: "3days"
    // gives 3, "  -5" gives -5, "+0" gives 0. The port wraps to 16 bits: 70000 - 65536 = 4464 and
    // -1 becomes 65535. Text with no digits, like "days" or "abc", falls back to the defaults 7,
    // 1024 and 7431. So does 2147483648, one past the int range, and a 23-digit port. -2147483648
    // is still accepted.
    const std::vector<EnvCase> cases = {
        {"nothing set",
         {{"HOME", home}},
         "/opt/tools/probe.bin",
         "probe",
         v3::Info,
         OnOs("/home/u/.local/state/probe/log/", ""),
         7,
         1024,
         "",
         7431,
         ""},
        {"executable without name falls back", {}, "/opt/tools/.bin", "fennic", v3::Info, "", 7, 1024, "", 7431, ""},
        {"empty first variable does not count",
         {{"FENNIC_APP_NAME", ""}, {"app_name", "Marlix"}, {"APPDATA", "/data"}},
         "/x/probe",
         "Marlix",
         v3::Info,
         OnOs("/data/Marlix/log/", "/data\\Marlix\\log\\"),
         7,
         1024,
         "",
         7431,
         ""},
        {"first variable wins",
         {{"FENNIC_APP_NAME", "First"},
          {"app_name", "Second"},
          {"FENNIC_LEVEL", "warn"},
          {"LOGLEVEL", "trace"},
          {"FENNIC_FILE_DIR", "/logs"},
          {"log_dir", "/other"}},
         "/x/probe",
         "First",
         v3::Warn,
         "/logs",
         7,
         1024,
         "",
         7431,
         ""},
        {"second variables used",
         {{"LOGLEVEL", "err"}, {"log_dir", " /spaced "}, {"XDG_STATE_HOME", "/state"}},
         "/x/probe",
         "probe",
         v3::Error,
         " /spaced ",
         7,
         1024,
         "",
         7431,
         ""},
        {"xdg state home",
         {{"XDG_STATE_HOME", "/state"}, {"HOME", home}},
         "/x/probe",
         "probe",
         v3::Info,
         OnOs("/state/probe/log/", ""),
         7,
         1024,
         "",
         7431,
         ""},
        {"upper-case level turns logging off",
         {{"FENNIC_LEVEL", "INFO"}},
         "/x/p",
         "p",
         v3::Off,
         "",
         7,
         1024,
         "",
         7431,
         ""},
        {"numbers like strtol",
         {{"FENNIC_FILE_MAX_KEEP_DAYS", "3days"},
          {"FENNIC_FILE_MAX_MEGABYTES", "  -5"},
          {"FENNIC_REMOTE_PORT", "70000"},
          {"FENNIC_REMOTE_HOST", "127.0.0.1"},
          {"FENNIC_EXTRA_DATA", "rig7"}},
         "/x/p",
         "p",
         v3::Info,
         "",
         3,
         -5,
         "127.0.0.1",
         4464,
         "rig7"},
        {"invalid numbers give defaults",
         {{"FENNIC_FILE_MAX_KEEP_DAYS", "days"},
          {"FENNIC_FILE_MAX_MEGABYTES", "2147483648"},
          {"FENNIC_REMOTE_PORT", "abc"}},
         "/x/p",
         "p",
         v3::Info,
         "",
         7,
         1024,
         "",
         7431,
         ""},
        {"range edges",
         {{"FENNIC_FILE_MAX_KEEP_DAYS", "+0"},
          {"FENNIC_FILE_MAX_MEGABYTES", "-2147483648"},
          {"FENNIC_REMOTE_PORT", "-1"}},
         "/x/p",
         "p",
         v3::Info,
         "",
         0,
         -2147483647 - 1,
         "",
         65535,
         ""},
        {"huge number",
         {{"FENNIC_REMOTE_PORT", "99999999999999999999999"}},
         "/x/p",
         "p",
         v3::Info,
         "",
         7,
         1024,
         "",
         7431,
         ""},
    };
    // SCOPED_TRACE puts the row's description on every failed expectation, because the loop alone
    // would not say which row failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs its own probe, since the executable path decides the default app name and
        // log directory.
        FakeSystemProbe probe(c.exe);
        Config config = Config::Read(LookupIn(c.vars), probe);
        EXPECT_EQ(config.app_name, c.app_name);
        EXPECT_EQ(config.level, c.level);
        EXPECT_EQ(config.log_dir, c.log_dir);
        EXPECT_EQ(config.keep_days, c.keep_days);
        EXPECT_EQ(config.max_megabytes, c.max_megabytes);
        EXPECT_EQ(config.remote_host, c.remote_host);
        EXPECT_EQ(config.remote_port, c.remote_port);
        EXPECT_EQ(config.extra_data, c.extra_data);
    }
}

// Only exact lower-case names are recognised. Case changes, a leading space, the short form "crit"
// and the empty string all give Off.
TEST(FennicConfig, LevelNames)
{
    const std::vector<std::pair<std::string, v3::Level>> cases = {
        {"trace", v3::Trace}, {"debug", v3::Debug}, {"info", v3::Info}, {"warning", v3::Warn},
        {"warn", v3::Warn},   {"error", v3::Error}, {"err", v3::Error}, {"critical", v3::Critical},
        {"off", v3::Off},     {"INFO", v3::Off},    {"Info", v3::Off},  {" info", v3::Off},
        {"crit", v3::Off},    {"", v3::Off},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Config::ParseLevel(c.first), c.second) << c.first;
}

// Sink keywords are matched case-sensitively anywhere in the text. "xxfilexx|consolex" turns on
// both file and console, while "Console" matches nothing. When no keyword matches, or no variable
// is set, only the file sink is on. A non-empty FENNIC_SINKS hides LOGSINKS; an empty one lets
// LOGSINKS decide.
TEST(FennicConfig, SinkKeywords)
{
    struct Case {
        std::map<std::string, std::string> vars;
        bool file, console, ide, remote;
    };
    const std::vector<Case> cases = {
        {{}, true, false, false, false},
        {{{"FENNIC_SINKS", "console"}}, false, true, false, false},
        {{{"FENNIC_SINKS", "Console"}}, true, false, false, false},
        {{{"FENNIC_SINKS", "console,remote"}}, false, true, false, true},
        {{{"FENNIC_SINKS", "remote;file ide"}}, true, false, true, true},
        {{{"FENNIC_SINKS", "xxfilexx|consolex"}}, true, true, false, false},
        {{{"FENNIC_SINKS", "nothing"}}, true, false, false, false},
        {{{"FENNIC_SINKS", ""}, {"LOGSINKS", "ide"}}, false, false, true, false},
        {{{"FENNIC_SINKS", "console"}, {"LOGSINKS", "file"}}, false, true, false, false},
    };
    // One probe serves every row, because the sinks do not depend on the executable path.
    FakeSystemProbe probe("/x/p");
    for (const auto& c : cases) {
        Config config = Config::Read(LookupIn(c.vars), probe);
        // The label is the value of the alphabetically first key. For the last two rows that is
        // FENNIC_SINKS, which sorts before LOGSINKS.
        std::string label = c.vars.empty() ? "(unset)" : c.vars.begin()->second;
        EXPECT_EQ(config.sinks.file, c.file) << label;
        EXPECT_EQ(config.sinks.console, c.console) << label;
        EXPECT_EQ(config.sinks.ide, c.ide) << label;
        EXPECT_EQ(config.sinks.remote, c.remote) << label;
    }
}

// Both '\\' and '/' separate directories, and a dot in a directory name is ignored. Only the last
// extension is removed: "a.b.c" gives "a.b".
TEST(FennicConfig, ExecutableBaseName)
{
    EXPECT_EQ(Config::ExecutableBaseName("C:\\tools\\probe.exe"), "probe");
    EXPECT_EQ(Config::ExecutableBaseName("/usr/bin/probe"), "probe");
    EXPECT_EQ(Config::ExecutableBaseName("/opt/my.app/probe"), "probe");
    EXPECT_EQ(Config::ExecutableBaseName("/x/a.b.c"), "a.b");
    EXPECT_EQ(Config::ExecutableBaseName(""), "");
}
