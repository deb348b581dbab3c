// Helpers of the farrow tests: fixture paths, the packing tool, test bytes. The
// general ones (temporary directories, files, programs) are in tests/support.
#pragma once

#include <cstddef>
#include <string>

#include "files.h"
#include "run_process.h"
#include "temp_dir.h"

namespace farrow_test {

using testsupport::ListTree;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string FixturePath(const std::string& name);
std::string MarlixPackTool();
// How often part occurs in text.
size_t CountOf(const std::string& text, const std::string& part);
// Deterministic pseudo-random bytes.
std::string PseudoRandomBytes(size_t size, unsigned seed);

}  // namespace farrow_test
