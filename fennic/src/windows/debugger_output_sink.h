// Debugger-output sink: each formatted line goes to OutputDebugStringA.
#pragma once

#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace fennic {

class DebuggerOutputSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
};

}  // namespace fennic
