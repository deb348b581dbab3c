// The update's per-file progress: what a terminal, a pipe and --json get.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli_transfer_progress.h"

namespace {

using Mode = CliTransferProgress::Mode;

// Recorded keeps both outputs of one CliTransferProgress apart: the text sink appends to text and
// the event sink pushes to events, so a test can check that a mode uses only one of them.
struct Recorded {
    std::string text;
    std::vector<nlohmann::json> events;
};

// Feeds the reports and returns what came out.
Recorded Feed(Mode mode, const std::vector<std::tuple<std::string, uint64_t, uint64_t>>& reports, bool finish = false)
{
    // The sinks capture r by reference, and progress is declared after r, so progress goes out of
    // scope before r does.
    Recorded r;
    CliTransferProgress progress(
        mode, [&](const std::string& text) { r.text += text; },
        [&](const nlohmann::json& event) { r.events.push_back(event); });
    for (const auto& [file, sent, total] : reports) {
        progress.Report(file, sent, total);
    }
    // Finish runs only after every report has been fed; the cut-short terminal case depends on it
    // to end the line.
    if (finish) {
        progress.Finish();
    }
    return r;
}

// The first argument of ModeFor wins over the second: when it is true the mode is Json whatever
// the second says, and otherwise the second picks Terminal or None.
TEST(CliTransferProgress, ModeFollowsJsonThenTheTerminal)
{
    EXPECT_EQ(CliTransferProgress::ModeFor(false, false), Mode::None);
    EXPECT_EQ(CliTransferProgress::ModeFor(false, true), Mode::Terminal);
    EXPECT_EQ(CliTransferProgress::ModeFor(true, false), Mode::Json);
    EXPECT_EQ(CliTransferProgress::ModeFor(true, true), Mode::Json);
}

TEST(CliTransferProgress, LineAndPercent)
{
    // Each case holds sent, total, the percent and the line. A zero total counts as 100%. 199 of
    // 200 gives 99, not 100, so the percent is not rounded to the nearest whole. The 2^32 cases
    // check that large counts are neither truncated nor overflowed.
    const std::vector<std::tuple<uint64_t, uint64_t, int, std::string>> cases = {
        {0, 200, 0, "  /data/app.bin: 0 / 200 bytes (0%)"},
        {199, 200, 99, "  /data/app.bin: 199 / 200 bytes (99%)"},
        {200, 200, 100, "  /data/app.bin: 200 / 200 bytes (100%)"},
        {0, 0, 100, "  /data/app.bin: 0 / 0 bytes (100%)"},
        {4294967295ull, 4294967295ull, 100, "  /data/app.bin: 4294967295 / 4294967295 bytes (100%)"},
        {2147483648ull, 4294967296ull, 50, "  /data/app.bin: 2147483648 / 4294967296 bytes (50%)"},
    };
    for (const auto& [sent, total, percent, line] : cases) {
        EXPECT_EQ(CliTransferProgress::Percent(sent, total), percent) << line;
        EXPECT_EQ(CliTransferProgress::Line("/data/app.bin", sent, total), line);
    }
}

TEST(CliTransferProgress, TerminalRedrawsOneLinePerFileAndEndsItWhenComplete)
{
    // 5 of 1000 is still 0%, and a second 1000 of 1000 report repeats 100%. Neither of them
    // prints, so the terminal redraws only when the whole percent changes, and a file's line ends
    // with a newline at 100%.
    const Recorded r = Feed(
        Mode::Terminal,
        {{"/a", 0, 1000}, {"/a", 500, 1000}, {"/a", 1000, 1000}, {"/a", 1000, 1000}, {"/b", 0, 10}, {"/b", 10, 10}});
    EXPECT_EQ(r.text,
              "\r  /a: 0 / 1000 bytes (0%)\r  /a: 500 / 1000 bytes (50%)\r  /a: 1000 / 1000 bytes (100%)\n"
              "\r  /b: 0 / 10 bytes (0%)\r  /b: 10 / 10 bytes (100%)\n");
    // Terminal mode never calls the event sink.
    EXPECT_TRUE(r.events.empty());

    // A transfer cut short still leaves the cursor on a fresh line.
    EXPECT_EQ(Feed(Mode::Terminal, {{"/a", 0, 1000}, {"/a", 5, 1000}}, true).text, "\r  /a: 0 / 1000 bytes (0%)\n");
}

TEST(CliTransferProgress, SeveralDonglesShareTheTerminalLineAndTagTheirEvents)
{
    const std::vector<std::tuple<std::string, std::string, uint64_t, uint64_t>> reports = {
        {"a", "/x", 0, 1000}, {"b", "/y", 0, 10}, {"a", "/x", 500, 1000}, {"b", "/y", 10, 10}, {"a", "/x", 1000, 1000}};
    Recorded terminal;
    Recorded json;
    CliTransferProgress line(
        Mode::Terminal, [&](const std::string& text) { terminal.text += text; },
        [&](const nlohmann::json& event) { terminal.events.push_back(event); });
    CliTransferProgress events(
        Mode::Json, [&](const std::string& text) { json.text += text; },
        [&](const nlohmann::json& event) { json.events.push_back(event); });
    for (const auto& [dongle, file, sent, total] : reports) {
        // The five-argument Report takes an id and a label before the file. The label shows in
        // brackets in the text, and the id becomes the JSON "path".
        line.Report("id-" + dongle, dongle, file, sent, total);
        events.Report("id-" + dongle, dongle, file, sent, total);
    }
    // The latest report holds the line, each one tagged with its dongle's label.
    EXPECT_EQ(terminal.text,
              "\r  [a] /x: 0 / 1000 bytes (0%)\r  [b] /y: 0 / 10 bytes (0%)  \r  [a] /x: 500 / 1000 bytes (50%)"
              "\r  [b] /y: 10 / 10 bytes (100%)  \n\r  [a] /x: 1000 / 1000 bytes (100%)\n");
    // Each of the five reports changes its own dongle's whole percent, so none is dropped.
    ASSERT_EQ(json.events.size(), 5u);
    // In JSON too the dongle is named by its label, as the text shows it; its id is the path.
    EXPECT_EQ(json.events[1], (nlohmann::json{{"event", "transfer"},
                                              {"dongle", "b"},
                                              {"path", "id-b"},
                                              {"file", "/y"},
                                              {"sent", 0},
                                              {"total", 10},
                                              {"percent", 0}}));
    // A dongle's transfer goes on where it was, whatever the other one did.
    EXPECT_EQ(json.events[2]["percent"], 50);
    EXPECT_EQ(json.events[4]["dongle"], "a");
    EXPECT_EQ(json.events[4]["path"], "id-a");
}

// None mode calls neither sink, not even from Finish.
TEST(CliTransferProgress, NoneWritesNothing)
{
    const Recorded r = Feed(Mode::None, {{"/a", 0, 1000}, {"/a", 1000, 1000}}, true);
    EXPECT_TRUE(r.text.empty());
    EXPECT_TRUE(r.events.empty());
}

TEST(CliTransferProgress, JsonGivesOneEventPerWholePercent)
{
    // A 64 MiB file in 4 KiB reports: about a hundred events, not sixteen thousand.
    const uint64_t total = 64ull << 20;
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> reports;
    // total is a multiple of 4096, so sent runs 0, 4096, … up to total itself. That is 16385
    // reports, and the last one is exactly 100%.
    for (uint64_t sent = 0; sent <= total; sent += 4096) {
        reports.emplace_back("/tmp/video", sent, total);
    }
    // A zero-total file is already at 100% on its first report, yet it still yields event 101
    // after the video's 100%. So the last percent is kept per file.
    reports.emplace_back("/tmp/again", 0, 0);
    const Recorded r = Feed(Mode::Json, reports);
    EXPECT_TRUE(r.text.empty());
    // Percents 0 to 100 give 101 events for the video, plus one for /tmp/again.
    ASSERT_EQ(r.events.size(), 102u);
    // last starts at -1, so the first event must be 0 and each later one exactly one higher: no
    // whole percent is skipped or repeated.
    int last = -1;
    for (size_t i = 0; i + 1 < r.events.size(); ++i) {
        const nlohmann::json& e = r.events[i];
        EXPECT_EQ(e["event"], "transfer");
        EXPECT_EQ(e["file"], "/tmp/video");
        EXPECT_EQ(e["total"], total);
        EXPECT_EQ(e["percent"], last + 1);
        last = e["percent"];
    }
    // Only sent equal to total reaches 100%, so event 100 carries the final report's sent.
    EXPECT_EQ(r.events[100]["sent"], total);
    EXPECT_EQ(
        r.events[101],
        (nlohmann::json{{"event", "transfer"}, {"file", "/tmp/again"}, {"sent", 0}, {"total", 0}, {"percent", 100}}));
}

}  // namespace
