/*
 * Redirects stderr into an anonymous temporary file from construction until Text or destruction.
 * It flushes the library's logger and stdio first, so earlier output stays on the console and
 * captured output is complete when read.
 */
#include "log_capture.h"

#include <unistd.h>

#include "fennic/fennic.h"

namespace farrow_test {

LogCapture::LogCapture()
{
    fennic::v3::Flush();
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_stderr_ = dup(STDERR_FILENO);
    if (file_ && saved_stderr_ >= 0) {
        dup2(fileno(file_), STDERR_FILENO);
    }
}

LogCapture::~LogCapture()
{
    // Restores stderr even when the test never asked for the text.
    Text();
}

std::string LogCapture::SoFar()
{
    fennic::v3::Flush();
    std::fflush(stderr);
    std::string text;
    if (!file_) {
        return text;
    }
    // Read through a second descriptor: stderr's offset keeps growing at the end.
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread at explicit offsets reads from the start without moving the shared file offset
        // that stderr's writes advance.
        const ssize_t got = pread(fileno(file_), buffer, sizeof(buffer), offset);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
    return text;
}

bool LogCapture::Contains(const std::string& text)
{
    const std::string& seen = capturing_ ? SoFar() : text_;
    return seen.find(text) != std::string::npos;
}

const std::string& LogCapture::Text()
{
    if (capturing_) {
        text_ = SoFar();
        capturing_ = false;
        if (saved_stderr_ >= 0) {
            dup2(saved_stderr_, STDERR_FILENO);
            close(saved_stderr_);
            saved_stderr_ = -1;
        }
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    return text_;
}

}  // namespace farrow_test
