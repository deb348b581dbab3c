/*
 * Tests DataConversion's encrypto and decrypto against the openssl command and against
 * PayloadCipher. Unlike PayloadCipher, encrypto pads to the next 16-byte block without first
 * adding a zero byte, which the length checks here pin down, and decrypto ends its input at a
 * space. The cases cover empty text, exact block sizes, multibyte UTF-8 and input larger than 4
 * KiB.
 */
#include <gtest/gtest.h>

#include "cpp/tools/data_conversion.h"
#include "run_process.h"
#include "tarn_bus/aes_codec.h"
#include "tarn_bus/payload_cipher.h"

namespace {

std::string OpensslEncrypt(const std::string& padded)
{
    const auto r =
        testsupport::RunProcess({"openssl", "enc", "-aes-128-cbc", "-K", testsupport::ToHex("lumenhollowcrest"), "-iv",
                                 "00000000000000000000000000000000", "-nopad", "-base64", "-A"},
                                padded);
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

}  // namespace

TEST(DataConversion, EmptyInAndOut)
{
    DataConversion dc;
    EXPECT_EQ(dc.encrypto(""), "");
    EXPECT_EQ(dc.decrypto(""), "");
}

TEST(DataConversion, NoTerminatingZeroIsAdded)
{
    DataConversion dc;
    const QString sixteen = QStringLiteral("0123456789abcdef");
    const QString out16 = dc.encrypto(sixteen);
    // 16 bytes stay one block: 16 encrypted bytes give 24 Base64 characters ending in ==.
    EXPECT_EQ(out16.size(), 24);
    EXPECT_TRUE(out16.endsWith(QLatin1String("==")));
    EXPECT_EQ(out16.toStdString(), OpensslEncrypt(sixteen.toStdString()));
    // One more character needs a second block: 32 bytes give (32 + 2) / 3 * 4 = 44 characters.
    EXPECT_EQ(dc.encrypto(sixteen + QLatin1Char('g')).size(), 44);
}

TEST(DataConversion, RoundTripsIncludingChineseAndLargeInput)
{
    DataConversion dc;
    QString big;
    for (int i = 0; i < 400; ++i) {
        big += QStringLiteral("第%1行 payload; ").arg(i);  // well past 2048 bytes
    }
    ASSERT_GT(big.toUtf8().size(), 4096);
    const QString texts[] = {QStringLiteral("a"), QStringLiteral("中文：抓取日志"),
                             QStringLiteral("quotes \" ' and\nline breaks"), big};
    for (const QString& t : texts) {
        EXPECT_EQ(dc.decrypto(dc.encrypto(t)), t);
    }
}

TEST(DataConversion, AgreesWithPayloadCipherBothWays)
{
    DataConversion dc;
    Mq::PayloadCipher cipher;
    const std::string texts[] = {"ps -T", "0123456789abcdef", "设备状态"};
    for (const std::string& t : texts) {
        // Ciphertext from either implementation must decrypt to the same text on the other.
        EXPECT_EQ(dc.decrypto(QString::fromStdString(cipher.Encrypt(t))).toStdString(), t);
        EXPECT_EQ(cipher.Decrypt(dc.encrypto(QString::fromStdString(t)).toStdString()), t);
    }
}

TEST(DataConversion, DecryptStopsAtSpace)
{
    DataConversion dc;
    // 48 bytes: three blocks, 64 Base64 characters without '='.
    const QString text = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
    const QString first = dc.encrypto(text);
    ASSERT_FALSE(first.contains(QLatin1Char('=')));
    const QString second = dc.encrypto(QStringLiteral("second"));
    // Everything after the space is ignored, so the appended second ciphertext does not change the
    // result.
    EXPECT_EQ(dc.decrypto(first + QLatin1Char(' ') + second), text);
    // The first 32 characters decode to 24 bytes; the test expects only the whole first block
    // back, text.left(16).
    EXPECT_EQ(dc.decrypto(first.left(32) + QLatin1Char(' ') + first.mid(32)), text.left(16));
}
