// Small file helpers of the tests.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Writes the bytes, creating the parent directories; throws when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
// Every path below dir (relative, sorted), directories with a trailing "/".
std::vector<std::string> ListTree(const std::string& dir);
// The lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

}  // namespace testsupport
