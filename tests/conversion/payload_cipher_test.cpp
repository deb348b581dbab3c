/*
 * Checks PayloadCipher and the AesCodec Base64 helpers against fixed expectations and the openssl
 * command. Encrypt is expected to append a zero byte, pad with zeros to a 16-byte multiple,
 * encrypt with AES-128-CBC and a zero IV, and return Base64; OpensslBase64 with ZeroPad rebuilds
 * the same bytes independently. The length, round-trip and garbage tests pin the padding rule,
 * lenient decoding, and that decryption returns an empty or partial string instead of failing.
 */
#include <gtest/gtest.h>

#include "run_process.h"
#include "tarn_bus/aes_codec.h"
#include "tarn_bus/payload_cipher.h"

namespace {

// The `openssl enc` command is the independent reference for the cipher.
std::string OpensslBase64(const std::string& padded_plain)
{
    const auto r =
        testsupport::RunProcess({"openssl", "enc", "-aes-128-cbc", "-K", testsupport::ToHex("lumenhollowcrest"), "-iv",
                                 "00000000000000000000000000000000", "-nopad", "-base64", "-A"},
                                padded_plain);
    // A failing openssl run is reported here; its empty output then also fails the comparison.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string out = r.out;
    // Strips the line ending openssl prints after its single-line Base64 output.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string ZeroPad(std::string s)
{
    // Example: 17 bytes grow by 16 - 1 = 15 zeros to 32; a multiple of 16, including 0, is
    // unchanged.
    if (s.size() % 16 != 0) {
        s.resize(s.size() + 16 - s.size() % 16, '\0');
    }
    return s;
}

}  // namespace

TEST(PayloadCipher, EncryptMatchesOpensslWithTerminatingZero)
{
    Mq::PayloadCipher cipher;
    const std::string texts[] = {
        "",
        "ps",
        "exactly15bytes!",
        "exactly16bytes!!",
        R"({"backTopic":"org/tarnbus/cmd_executor_Ab3xZ","cmd":"cat /proc/meminfo"})",
        "中文测试：日志抓取",
    };
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        // The reference appends the zero first: empty text becomes one zero byte padded to 16, and
        // "exactly16bytes!!" becomes 17 bytes padded to 32.
        EXPECT_EQ(cipher.Encrypt(t), OpensslBase64(ZeroPad(t + std::string(1, '\0'))));
    }
}

TEST(PayloadCipher, CipherLengthFollowsTerminatingZero)
{
    Mq::PayloadCipher cipher;
    struct Case {
        size_t plain;
        size_t cipher_bytes;
    } cases[] = {{0, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}};
    for (const Case& c : cases) {
        const std::string b64 = cipher.Encrypt(std::string(c.plain, 'a'));
        EXPECT_EQ(Mq::AesCodec::Base64DecodeLenient(b64).size(), c.cipher_bytes) << c.plain;
        // Padded Base64 length: 16 bytes give 24 characters, 32 give 44, 48 give 64.
        EXPECT_EQ(b64.size(), (c.cipher_bytes + 2) / 3 * 4) << c.plain;
    }
}

TEST(PayloadCipher, RoundTripsTextOfAnyLength)
{
    Mq::PayloadCipher cipher;
    std::string big;
    for (int i = 0; i < 5000; ++i) {
        big += "行" + std::to_string(i) + " \"quoted\"\n";
    }
    for (const std::string& t : {std::string(), std::string("a"), std::string("line1\nline2\r\n\t'\"`$"), big}) {
        EXPECT_EQ(cipher.Decrypt(cipher.Encrypt(t)), t);
    }
}

TEST(PayloadCipher, DecryptOfEmptyOrGarbageNeverFails)
{
    Mq::PayloadCipher cipher;
    EXPECT_EQ(cipher.Decrypt(""), "");
    EXPECT_EQ(cipher.Decrypt("===="), "");
    // Input that decodes to nothing gives the empty string.
    EXPECT_EQ(cipher.Decrypt("!!!"), "");
    // Malformed input gives whatever precedes the first zero byte; it must
    // not crash on a partial block.
    (void)cipher.Decrypt("QUJDREVGR0hJSktMTU5PUFFSUw");
}

TEST(AesCodec, LenientBase64Decoding)
{
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA", "ABCD"},     // two trailing characters give one byte
        {"QUJDREU", "ABCDE"},   // three give two
        {"QUJDR", "ABC"},       // a single one gives nothing
        {"QUJD REVG", "ABC"},   // a space ends the input
        {"QUJD\nREVG", "ABC"},  // so does a line break
        {"QUJD=REVG", "ABC"},   // and the first '='
        {"QU*JD", "A"},
    };
    for (const Case& c : cases) {
        // Decoding stops at the first whitespace or '=' and drops a lone trailing character; the
        // QU*JD case expects it also to stop at a character outside the alphabet.
        EXPECT_EQ(Mq::AesCodec::Base64DecodeLenient(c.in), c.out) << c.in;
    }
}

TEST(AesCodec, Base64EncodingPadsFinalGroup)
{
    EXPECT_EQ(Mq::AesCodec::Base64Encode(""), "");
    EXPECT_EQ(Mq::AesCodec::Base64Encode("A"), "QQ==");
    EXPECT_EQ(Mq::AesCodec::Base64Encode("AB"), "QUI=");
    EXPECT_EQ(Mq::AesCodec::Base64Encode("ABC"), "QUJD");
    // These bytes map to the alphabet's last entries, + and /, which must appear as is.
    EXPECT_EQ(Mq::AesCodec::Base64Encode(std::string("\xfb\xff\xfe", 3)), "+//+");
}
