// Helpers shared by the farrow tests: files, external programs, fixture paths.
#pragma once

#include <string>
#include <vector>

namespace farrow_test {

struct ProgramResult {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};

// Runs a program (looked up on PATH) without a shell; cwd "" keeps ours.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
// Every path below dir (relative, sorted), directories with a trailing "/".
std::vector<std::string> ListTree(const std::string& dir);

std::string FixturePath(const std::string& name);
std::string MarlixPackTool();
// Deterministic pseudo-random bytes.
std::string PseudoRandomBytes(size_t size, unsigned seed);

}  // namespace farrow_test
