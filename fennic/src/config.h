// Settings of the logger, read from environment variables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fennic/fennic.h"

namespace fennic {

class ISystemProbe;

// getenv-like lookup; returns nullptr for an unset variable.
using EnvLookup = std::function<const char*(const char*)>;

struct SinkSelection {
    bool file = false;
    bool console = false;
    bool ide = false;
    bool remote = false;
};

class Config {
public:
    std::string app_name;
    v3::Level level = v3::Info;
    SinkSelection sinks;
    std::string log_dir;
    int keep_days = 7;
    int max_megabytes = 1024;
    std::string remote_host;
    uint16_t remote_port = 7431;
    std::string extra_data;

    static Config Read(const EnvLookup& env, ISystemProbe& probe);
    static EnvLookup ProcessEnvironment();

    static std::string ReadAppName(const EnvLookup& env, ISystemProbe& probe);
    static std::string ReadLogDirectory(const EnvLookup& env, ISystemProbe& probe, const std::string& app);
    // First variable that is set and not empty, or nullptr.
    static const char* FirstSet(const EnvLookup& env, std::initializer_list<const char*> names);
    static v3::Level ParseLevel(const std::string& name);
    static int ParseInt(const char* text, int fallback);
    static SinkSelection ParseSinks(const std::string& text);
    static std::string ExecutableBaseName(const std::string& path);
};

}  // namespace fennic
