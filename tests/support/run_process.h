// Runs a program and collects its output; for tests that compare against an
// independent command-line reference or drive our own executables.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not start or did not exit normally
    std::string out;
    std::string err;
    // Both streams, for failure messages and searches that do not care which.
    std::string Combined() const { return out + err; }
};

// argv[0] is looked up on PATH. `input` is written to the child's standard input,
// which is then closed; extra_env entries are "NAME=VALUE"; cwd "" keeps ours.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = std::string(),
                         const std::vector<std::string>& extra_env = {}, const std::string& cwd = std::string());

std::string ToHex(const std::string& bytes);

}  // namespace testsupport
