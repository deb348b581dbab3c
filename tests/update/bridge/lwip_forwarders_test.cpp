/*
 * Runs the probe executable once per library case, naming the library through MARLIX_CORVNET_HID,
 * and compares the lines it prints with the case's expected list. Lines splits the output and pins
 * the one line whose number varies.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

struct Case {
    const char* name;
    std::string library;  // MARLIX_CORVNET_HID
    std::vector<std::string> env;
    std::vector<std::string> expected;  // lines the probe prints, in order
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A trailing newline ends the loop without an empty last line; output without one still keeps
    // its final line.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // The line number in the library-missing message is not ours to pin.
        const std::string tag = "Lwip_create_tls_config:";
        if (line.rfind(tag, 0) == 0) {
            // For example "Lwip_create_tls_config:57 error" becomes "Lwip_create_tls_config:N
            // error".
            line = tag + "N" + line.substr(line.find(' '));
        }
        lines.push_back(line);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Lets gtest show a case by its name alone in test names and failure messages.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class LwipForwarders : public ::testing::TestWithParam<Case> {};

TEST_P(LwipForwarders, AnswerAsTheLibraryAllows)
{
    const Case& c = GetParam();
    std::vector<std::string> env = c.env;
    env.push_back("MARLIX_CORVNET_HID=" + c.library);
    // exit_code is -1 when the probe did not start or did not exit normally, so a crash fails the
    // assertion, which then prints its standard error.
    const auto r = testsupport::RunProcess({LWIP_PROBE}, std::string(), env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // htons=13330 in the library cases is 0x1234 with its two bytes swapped, 0x3412.
    EXPECT_EQ(Lines(r.out), c.expected) << r.out;
}

// htons is answered by the library only; without it the forwarder gives 0.
INSTANTIATE_TEST_SUITE_P(
    Libraries, LwipForwarders,
    ::testing::Values(
        Case{"Missing",
             "/nonexistent/libcorvnet_hid.so",
             {},
             {"valid=2", "init=2", "logdev=null", "Lwip_create_tls_config:N error", "config=null", "htons=0"}},
        Case{"EntryMissing", STANDIN_PARTIAL, {}, {"valid=3", "init=3", "logdev=null", "config=null", "htons=13330"}},
        Case{"Present", STANDIN_FULL, {}, {"valid=0", "init=0", "logdev=null", "config=null", "htons=13330"}},
        Case{"PresentButInvalid",
             STANDIN_FULL,
             {"CORVNET_STANDIN_VALID=7"},
             {"valid=7", "init=0", "logdev=null", "config=null", "htons=13330"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
