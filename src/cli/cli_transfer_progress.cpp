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
    if (mode_ == Mode::None) {
        return;
    }
    const bool same_file = file == file_ && sent >= last_sent_;
    if (same_file && done_) {
        return;  // a repeated final report
    }
    if (!same_file) {
        Finish();
        file_ = file;
        last_percent_ = -1;
        line_width_ = 0;
    }
    last_sent_ = sent;
    done_ = sent >= total;
    const int percent = Percent(sent, total);
    // Whole-percent steps: a big file gives about a hundred reports, not one per chunk.
    if (percent == last_percent_ && !done_) {
        return;
    }
    last_percent_ = percent;
    if (mode_ == Mode::Json) {
        event_({{"event", "transfer"}, {"file", file}, {"sent", sent}, {"total", total}, {"percent", percent}});
        return;
    }
    std::string line = Line(file, sent, total);
    const size_t width = line.size();
    // Blanks over what a longer earlier line left behind.
    if (width < line_width_) {
        line.append(line_width_ - width, ' ');
    }
    line_width_ = width;
    text_("\r" + line + (done_ ? "\n" : ""));
}

void CliTransferProgress::Finish()
{
    if (mode_ == Mode::Terminal && !done_) {
        text_("\n");
    }
    done_ = true;
}
