// Builds the logger's sink list from the configuration.
#pragma once

#include <vector>

#include <spdlog/sinks/sink.h>

#include "config.h"

namespace fennic {

class SinkBuilder {
public:
    // Order: file, console, ide, remote; console alone when nothing remains.
    static std::vector<spdlog::sink_ptr> BuildSinks(const Config& config);
    // Daily file sink behind a FileCleaner behind a SizeLimiter.
    static spdlog::sink_ptr CreateFileSink(const Config& config);
    static std::string FileNamePattern(const std::string& dir, const std::string& app, int pid);
};

}  // namespace fennic
