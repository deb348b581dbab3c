/*
 * Captures stderr through gtest, flushing the library's log at start and end so buffered lines
 * fall inside; Text ends the capture once.
 */
#include "log_capture.h"

#include <gtest/gtest.h>

#include "fennic/fennic.h"

namespace farrow_test {

LogCapture::LogCapture()
{
    fennic::v3::Flush();
    testing::internal::CaptureStderr();
}

LogCapture::~LogCapture()
{
    Text();
}

const std::string& LogCapture::Text()
{
    if (capturing_) {
        fennic::v3::Flush();
        text_ = testing::internal::GetCapturedStderr();
        capturing_ = false;
    }
    return text_;
}

}  // namespace farrow_test
