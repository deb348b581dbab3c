/*
 * Checks dongle::Error against a full table of codes and messages, codes without an entry
 * included, then its named codes, explicit messages, and copy and move behaviour. An Error built
 * from a code alone gets the table's message, and a message or cause passed in replaces it or is
 * kept beside it. A moved-from Error is expected to read as code 0, not an error, with an empty
 * cause.
 */
#include <gtest/gtest.h>

#include <utility>

#include "farrow/error.h"

namespace dongle {
namespace {

// One row: a code and the exact text GetMessage must give for it.
struct CodeCase {
    int32_t code;
    const char* message;
};

// The whole table, so a typo in any text shows up here.
const CodeCase kCodeTable[] = {
    {0, "Success"},
    {1002, "hid file error"},
    {1004, "unknown error"},
    {1007, "already update"},
    {1101, "hit pair, send start update error"},
    {1102, "hid write pair info fail"},
    {1103, "hid runcmd:sync fail"},
    {1104, "hid pair, runcmd:stop update: fail"},
    {2000, "socket not connect"},
    {2001, "package send fail"},
    {2002, "package send timeout"},
    {2003, "receive error package"},
    {2004, "package receive timeout"},
    {2005, "parse package fail"},
    {2006, "socket broken"},
    {2007, "socket not open"},
    {2008, "response package is empty"},
    {2009, "connet timeout"},
    {2100, "identity verify fail"},
    {2200, "remote busy, please wait and retry"},
    {2201, "remote busy, please next package wait"},
    {2202, "remote busy too long"},
    {2203, "wait cancelled"},
    {3000, "unzip fail"},
    {3001, "open file fail"},
    {3002, "open Script file fail"},
    {3003, "local file verify fail"},
    {3004, "json error"},
    {3005, "file name is empty"},
    {3006, "already updating"},
    {3007, "send fail, dongle not fount"},
    {3008, "Communication failure, seesion not found"},
    {3009, "jni nullptr"},
    {3010, "no support function"},
    {3100, "run command fail"},
    {3101, "remote file verify fail"},
    {3102, "remote file open fail"},
    {3103, "remote file write fail"},
    {3104, "remote parse pacakge fail"},
    {3105, "query request not support"},
    {3106, "same file"},
    {3200, ""},
    // Outside the table.
    {4242, "Unexpected error"},
    {-1, "Unexpected error"},
    {1, "Unexpected error"},
    {1003, "Unexpected error"},
    {3201, "Unexpected error"},
};

TEST(ErrorTest, CodeTableMessages)
{
    // Each row is checked three ways: the code is kept as given, the message is looked up, and
    // IsError is true for every code but 0, unknown codes included.
    for (const auto& c : kCodeTable) {
        const Error error(c.code);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(error.GetMessage(), c.message) << "code " << c.code;
        EXPECT_EQ(error.IsError(), c.code != 0) << "code " << c.code;
    }
}

TEST(ErrorTest, NamedCodesMatchTheirNumbers)
{
    // The named code maps to 2009 and gives that row's text exactly as spelled in the table.
    EXPECT_EQ(Error(ErrorCode::ConnectTimeout).GetCode(), 2009);
    EXPECT_EQ(Error(ErrorCode::ConnectTimeout).GetMessage(), "connet timeout");
    EXPECT_EQ(Error(ErrorCode::SessionNotFound).GetCode(), 3008);
    // Progress yields an empty message, not the text that unknown codes get.
    EXPECT_EQ(Error(ErrorCode::Progress).GetMessage(), "");
    EXPECT_EQ(Error(ErrorCode::SameFile).GetCode(), 3106);
}

TEST(ErrorTest, DefaultAndExplicitMessage)
{
    // A default Error is success: code 0 with the table's text for 0.
    const Error ok;
    EXPECT_FALSE(ok.IsError());
    EXPECT_EQ(ok.GetCode(), 0);
    EXPECT_EQ(ok.GetMessage(), "Success");

    // An explicit message replaces the table text but leaves the code, and so IsError, as for
    // 3008.
    const Error custom(3008, "id [x] no exist");
    EXPECT_TRUE(custom.IsError());
    EXPECT_EQ(custom.GetMessage(), "id [x] no exist");
    EXPECT_EQ(Error(ErrorCode::UnzipFail, "unzip file [a] to [b] fail").GetMessage(), "unzip file [a] to [b] fail");
}

TEST(ErrorTest, CopyKeepsBothAndMoveLeavesSourceSuccessful)
{
    Error source(2004);
    // Copying leaves the source unchanged.
    const Error copy = source;
    EXPECT_EQ(copy.GetCode(), 2004);
    EXPECT_EQ(copy.GetMessage(), "package receive timeout");
    EXPECT_EQ(source.GetCode(), 2004);

    // The move carries code and message over and resets the source to code 0, so a moved-from
    // Error reads as success.
    const Error moved = std::move(source);
    EXPECT_EQ(moved.GetCode(), 2004);
    EXPECT_EQ(moved.GetMessage(), "package receive timeout");
    EXPECT_EQ(source.GetCode(), 0);  // NOLINT(bugprone-use-after-move): the state is specified
    EXPECT_FALSE(source.IsError());

    Error target(1002);
    Error other(3106);
    // Move assignment replaces target's 1002 and resets other in the same way.
    target = std::move(other);
    EXPECT_EQ(target.GetCode(), 3106);
    EXPECT_EQ(other.GetCode(), 0);  // NOLINT(bugprone-use-after-move)
}

// The cause goes with the error wherever it is copied or moved, and never stays behind
// in a moved-from one, which reads as success.
TEST(ErrorTest, CauseTravelsWithTheError)
{
    // The third argument is the cause and the second stays the message; errors built without a
    // cause report an empty one.
    Error failed(ErrorCode::UnknownError, "hid run cmd [sync] fail", "timed out: no result within 5000 ms");
    EXPECT_EQ(failed.GetMessage(), "hid run cmd [sync] fail");
    EXPECT_EQ(failed.GetCause(), "timed out: no result within 5000 ms");
    EXPECT_EQ(Error(2009).GetCause(), "");
    EXPECT_EQ(Error(3008, "id [x] no exist").GetCause(), "");

    const Error copy = failed;
    EXPECT_EQ(copy.GetCause(), failed.GetCause());
    Error moved = std::move(failed);
    EXPECT_EQ(moved.GetCause(), "timed out: no result within 5000 ms");
    // The cause leaves with the move instead of being copied, so failed is left with none.
    EXPECT_EQ(failed.GetCause(), "");  // NOLINT(bugprone-use-after-move): the state is specified
    Error target(1002);
    target = std::move(moved);
    EXPECT_EQ(target.GetCause(), "timed out: no result within 5000 ms");
    EXPECT_EQ(moved.GetCause(), "");  // NOLINT(bugprone-use-after-move)

    // SetCause changes only the cause; the message set at construction stays.
    target.SetCause("device gone");
    EXPECT_EQ(target.GetCause(), "device gone");
    EXPECT_EQ(target.GetMessage(), "hid run cmd [sync] fail");
}

}  // namespace
}  // namespace dongle
