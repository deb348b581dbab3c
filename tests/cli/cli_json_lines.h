// marlix-cli --json output as the tests read it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

// Has check_json_lines.py (Python's json module) read a --json run's stdout: JSON
// objects line by line, one result last, its code exit_code, each required event
// present. Every problem is a test failure; returns the events for closer checks.
std::vector<nlohmann::json> CheckJsonLines(const std::string& out, int exit_code,
                                           const std::vector<std::string>& required_events = {});

// The "transfer" events of an update: per file sent <= total, percent never going back,
// the last one at sent == total, and the files and sizes those expected.
void CheckTransferEvents(const std::vector<nlohmann::json>& events, const std::map<std::string, uint64_t>& sizes);

}  // namespace testsupport
