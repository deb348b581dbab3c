// What this Windows machine reports for the start-up line.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

#include "windows/windows_system_probe.h"

TEST(FennicWindowsSystemProbe, CollectsTheMachine)
{
    fennic::WindowsSystemProbe probe;
    const fennic::SystemFields f = probe.Collect();
    // Three dotted numbers appear only when the version query succeeds; without it OsText gives a
    // bare "Windows".
    EXPECT_TRUE(std::regex_match(f.os, std::regex(R"(Windows \d+\.\d+\.\d+)"))) << f.os;
    // Holds only for an x64 build of the tests.
    EXPECT_EQ(f.arch, "x64");
    EXPECT_FALSE(f.hostname.empty());
    EXPECT_FALSE(f.username.empty());
    EXPECT_GT(f.total_memory_bytes, 0u);
    // CPUID brand leaves exist on every x64 processor.
    EXPECT_FALSE(f.cpu.empty());
}

TEST(FennicWindowsSystemProbe, ExecutableAndDefaultDirectory)
{
    fennic::WindowsSystemProbe probe;
    const std::string exe = probe.ExecutablePath();
    EXPECT_TRUE(std::regex_match(exe, std::regex(R"(.*[\\/]fennic_tests\.exe)", std::regex::icase))) << exe;
    // Only APPDATA has a value, so the directory is built from it, the app name and "log", ending
    // in a backslash.
    auto env = [](const char* name) -> const char* { return std::string(name) == "APPDATA" ? "C:\\a" : nullptr; };
    EXPECT_EQ(probe.DefaultLogDirectory(env, "Marlix"), "C:\\a\\Marlix\\log\\");
}
