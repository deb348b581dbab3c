// Runs a program and collects its output; for tests that compare against an
// independent command-line reference or drive our own executables.
#pragma once

#include <string>
#include <vector>

namespace testutil {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// `input` is written to the child's standard input, which is then closed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = std::string(),
                         const std::vector<std::string>& extra_env = {});

std::string ToHex(const std::string& bytes);

}  // namespace testutil
