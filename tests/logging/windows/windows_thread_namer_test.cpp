// On Windows the lines show the thread's description, whoever set it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include <spdlog/details/log_msg.h>

#include "line_patterns.h"

namespace {
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

std::string FirstLine()
{
    auto formatter = fennic::LinePatterns::LineFormatter("");
    // The message is formatted on the calling thread, so the line shows that thread's description.
    spdlog::details::log_msg msg("fennic", spdlog::level::info, "m");
    spdlog::memory_buf_t out;
    formatter->format(msg, out);
    return std::string(out.data(), out.size());
}
}  // namespace

TEST(FennicWindowsThreadNamer, LinesShowTheSystemDescription)
{
    auto generic =
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"));
    auto set_description = reinterpret_cast<SetThreadDescriptionFn>(generic);
    // Lookup at run time lets the test skip on systems whose kernel32 lacks the function.
    if (!set_description)
        GTEST_SKIP() << "no SetThreadDescription on this system";
    struct Case {
        const wchar_t* description;
        std::string shown;
    };
    // A description with a tab, or an empty one, is shown as "None". Non-ASCII text appears as
    // UTF-8.
    const Case cases[] = {
        {L"qtWorker", "qtWorker"},
        {L"n\u00E4me", "n\xC3\xA4me"},
        {L"tab\there", "None"},
        {L"", "None"},
    };
    for (const auto& c : cases) {
        // A fresh thread per case keeps one description from carrying into the next. Joining
        // before the next iteration keeps the captured c alive.
        std::thread t([&] {
            // Set past the library, as other code in the process may do.
            set_description(GetCurrentThread(), c.description);
            const std::string line = FirstLine();
            EXPECT_NE(line.find("-" + c.shown + "]m"), std::string::npos) << line;
        });
        t.join();
    }
}
