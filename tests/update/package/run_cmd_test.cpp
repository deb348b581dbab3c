// RunCmd: the output of a command, within a time limit after which the command
// is killed; on Windows the console's OEM code page comes back as UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "utils/run_cmd.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The helper lies beside the test program.
std::string Child()
{
#ifdef _WIN32
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self(path, n);
    return "\"" + self.substr(0, self.find_last_of("\\/") + 1) + "run_cmd_child.exe\"";
#else
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
    return "'" + self.substr(0, self.find_last_of('/') + 1) + "run_cmd_child'";
#endif
}

TEST(RunCmd, ReturnsTheOutputInUtf8)
{
    // "hi", a line end and 0x84: a-umlaut in the OEM code pages of western Windows.
    const std::string output = dongle::RunCmd(Child() + " write 68690a84");
#ifdef _WIN32
    const UINT oem = GetOEMCP();
    if (oem == 437 || oem == 850) {
        EXPECT_EQ(output, "hi\n\xC3\xA4");
    } else {
        EXPECT_EQ(output.substr(0, 3), "hi\n") << "OEM code page " << oem;
    }
#else
    EXPECT_EQ(output, "hi\n\x84");
#endif
    EXPECT_EQ(dongle::RunCmd(Child() + " hold 0"), "early\nlate\n");
}

TEST(RunCmd, KillsACommandThatOutlivesItsLimit)
{
    const auto start = Clock::now();
    const std::string output = dongle::RunCmd(Child() + " hold 60000", std::chrono::milliseconds(1000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(output, "early\n");
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 20000);
}

}  // namespace
