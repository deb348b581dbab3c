// Per-file progress of an update's transfers, for the commands that run
// updates. At a terminal: one line per file redrawn in place,
//   "  <remote name>: <sent> / <total> bytes (NN%)",
// ended with a line feed once the file is complete. With --json: one
// {"event":"transfer","file","sent","total","percent"} per whole-percent step.
// Otherwise nothing, so piped text output stays as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

class CliTransferProgress {
public:
    enum class Mode { None, Terminal, Json };
    using WriteText = std::function<void(const std::string& text)>;
    using WriteEvent = std::function<void(const nlohmann::json& event)>;

    static Mode ModeFor(bool json, bool stdout_is_terminal);
    // The mode of this run (--json, isatty(1)).
    static Mode CurrentMode();

    static int Percent(uint64_t sent, uint64_t total);
    static std::string Line(const std::string& file, uint64_t sent, uint64_t total);

    // Writes through cliWriteRaw / cliEvent.
    explicit CliTransferProgress(Mode mode);
    CliTransferProgress(Mode mode, WriteText text, WriteEvent event);

    Mode mode() const { return mode_; }
    // One report of a session; a file whose name changes, or whose count goes back, is a new one.
    void Report(const std::string& file, uint64_t sent, uint64_t total);
    // Ends a terminal line left open by a transfer that did not complete.
    void Finish();

private:
    Mode mode_;
    WriteText text_;
    WriteEvent event_;
    std::string file_;
    uint64_t last_sent_ = 0;
    int last_percent_ = -1;
    bool done_ = true;
    size_t line_width_ = 0;
};
