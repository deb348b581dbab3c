/*
 * Checks marlix-cli --json output by handing it to an external Python checker and then parsing it
 * for the caller, and checks the transfer events of an update. CheckJsonLines sends the captured
 * stdout to the checker's stdin, with the expected exit code and event names as arguments. A
 * failing checker becomes a test failure, but parsing still goes on, so the caller always gets the
 * events back. CheckTransferEvents walks the events in order, keeping the latest event for each
 * file. It then checks those final events and the set of files and sizes.
 */
#include "cli_json_lines.h"

#include <gtest/gtest.h>

#include "files.h"
#include "run_process.h"

namespace testsupport {

std::vector<nlohmann::json> CheckJsonLines(const std::string& out, int exit_code,
                                           const std::vector<std::string>& required_events)
{
    // The checker reads the exit code first, then the names of the events that must be present.
    std::vector<std::string> argv = {"/usr/bin/python3", CHECK_JSON_LINES, std::to_string(exit_code)};
    argv.insert(argv.end(), required_events.begin(), required_events.end());
    const ProcessResult check = RunProcess(argv, out);
    EXPECT_EQ(check.exit_code, 0) << check.Combined() << "--- output:\n" << out;
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(out)) {
        // With allow_exceptions false, a line that is not JSON becomes a discarded value instead
        // of throwing, so the checker's failure above is the report and the caller still gets one
        // entry per line.
        events.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return events;
}

void CheckTransferEvents(const std::vector<nlohmann::json>& events, const std::map<std::string, uint64_t>& sizes)
{
    std::map<std::string, nlohmann::json> last;
    for (const nlohmann::json& e : events) {
        if (e.value("event", "") != "transfer") {
            continue;
        }
        // at throws when a transfer event lacks the key, so a malformed event stops the check
        // instead of passing.
        const std::string file = e.at("file");
        const uint64_t sent = e.at("sent");
        const uint64_t total = e.at("total");
        EXPECT_LE(sent, total) << e;
        const auto before = last.find(file);
        if (before != last.end()) {
            // Each event is compared only with the previous event of the same file, so events of
            // several files may interleave.
            EXPECT_GE(e.at("percent").get<int>(), before->second.at("percent").get<int>()) << e;
            EXPECT_GE(sent, before->second.at("sent").get<uint64_t>()) << e;
        }
        last[file] = e;
    }
    std::map<std::string, uint64_t> seen;
    for (const auto& [file, e] : last) {
        // Only the last event of each file must be complete: 0/10 then 10/10 passes, while 10/10
        // then 5/10 fails both the sent comparison above and this check.
        EXPECT_EQ(e.at("sent"), e.at("total")) << e;
        EXPECT_EQ(e.at("percent"), 100) << e;
        seen[file] = e.at("total");
    }
    // Files that have no transfer event never reach seen, so both a missing expected file and an
    // unexpected sent file fail here.
    EXPECT_EQ(seen, sizes);
}

}  // namespace testsupport
