// Operating-system facts the logger needs; one implementation per OS.
#pragma once

#include <string>

#include "config.h"
#include "system_fields.h"

namespace fennic {

class ISystemProbe {
public:
    virtual ~ISystemProbe() = default;
    virtual SystemFields Collect() = 0;
    virtual std::string ExecutablePath() = 0;
    // Used when no log directory is configured; "" when none can be found.
    virtual std::string DefaultLogDirectory(const EnvLookup& env, const std::string& app) = 0;
};

}  // namespace fennic
