// The process-wide logger "fennic", created once on first use.
#pragma once

#include <memory>

#include <spdlog/logger.h>

#include "config.h"

namespace fennic {

class LoggerHolder {
public:
    // From fennic/CMakeLists.txt (FENNIC_VERSION), as "R.<version>-".
    static constexpr const char* kVersion = FENNIC_VERSION_TEXT;

    // Creates the logger on first use. A failed creation is reported on
    // stderr, leaves no logger and is tried again by the next call.
    static spdlog::logger* Get();

private:
    static std::shared_ptr<spdlog::logger> Create(const Config& config);
};

}  // namespace fennic
