// The log file is written only as a regular file of the log directory: the
// daily file sink opens it by name, appending, so a link there would have our
// lines written wherever it leads, and a pipe would hold the open (and with it
// every logging call) until someone reads.
#pragma once

#include <spdlog/common.h>

namespace fennic {

class LogFileGuard {
public:
    // Checks before and after each open of a log file; a name that is, or has become,
    // anything but a regular file (a missing one is made) throws spdlog_ex naming it, so
    // the open fails and nothing is written.
    static spdlog::file_event_handlers Handlers();
    // Throws unless path is a regular file, or missing when that is allowed.
    static void Check(const spdlog::filename_t& path, bool missing_allowed);
};

}  // namespace fennic
