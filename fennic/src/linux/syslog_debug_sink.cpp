/*
 * Sends each formatted line to syslog at debug priority.
 */
#include "syslog_debug_sink.h"

#include <syslog.h>

namespace fennic {

void SyslogDebugSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // The buffer has no NUL; n bounds what %.*s prints, and passing the text as an argument keeps
    // any % in it literal.
    std::size_t n = formatted.size();
    // syslog ends records itself.
    while (n > 0 && (formatted[n - 1] == '\n' || formatted[n - 1] == '\r'))
        --n;
    ::syslog(LOG_USER | LOG_DEBUG, "%.*s", static_cast<int>(n), formatted.data());
}

void SyslogDebugSink::flush_() {}

}  // namespace fennic
