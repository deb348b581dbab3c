// The texts the Windows backends make from the system's answers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "windows_facts.h"

using fennic::WindowsFacts;

TEST(FennicWindowsFacts, ArchitectureNames)
{
    // Values with no name, such as 1 and 0xFFFF, give "unknown".
    const std::pair<unsigned, const char*> cases[] = {
        {0, "x86"}, {5, "arm"}, {6, "ia64"}, {9, "x64"}, {12, "arm64"}, {1, "unknown"}, {0xFFFF, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsFacts::ArchName(c.first), c.second) << c.first;
}

TEST(FennicWindowsFacts, OsText)
{
    EXPECT_EQ(WindowsFacts::OsText(true, 10, 0, 19045), "Windows 10.0.19045");
    EXPECT_EQ(WindowsFacts::OsText(true, 6, 1, 7601), "Windows 6.1.7601");
    // Without RtlGetVersion.
    EXPECT_EQ(WindowsFacts::OsText(false, 10, 0, 19045), "Windows");
}

TEST(FennicWindowsFacts, DefaultLogDirectory)
{
    struct Case {
        std::map<std::string, std::string> vars;
        std::string app;
        std::string expected;
    };
    // Only APPDATA counts. An empty APPDATA gives an empty result, just like an unset one, and
    // HOME and XDG_STATE_HOME are never used.
    const Case cases[] = {
        {{{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}}, "Marlix", "C:\\Users\\u\\AppData\\Roaming\\Marlix\\log\\"},
        {{{"APPDATA", ""}, {"HOME", "C:\\home"}}, "Marlix", ""},
        {{{"XDG_STATE_HOME", "/state"}}, "Marlix", ""},
        {{}, "fennic", ""},
    };
    for (const auto& c : cases) {
        // Unset names give nullptr. The returned pointer lives as long as c does.
        auto env = [&c](const char* name) -> const char* {
            auto it = c.vars.find(name);
            return it == c.vars.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(WindowsFacts::DefaultLogDirectory(env, c.app), c.expected);
    }
}
