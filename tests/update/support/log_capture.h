// Collects what the library logs (console sink on stderr) while it is alive.
#pragma once

#include <cstdio>
#include <string>

namespace farrow_test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Ends the capture and returns the lines; later calls return the same text.
    const std::string& Text();
    // Looks at what was logged so far; the capture goes on, so a caller may poll.
    bool Contains(const std::string& text);

private:
    std::string SoFar();

    bool capturing_ = true;
    int saved_stderr_ = -1;
    std::FILE* file_ = nullptr;
    std::string text_;
};

}  // namespace farrow_test
