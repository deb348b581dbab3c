// Raw facts about the machine for the start-up line.
#pragma once

#include <cstdint>
#include <string>

namespace fennic {

struct SystemFields {
    std::string os;
    std::string arch;
    std::string hostname;
    std::string username;
    std::string account_name;
    std::string cpu;
    uint64_t total_memory_bytes = 0;
};

}  // namespace fennic
