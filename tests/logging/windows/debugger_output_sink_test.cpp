// Lines of the "ide" sink reach the debugger output, seen as a debugger sees them.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "line_patterns.h"
#include "windows/debugger_output_sink.h"

namespace {
std::mutex g_seen_mutex;
std::vector<std::string> g_seen;

// OutputDebugStringA hands its text to debuggers as this exception; without a
// debugger the system handles it after the vectored handlers have seen it.
LONG CALLBACK Watch(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        std::lock_guard<std::mutex> lock(g_seen_mutex);
        g_seen.emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]),
                            static_cast<std::size_t>(record->ExceptionInformation[0]));
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
}  // namespace

TEST(FennicDebuggerOutputSink, FormattedLineReachesTheDebugger)
{
    PVOID handler = AddVectoredExceptionHandler(1, Watch);
    ASSERT_NE(handler, nullptr);
    auto logger = std::make_shared<spdlog::logger>("ide", std::make_shared<fennic::DebuggerOutputSink>());
    logger->set_formatter(fennic::LinePatterns::LineFormatter(""));
    logger->warn("to the debugger");
    RemoveVectoredExceptionHandler(handler);
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    ASSERT_EQ(g_seen.size(), 1u);
    // The length may count the terminating NUL: search, do not compare.
    EXPECT_NE(g_seen[0].find("[W][tid "), std::string::npos) << g_seen[0];
    EXPECT_NE(g_seen[0].find("]to the debugger\r\n"), std::string::npos) << g_seen[0];
}
