// Collects what the library logs (console sink on stderr) while it is alive.
#pragma once

#include <string>

namespace farrow_test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // Ends the capture and returns the lines; later calls return the same text.
    const std::string& Text();
    bool Contains(const std::string& text) { return Text().find(text) != std::string::npos; }

private:
    bool capturing_ = true;
    std::string text_;
};

}  // namespace farrow_test
