// Text of the system information in the start-up line.
#pragma once

#include <string>

#include "system_fields.h"

namespace fennic {

class SystemInfo {
public:
    static std::string CollectSystemInfo();
    static std::string Format(const SystemFields& fields);
};

}  // namespace fennic
