/*
 * Builds the logger's Config from an environment lookup and a system probe. Each setting takes the
 * first non-empty variable among a FENNIC_ name and its alias, and falls back to a default
 * otherwise. The parsers never fail: an unknown level name turns logging off, an unparsable number
 * gives its fallback, and a sink list naming none of the four sinks selects the file sink. Because
 * the lookup is passed in, ProcessEnvironment's getenv can be replaced by another source.
 */
#include "config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "i_system_probe.h"

namespace fennic {

const char* Config::FirstSet(const EnvLookup& env, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = env(name);
        // An empty value counts as unset, so the next name is tried.
        if (value && *value)
            return value;
    }
    return nullptr;
}

v3::Level Config::ParseLevel(const std::string& name)
{
    // A name's index equals its Level value because the list follows the enum's order; for
    // example, "warning" is index 3, Warn.
    static const char* const kNames[] = {"trace", "debug", "info", "warning", "error", "critical", "off"};
    for (int i = 0; i < 7; ++i) {
        if (name == kNames[i])
            return static_cast<v3::Level>(i);
    }
    if (name == "warn")
        return v3::Warn;
    if (name == "err")
        return v3::Error;
    // Matching is exact and case-sensitive, so any other text, "Info" included, yields Off.
    return v3::Off;
}

int Config::ParseInt(const char* text, int fallback)
{
    if (!text)
        return fallback;
    char* end = nullptr;
    errno = 0;
    // strtoll skips leading blanks and stops at the first non-digit, so "12abc" gives 12.
    long long value = std::strtoll(text, &end, 10);
    // No digits at all ("abc"), or a value outside int range ("99999999999"), gives the fallback.
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return fallback;
    return static_cast<int>(value);
}

SinkSelection Config::ParseSinks(const std::string& text)
{
    SinkSelection s;
    // Each sink is found by a substring search, so "file,console" selects both and the separators
    // do not matter.
    s.file = text.find("file") != std::string::npos;
    s.console = text.find("console") != std::string::npos;
    s.ide = text.find("ide") != std::string::npos;
    s.remote = text.find("remote") != std::string::npos;
    // Text naming no sink, such as "none", still selects the file sink.
    if (!s.file && !s.console && !s.ide && !s.remote)
        s.file = true;
    return s;
}

std::string Config::ExecutableBaseName(const std::string& path)
{
    std::string name = path;
    // Example: "C:\\tools\\app.v2.exe" keeps "app.v2.exe" after the last slash, and cutting at the
    // last dot leaves "app.v2".
    auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

std::string Config::ReadAppName(const EnvLookup& env, ISystemProbe& probe)
{
    if (const char* v = FirstSet(env, {"FENNIC_APP_NAME", "app_name"}))
        return v;
    std::string base = ExecutableBaseName(probe.ExecutablePath());
    // An empty probe path, or a bare name such as ".exe", yields the name "fennic".
    return base.empty() ? "fennic" : base;
}

std::string Config::ReadLogDirectory(const EnvLookup& env, ISystemProbe& probe, const std::string& app)
{
    if (const char* v = FirstSet(env, {"FENNIC_FILE_DIR", "log_dir"}))
        return v;
    return probe.DefaultLogDirectory(env, app);
}

Config Config::Read(const EnvLookup& env, ISystemProbe& probe)
{
    Config c;
    c.app_name = ReadAppName(env, probe);
    if (const char* v = FirstSet(env, {"FENNIC_LEVEL", "LOGLEVEL"}))
        c.level = ParseLevel(v);
    if (const char* v = FirstSet(env, {"FENNIC_SINKS", "LOGSINKS"}))
        c.sinks = ParseSinks(v);
    else
        c.sinks.file = true;
    // Read after app_name, because the probe's default directory depends on the app name.
    c.log_dir = ReadLogDirectory(env, probe, c.app_name);
    c.keep_days = ParseInt(FirstSet(env, {"FENNIC_FILE_MAX_KEEP_DAYS"}), 7);
    c.max_megabytes = ParseInt(FirstSet(env, {"FENNIC_FILE_MAX_MEGABYTES"}), 1024);
    if (const char* v = FirstSet(env, {"FENNIC_REMOTE_HOST"}))
        c.remote_host = v;
    // An unset or unparsable port gives 7431.
    c.remote_port = static_cast<uint16_t>(ParseInt(FirstSet(env, {"FENNIC_REMOTE_PORT"}), 7431));
    if (const char* v = FirstSet(env, {"FENNIC_EXTRA_DATA"}))
        c.extra_data = v;
    return c;
}

EnvLookup Config::ProcessEnvironment()
{
    return [](const char* name) -> const char* { return std::getenv(name); };
}

}  // namespace fennic
