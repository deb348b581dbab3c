// Per-file progress of an update's transfers, for the commands that run
// updates. At a terminal: one line per file redrawn in place,
//   "  <remote name>: <sent> / <total> bytes (NN%)",
// ended with a line feed once the file is complete. With --json: one
// {"event":"transfer","file","sent","total","percent"} per whole-percent step.
// Otherwise nothing, so piped text output stays as it was. Several dongles at
// once (watch-update) each have their own files: at a terminal the line shows
// the latest report, "  [<label>] <remote name>: ...", and JSON events carry
// "dongle" (the label) and "path" (the dongle's id).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
    // The same for one of several dongles: dongle (its id) keeps the files apart, label
    // names it at a terminal and in JSON.
    void Report(const std::string& dongle, const std::string& label, const std::string& file, uint64_t sent,
                uint64_t total);
    // Ends an open terminal line, so that other text can be printed; later reports start a new one.
    void BreakLine();
    // Ends a terminal line left open by a transfer that did not complete; the transfers are over.
    void Finish();

private:
    struct FileState {
        std::string file;
        uint64_t last_sent = 0;
        int last_percent = -1;
        bool done = true;
    };

    Mode mode_;
    WriteText text_;
    WriteEvent event_;
    // By dongle id ("" for the single dongle of update).
    std::map<std::string, FileState> files_;
    bool line_open_ = false;
    std::string line_owner_;
    size_t line_width_ = 0;
};
