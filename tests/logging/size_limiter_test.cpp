// The daily byte cap in front of the file sink.
#include <gtest/gtest.h>

#include <sstream>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include "line_patterns.h"
#include "size_limiter.h"

namespace {
// A logger whose only sink is a SizeLimiter placed in front of an in-memory stream, so each test
// can read back exactly what got past the cap.
struct Limited {
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> logger;

    explicit Limited(uint64_t limit)
    {
        auto target = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        auto limiter = std::make_shared<fennic::SizeLimiter>(target, limit);
        logger = std::make_shared<spdlog::logger>("fennic", limiter);
        logger->set_formatter(fennic::LinePatterns::LineFormatter(""));
    }

    // Splits on '\n' only, so each line keeps the '\r' that the line formatter writes before it;
    // that is why several searches below end in "\r".
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
};
}  // namespace

TEST(FennicSizeLimiter, ZeroLimitWritesOnlyTheNotice)
{
    // With a zero cap nothing fits, whatever its level. The only output is one notice line at
    // error level, written in place of the first message.
    Limited sink(0);
    sink.logger->info("first");
    sink.logger->warn("second");
    sink.logger->error("third");
    auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 1u) << sink.out.str();
    EXPECT_NE(lines[0].find("[E]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("-None]log is disabled becase of size limit (0 MB)\r"), std::string::npos) << lines[0];
}

TEST(FennicSizeLimiter, LinesPassUntilTheLimitIsCrossed)
{
    // Measure one line first; its length depends on the thread id.
    Limited probe(UINT64_MAX);
    probe.logger->info("0123456789");
    // With no cap the stream holds exactly one formatted line, newline included, so this is the
    // byte cost of each line below.
    const uint64_t line_size = probe.out.str().size();

    // The cap is exactly three lines. Lines one to three fit. The fourth would cross it and is
    // replaced by the notice. Lines five and six are dropped, which leaves four lines.
    Limited sink(3 * line_size);
    for (int i = 0; i < 6; ++i)
        sink.logger->info("0123456789");
    auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 4u) << sink.out.str();
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(lines[i].find("-None]0123456789\r"), std::string::npos) << lines[i];
    // A few short lines are far below 1048576 bytes, so the megabyte figure rounds down to 0.
    EXPECT_NE(lines[3].find("log is disabled becase of size limit (0 MB)"), std::string::npos) << lines[3];
}

TEST(FennicSizeLimiter, NoticeReportsMegabytes)
{
    // The figure is the cap divided by 1048576 and rounded down, so 3 * 1048576 + 5 reports 3 and
    // not 4.
    const std::pair<uint64_t, const char*> cases[] = {
        {1048576, "(1 MB)"},
        {3 * 1048576 + 5, "(3 MB)"},
    };
    for (const auto& c : cases) {
        Limited sink(c.first);
        const std::string big(1 << 20, 'x');
        // Writes 4 more one-megabyte messages than the cap holds whole megabytes, so the cap is
        // always crossed; for example 3 * 1048576 + 5 gives 7 writes.
        for (int i = 0; i < 4 + static_cast<int>(c.first >> 20); ++i)
            sink.logger->info(big);
        auto lines = sink.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(std::string("log is disabled becase of size limit ") + c.second), std::string::npos)
            << c.second;
        // Nothing written may push the output much past the cap; the 200 bytes leave room for the
        // notice line.
        EXPECT_LE(sink.out.str().size(), c.first + 200);
    }
}
