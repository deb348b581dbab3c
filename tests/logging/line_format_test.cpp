// Layout of a formatted line and the thread-name flag.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include <spdlog/details/log_msg.h>

#include "line_patterns.h"
#include "os_facts.h"
#include "thread_name.h"

using fennic::LinePatterns;

namespace {
std::string FormatAt(spdlog::level::level_enum level, const std::string& extra, const std::string& payload)
{
    auto formatter = LinePatterns::LineFormatter(extra);
    spdlog::details::log_msg msg("fennic", level, payload);
    spdlog::memory_buf_t out;
    formatter->format(msg, out);
    return std::string(out.data(), out.size());
}

std::string Message(const char* message)
{
    fmt::memory_buffer text;
    LinePatterns::AppendMessageText(text, "a.cpp", 36, "DeInit", "Marlix", message);
    return fmt::to_string(text);
}

long Tid()
{
    return OsFacts::ThreadId();
}

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Runs f on a fresh thread, whose name cache is still empty.
template <typename F>
void OnNewThread(F f)
{
    std::thread t(f);
    t.join();
}
}  // namespace

TEST(FennicLineFormat, ExampleLayoutWithAndWithoutExtraData)
{
    OnNewThread([] {
        fennic::ThreadName::Set("main");
        const std::string tid = std::to_string(Tid());
        const std::string plain = FormatAt(spdlog::level::info, "", Message("bye"));
        EXPECT_TRUE(std::regex_match(plain, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[I\]\[tid )" + tid
                                                       + R"(-main\]\[Marlix:a\.cpp:36:DeInit\(\)\] bye\r\n)")))
            << plain;
        const std::string extra = FormatAt(spdlog::level::info, "rig7", Message("bye"));
        EXPECT_TRUE(std::regex_match(extra, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[I\]\[tid )" + tid
                                                       + R"(-main\]\[rig7\]\[Marlix:a\.cpp:36:DeInit\(\)\] bye\r\n)")))
            << extra;
    });
}

TEST(FennicLineFormat, ExtraDataIsPatternText)
{
    OnNewThread([] {
        const std::string line = FormatAt(spdlog::level::warn, "%L-rig", "x");
        EXPECT_NE(line.find("-None][W-rig]x\r\n"), std::string::npos) << line;
    });
}

TEST(FennicLineFormat, LevelLetters)
{
    const std::pair<spdlog::level::level_enum, const char*> cases[] = {
        {spdlog::level::trace, "[T]"}, {spdlog::level::debug, "[D]"}, {spdlog::level::info, "[I]"},
        {spdlog::level::warn, "[W]"},  {spdlog::level::err, "[E]"},   {spdlog::level::critical, "[C]"},
        {spdlog::level::off, "[O]"},
    };
    for (const auto& c : cases)
        EXPECT_NE(FormatAt(c.first, "", "m").find(c.second), std::string::npos) << c.second;
}

TEST(FennicLineFormat, MessageIsNeverAFormatString)
{
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "[Marlix:a.cpp:36:DeInit()] {}"},
        {"{0} {:>4}", "[Marlix:a.cpp:36:DeInit()] {0} {:>4}"},
        {"100% %v %N", "[Marlix:a.cpp:36:DeInit()] 100% %v %N"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Message(c.first), c.second);
        const std::string line = FormatAt(spdlog::level::info, "", Message(c.first));
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.second) - 2), std::string(c.second) + "\r\n");
    }
}

TEST(FennicThreadName, LongNamesTruncated)
{
    std::string name70;
    for (int i = 0; i < 70; ++i)
        name70 += static_cast<char>('a' + i % 26);
    const std::string a62(62, 'a');
    struct Case {
        std::string name;
        // Linux keeps 15 bytes, the Windows description 63; neither half a UTF-8 sequence.
        std::string linux_os;
        std::string windows_os;
        std::string shown;
    };
    const Case cases[] = {
        {name70, name70.substr(0, 15), name70.substr(0, 63), name70.substr(0, 32)},
        {"abcdefghijklmn\xC3\xA4xyz", "abcdefghijklmn", "abcdefghijklmn\xC3\xA4xyz", "abcdefghijklmn\xC3\xA4xyz"},
        {a62 + "\xC3\xA4", a62.substr(0, 15), a62, a62.substr(0, 32)},
        {"short", "short", "short", "short"},
    };
    for (const auto& c : cases) {
        OnNewThread([&] {
            fennic::ThreadName::Set(c.name.c_str());
            EXPECT_EQ(OsFacts::ThreadName(), kWindows ? c.windows_os : c.linux_os);
            EXPECT_EQ(std::string(fennic::ThreadName::Current()), c.name.substr(0, 63));
            const std::string line = FormatAt(spdlog::level::info, "", "m");
            EXPECT_NE(line.find("-" + c.shown + "]m"), std::string::npos) << line;
        });
    }
}

TEST(FennicThreadName, NameCachedAtFirstLine)
{
    struct Case {
        const char* what;
        const char* before;  // nullptr: not named before the first line
        const char* after;
        const char* shown;
    };
    const Case cases[] = {
        {"never named", nullptr, nullptr, "None"},
        {"named after first line", nullptr, "late", "None"},
        {"renamed after first line", "early", "late", "early"},
        {"control character", "bad\tname", nullptr, "None"},
        {"utf-8 passes", "n\xC3\xA4me", nullptr, "n\xC3\xA4me"},
    };
    for (const auto& c : cases) {
        OnNewThread([&] {
            if (c.before)
                fennic::ThreadName::Set(c.before);
            const std::string first = FormatAt(spdlog::level::info, "", "m");
            if (c.after)
                fennic::ThreadName::Set(c.after);
            const std::string second = FormatAt(spdlog::level::info, "", "m");
            const std::string expected = std::to_string(Tid()) + "-" + c.shown + "]m";
            EXPECT_NE(first.find(expected), std::string::npos) << c.what << ": " << first;
            EXPECT_NE(second.find(expected), std::string::npos) << c.what << ": " << second;
        });
    }
}
