/*
 * Turns an update's transfer reports into either terminal lines redrawn with a carriage return or
 * JSON transfer events. A FileState per dongle id detects new files, repeated reports and
 * whole-percent steps. One shared open-line state, with its owner and width, lets the reports of
 * several dongles share a single terminal line. Finish closes any open line and marks every file
 * done.
 */
#include "cli_transfer_progress.h"

#ifdef _WIN32
#  include <io.h>
#  define isatty _isatty
#  define STDOUT_FILENO 1
#else
#  include <unistd.h>
#endif

#include <cstdint>
#include <utility>

#include "cli_output.h"

CliTransferProgress::Mode CliTransferProgress::ModeFor(bool json, bool stdout_is_terminal)
{
    if (json) {
        return Mode::Json;
    }
    return stdout_is_terminal ? Mode::Terminal : Mode::None;
}

CliTransferProgress::Mode CliTransferProgress::CurrentMode()
{
    return ModeFor(cliJsonOutput(), isatty(STDOUT_FILENO) != 0);
}

int CliTransferProgress::Percent(uint64_t sent, uint64_t total)
{
    // A total of zero, or a count at or beyond the total, counts as complete.
    if (total == 0 || sent >= total) {
        return 100;
    }
    // Update files fit in 32 bits, so sent * 100 cannot overflow; divide first for the rest.
    return static_cast<int>(sent <= UINT64_MAX / 100 ? sent * 100 / total : sent / (total / 100));
}

std::string CliTransferProgress::Line(const std::string& file, uint64_t sent, uint64_t total)
{
    return "  " + file + ": " + std::to_string(sent) + " / " + std::to_string(total) + " bytes ("
           + std::to_string(Percent(sent, total)) + "%)";
}

CliTransferProgress::CliTransferProgress(Mode mode)
    : CliTransferProgress(mode, cliWriteRaw, [](const nlohmann::json& event) { cliEvent(event); })
{}

CliTransferProgress::CliTransferProgress(Mode mode, WriteText text, WriteEvent event)
    : mode_(mode), text_(std::move(text)), event_(std::move(event))
{}

void CliTransferProgress::Report(const std::string& file, uint64_t sent, uint64_t total)
{
    Report(std::string(), std::string(), file, sent, total);
}

void CliTransferProgress::Report(const std::string& dongle, const std::string& label, const std::string& file,
                                 uint64_t sent, uint64_t total)
{
    if (mode_ == Mode::None) {
        return;
    }
    FileState& state = files_[dongle];
    // The same name with a count that has not gone back continues the current file.
    const bool same_file = file == state.file && sent >= state.last_sent;
    if (same_file && state.done) {
        return;  // a repeated final report
    }
    if (!same_file) {
        // This dongle's unfinished file keeps its last line.
        if (line_owner_ == dongle) {
            // Only this dongle's own open line is ended here; a line owned by another dongle is
            // simply overwritten by the carriage return below.
            BreakLine();
        }
        state.file = file;
        state.last_percent = -1;
    }
    state.last_sent = sent;
    state.done = sent >= total;
    const int percent = Percent(sent, total);
    // Whole-percent steps: a big file gives about a hundred reports, not one per chunk.
    if (percent == state.last_percent && !state.done) {
        return;
    }
    state.last_percent = percent;
    if (mode_ == Mode::Json) {
        nlohmann::json event = {
            {"event", "transfer"}, {"file", file}, {"sent", sent}, {"total", total}, {"percent", percent}};
        if (!dongle.empty()) {
            // Without a label, the dongle id also serves as the name.
            event["dongle"] = label.empty() ? dongle : label;
            event["path"] = dongle;
        }
        event_(event);
        return;
    }
    std::string line = Line(file, sent, total);
    if (!label.empty()) {
        // Inserted after the two-space indent: "  [A] file: ...".
        line.insert(2, "[" + label + "] ");
    }
    const size_t width = line.size();
    // Blanks over what a longer earlier line left behind.
    if (line_open_ && width < line_width_) {
        // For example, if the earlier line was 40 characters and this one is 38, two blanks are
        // added.
        line.append(line_width_ - width, ' ');
    }
    text_("\r" + line + (state.done ? "\n" : ""));
    line_open_ = !state.done;
    line_owner_ = dongle;
    // A closed line keeps a width of 0, so the next line is never padded.
    line_width_ = line_open_ ? width : 0;
}

void CliTransferProgress::BreakLine()
{
    // Only a terminal line needs a line feed; the state is reset in every mode.
    if (mode_ == Mode::Terminal && line_open_) {
        text_("\n");
    }
    line_open_ = false;
    line_width_ = 0;
}

void CliTransferProgress::Finish()
{
    BreakLine();
    for (auto& entry : files_) {
        // Marked done, so any later report of the same file that does not go back is ignored.
        entry.second.done = true;
    }
}
