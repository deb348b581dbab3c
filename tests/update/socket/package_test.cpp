/*
 * Checks the package wire format: a 16-byte header of four big-endian 32-bit words (sequence,
 * type, reserved, body length), followed by the body. Query and command bodies are plain text.
 * Response bodies are the request sequence, the code and a payload; file bodies are the operation,
 * a name length, the name and the data. Typed packages convert to and from a BasePackage, and
 * parsing rejects bodies too short for their fields or lengths past the body's end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/package/base_package.h"
#include "common/package/command_package.h"
#include "common/package/file_package.h"
#include "common/package/package_type.h"
#include "common/package/query_package.h"
#include "common/package/response_package.h"
#include "log_capture.h"

namespace dongle {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(Bytes a, const std::string& text)
{
    a.insert(a.end(), text.begin(), text.end());
    return a;
}

// The sequence stays 0; only type and body are set.
std::shared_ptr<BasePackage> WithBody(PackageType type, const Bytes& body)
{
    auto base = std::make_shared<BasePackage>();
    base->SetType(static_cast<uint32_t>(type));
    base->SetData(body);
    return base;
}

TEST(PackageTest, NewBasePackageIsEmpty)
{
    BasePackage base;
    EXPECT_EQ(base.GetSequence(), 0u);
    EXPECT_EQ(base.GetType(), 0u);
    EXPECT_EQ(base.GetReserved(), 0u);
    EXPECT_EQ(base.DataSize(), 0u);
    // All four header words are zero and there is no body.
    EXPECT_EQ(base.Serialize(), Bytes(16, 0));
}

TEST(PackageTest, QueryWithSequenceFive)
{
    const std::string text = R"({"field":"macAddr"})";
    ASSERT_EQ(text.size(), 19u);
    QueryPackage query;
    query.SetText(text);
    auto base = query.ToBasePackage();
    base->SetSequence(5);
    // Type bytes 4..7 are 0 for a query; byte 15 is 0x13 = 19, the text length.
    const Bytes expected = Concat({0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13}, text);
    EXPECT_EQ(base->Serialize(), expected);

    const auto parsed = BasePackage::Deserialize(expected);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->GetSequence(), 5u);
    EXPECT_EQ(parsed->GetType(), static_cast<uint32_t>(PackageType::Query));
    const auto typed = QueryPackage::FromBasePackage(parsed);
    EXPECT_EQ(typed->GetText(), text);
    // A typed package gets its own carrier: the received sequence is not copied.
    EXPECT_EQ(typed->ToBasePackage()->GetSequence(), 0u);
    EXPECT_NE(typed->ToBasePackage(), parsed);
}

TEST(PackageTest, EmptyCommandIsSixteenBytes)
{
    CommandPackage command;
    // Type word 3 is a command; an empty body gives length 0.
    const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(command.ToBasePackage()->Serialize(), expected);
    EXPECT_EQ(CommandPackage::FromBasePackage(WithBody(PackageType::Command, {}))->GetText(), "");
}

TEST(PackageTest, CommandCarriesText)
{
    CommandPackage command;
    command.SetText("echo 'start update'");
    const auto bytes = command.ToBasePackage()->Serialize();
    ASSERT_EQ(bytes.size(), 16u + 19u);
    // "echo 'start update'" is 19 bytes, so the length word ends in 19.
    EXPECT_EQ(bytes[15], 19);
    EXPECT_EQ(CommandPackage::FromBasePackage(BasePackage::Deserialize(bytes))->GetText(), "echo 'start update'");
}

TEST(PackageTest, ResponseBody)
{
    ResponsePackage response;
    response.SetRequestSequence(7);
    response.SetCode(2004);
    const auto base = response.ToBasePackage();
    EXPECT_EQ(base->GetType(), static_cast<uint32_t>(PackageType::Response));
    // Request sequence 7, then code 2004 = 0x07D4, both big-endian.
    EXPECT_EQ(base->GetData(), (Bytes{0, 0, 0, 7, 0, 0, 0x07, 0xD4}));

    response.SetPayload(std::string("busy"));
    EXPECT_EQ(response.ToBasePackage()->GetData(), Concat({0, 0, 0, 7, 0, 0, 0x07, 0xD4}, "busy"));
    EXPECT_EQ(response.GetPayloadText(), "busy");
}

TEST(PackageTest, ResponseParsing)
{
    struct Case {
        Bytes body;
        bool parses;
        uint32_t request_sequence;
        int32_t code;
        std::string payload;
    };
    // Eight bytes is the minimum, and seven fail. All-0xFF reads as sequence 0xFFFFFFFF and, as a
    // signed code, -1. 0x0898 is 2200; everything after byte 8 is payload.
    const Case cases[] = {
        {{0, 0, 0, 7, 0, 0, 0x07, 0xD4}, true, 7, 2004, ""},
        {{0, 0, 0, 7, 0, 0, 0x07}, false, 0, 0, ""},
        {{}, false, 0, 0, ""},
        {Concat({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "x"), true, 0xFFFFFFFFu, -1, "x"},
        {{0, 0, 0, 1, 0, 0, 0x08, 0x98, 0, 0, 0x03, 0xE8}, true, 1, 2200, std::string("\0\0\x03\xE8", 4)},
    };
    for (const auto& c : cases) {
        const auto parsed = ResponsePackage::FromBasePackage(WithBody(PackageType::Response, c.body));
        ASSERT_EQ(parsed != nullptr, c.parses) << c.body.size();
        if (parsed) {
            EXPECT_EQ(parsed->GetRequestSequence(), c.request_sequence);
            EXPECT_EQ(parsed->GetCode(), c.code);
            EXPECT_EQ(parsed->GetPayloadText(), c.payload);
        }
    }
    // A null carrier gives a null response rather than a crash.
    EXPECT_EQ(ResponsePackage::FromBasePackage(nullptr), nullptr);
}

TEST(PackageTest, FileBody)
{
    const std::string name = "/data/wifi/wpa_supplicant.conf";
    ASSERT_EQ(name.size(), 30u);
    FilePackage file;
    file.SetOperation(FileOperation::Content);
    file.SetName(name);
    file.SetData({'a', 'b', 'c'});
    const auto body = file.ToBasePackage()->GetData();
    // Operation 1 (Content), name length 0x1E = 30, the name, then the data: 8 + 30 + 3 = 41
    // bytes.
    const Bytes expected = Concat(Concat({0, 0, 0, 1, 0, 0, 0, 0x1E}, name), "abc");
    ASSERT_EQ(body.size(), 41u);
    EXPECT_EQ(body, expected);
    EXPECT_EQ(file.ToBasePackage()->GetType(), static_cast<uint32_t>(PackageType::File));

    const auto parsed = FilePackage::FromBasePackage(WithBody(PackageType::File, expected));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->GetOperation(), 1u);
    EXPECT_EQ(parsed->GetName(), name);
    EXPECT_EQ(parsed->GetData(), (Bytes{'a', 'b', 'c'}));
}

TEST(PackageTest, FileParsing)
{
    struct Case {
        Bytes body;
        bool parses;
        std::string name;
        std::string data;
    };
    // The name length must fit in what follows the 8-byte prefix: 3 with only 2 bytes fails, 1
    // leaves "bc" as data. 8 + 0xFFFFFFF9 is 2^32 + 1, which in 32-bit arithmetic would be 1,
    // below the 9-byte body.
    const Case cases[] = {
        {{0, 0, 0, 2, 0, 0, 0, 0}, true, "", ""},
        {{0, 0, 0, 2, 0, 0, 0}, false, "", ""},
        {{0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b'}, false, "", ""},
        {{0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}, true, "abc", ""},
        {{0, 0, 0, 0, 0, 0, 0, 1, 'a', 'b', 'c'}, true, "a", "bc"},
        // A length near 2^32 must not wrap around.
        {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false, "", ""},
        {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF9, 'a'}, false, "", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = FilePackage::FromBasePackage(WithBody(PackageType::File, c.body));
        ASSERT_EQ(parsed != nullptr, c.parses) << c.body.size();
        if (parsed) {
            EXPECT_EQ(parsed->GetName(), c.name);
            EXPECT_EQ(std::string(parsed->GetData().begin(), parsed->GetData().end()), c.data);
        }
    }
}

TEST(PackageTest, DeserializeDoesNotTrustTheLengthWord)
{
    // The length word says 100, but only 4 body bytes follow; the body is taken from the bytes
    // actually present.
    Bytes bytes = {0, 0, 0, 9, 0, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 100, 1, 2, 3, 4};
    const auto parsed = BasePackage::Deserialize(bytes);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->GetSequence(), 9u);
    EXPECT_EQ(parsed->GetType(), 1u);
    EXPECT_EQ(parsed->GetReserved(), 0xAABBCCDDu);
    EXPECT_EQ(parsed->GetData(), (Bytes{1, 2, 3, 4}));
    // Reserved and unknown types are carried through unchanged.
    bytes[7] = 77;
    const auto again = BasePackage::Deserialize(bytes)->Serialize();
    EXPECT_EQ(again[7], 77);
    EXPECT_EQ(again[8], 0xAA);
    EXPECT_EQ(again[15], 4);

    // Anything shorter than the 16-byte header yields null; exactly 16 bytes is a package with no
    // body.
    EXPECT_EQ(BasePackage::Deserialize(Bytes(15, 0)), nullptr);
    EXPECT_EQ(BasePackage::Deserialize({}), nullptr);
    EXPECT_EQ(BasePackage::Deserialize(Bytes(16, 0))->DataSize(), 0u);
}

TEST(PackageTest, DeserializeHeader)
{
    // Sequence 0x00000102 and length 0x00010000, read big-endian.
    const auto header = BasePackage::DeserializeHeader({0, 0, 1, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 1, 0, 0});
    EXPECT_EQ(header.sequence, 0x102u);
    EXPECT_EQ(header.type, 3u);
    EXPECT_EQ(header.reserved, 4u);
    EXPECT_EQ(header.length, 0x10000u);

    farrow_test::LogCapture log;
    // Fifteen bytes are too few for a header: all fields come back as zero and a failure is
    // logged.
    const auto zeros = BasePackage::DeserializeHeader(Bytes(15, 0xFF));
    EXPECT_EQ(zeros.sequence, 0u);
    EXPECT_EQ(zeros.type, 0u);
    EXPECT_EQ(zeros.reserved, 0u);
    EXPECT_EQ(zeros.length, 0u);
    EXPECT_TRUE(log.Contains("DeserializeHeader fail")) << log.Text();

    PackageHeader given;
    given.sequence = 3;
    given.type = 2;
    given.reserved = 1;
    given.length = 99;
    // A package built from a header takes its sequence, type and reserved word, but not a body of
    // the announced 99 bytes.
    BasePackage from_header(given);
    EXPECT_EQ(from_header.GetSequence(), 3u);
    EXPECT_EQ(from_header.GetType(), 2u);
    EXPECT_EQ(from_header.GetReserved(), 1u);
    EXPECT_EQ(from_header.DataSize(), 0u);
}

TEST(PackageTest, ToBasePackageReplacesTheBodyOnlyWhenItChanged)
{
    QueryPackage query;
    query.SetText("a");
    const auto base = query.ToBasePackage();
    // With the text unchanged, the same carrier comes back and its body storage is not replaced.
    const uint8_t* stored = base->Data().data();
    EXPECT_EQ(query.ToBasePackage(), base);
    EXPECT_EQ(base->Data().data(), stored);  // untouched the second time

    query.SetText("bb");
    EXPECT_EQ(query.ToBasePackage(), base);
    EXPECT_EQ(base->GetData(), (Bytes{'b', 'b'}));

    // UpdateData reports whether the body actually changed.
    EXPECT_FALSE(base->UpdateData({'b', 'b'}));
    EXPECT_TRUE(base->UpdateData({'b'}));
}

TEST(PackageTest, EveryBuiltPackageSendsReservedZero)
{
    QueryPackage query;
    CommandPackage command;
    ResponsePackage response;
    FilePackage file;
    for (const auto& base :
         {query.ToBasePackage(), command.ToBasePackage(), response.ToBasePackage(), file.ToBasePackage()}) {
        const auto bytes = base->Serialize();
        // Bytes 8..11 hold the reserved word.
        EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 12), Bytes(4, 0));
    }
}

}  // namespace
}  // namespace dongle
