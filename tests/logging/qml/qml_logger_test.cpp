/*
 * Runs the QML logger probe as a child process with the console sink at trace level. The test
 * picks out of its stderr only the lines written by log() in qml_logger.cpp, as pairs of level
 * letter and text. The cases check the letter for each QML level, the tag prefix and the
 * replacement of braces by brackets. They also check the error line for an unknown level and that
 * the create and destroy lines come before and after the logged line.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

// Console lines that qml_logger.cpp wrote from log(), as (level letter, text).
std::vector<std::pair<std::string, std::string>> LogCallLines(const std::string& err)
{
    // ANSI colour sequences may come before the time and after the text. Group 1 is the level
    // letter, and group 2 is the text up to the trailing colour codes; the lazy match keeps those
    // codes out of the text.
    static const std::regex kLine(
        R"(^(?:\x1b\[[0-9;]*m)*\d\d:\d\d:\d\d\.\d{3} \[([A-Z])\]\[tid \d+-[^\]]*\]\[Marlix:qml_logger\.cpp:\d+:log\(\)\] (.*?)(?:\x1b\[[0-9;]*m)*$)");
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        // Drops a carriage return so that lines ending in "\r\n" still match the $ anchor.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::smatch m;
        if (std::regex_match(line, m, kLine)) {
            lines.emplace_back(m[1], m[2]);
        }
    }
    return lines;
}

testsupport::ProcessResult Probe(const std::string& level, const std::string& text, const std::string& tag)
{
    return testsupport::RunProcess({QML_LOGGER_PROBE, level, text, tag}, "",
                                   {"FENNIC_SINKS=console", "FENNIC_LEVEL=trace"});
}

struct LevelCase {
    const char* qml_level;
    const char* letter;
};

}  // namespace

TEST(QmlLogger, EachLevelWritesTaggedLineWithBracesReplaced)
{
    // A bare numeric level "1" is accepted and logs as info.
    const LevelCase cases[] = {
        {"QmlLogger.Debug", "D"}, {"QmlLogger.Info", "I"},  {"QmlLogger.Warning", "W"},
        {"QmlLogger.Error", "E"}, {"QmlLogger.Trace", "T"}, {"1", "I"},
    };
    for (const LevelCase& c : cases) {
        const testsupport::ProcessResult r = Probe(c.qml_level, "a {b} c", "x");
        ASSERT_EQ(r.exit_code, 0) << c.qml_level << "\n" << r.err;
        const auto lines = LogCallLines(r.err);
        ASSERT_EQ(lines.size(), 1u) << c.qml_level << "\n" << r.err;
        EXPECT_EQ(lines[0].first, c.letter) << c.qml_level;
        // The tag is written in brackets before the text, and each brace becomes a square bracket,
        // so "a {b} c" with tag "x" gives "[x]a [b] c".
        EXPECT_EQ(lines[0].second, "[x]a [b] c") << c.qml_level;
    }
}

TEST(QmlLogger, BracesInTagAndNonAsciiTextSurvive)
{
    const testsupport::ProcessResult r = Probe("QmlLogger.Info", "传屏器 }{", "p{1}");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = LogCallLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // The replacement applies to the tag as well: "p{1}" becomes "[p[1]]". Unpaired braces are
    // converted one by one, so "}{" gives "][", and non-ASCII text is kept as is.
    EXPECT_EQ(lines[0].second, "[p[1]]传屏器 ][");
}

TEST(QmlLogger, UnknownLevelReportsErrorAndDropsLine)
{
    const testsupport::ProcessResult r = Probe("7", "a {b} c", "x");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = LogCallLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].first, "E");
    EXPECT_EQ(lines[0].second, "Unknown log level: 7");
    // The only log() line is the error report; the text must not appear either raw or with its
    // braces replaced.
    EXPECT_EQ(r.err.find("a [b] c"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("a {b} c"), std::string::npos) << r.err;
}

TEST(QmlLogger, ConstructionAndDestructionAreLogged)
{
    const testsupport::ProcessResult r = Probe("QmlLogger.Info", "t", "x");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const size_t created = r.err.find("QmlLogger create!");
    const size_t destroyed = r.err.find("QmlLogger destory!");
    ASSERT_NE(created, std::string::npos) << r.err;
    ASSERT_NE(destroyed, std::string::npos) << r.err;
    // The expected order is the constructor's line, then the log() line, then the destructor's
    // line, which the probe triggers with logger.reset().
    EXPECT_LT(created, r.err.find("[x]t"));
    EXPECT_LT(r.err.find("[x]t"), destroyed);
}
