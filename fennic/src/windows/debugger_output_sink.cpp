/*
 * Writes each formatted line to the debugger output as one string.
 */
#include "debugger_output_sink.h"

#include <windows.h>

namespace fennic {

void DebuggerOutputSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // OutputDebugStringA needs a NUL terminator, which the buffer lacks.
    formatted.push_back('\0');
    OutputDebugStringA(formatted.data());
}

void DebuggerOutputSink::flush_() {}

}  // namespace fennic
