// How one file of a capture goes into a shared archive: whole, redacted in
// its own encoding, or left out, and the second reading that produces the
// archive's bytes agreeing with the first.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>

#include <atomic>
#include <map>
#include <string>

#include "cpp/logget/mask_tokens.h"
#include "cpp/logget/shared_file_reader.h"

namespace {

using Verdict = SharedFileReader::Verdict;
using Outcome = SharedFileReader::Outcome;

// The file as shared: the survey, then a second reader producing it in
// pieces of `piece` bytes.
struct Shared {
    Outcome survey;
    QByteArray bytes;
    QString error;
};

Shared Share(const QByteArray& content, MaskTokens* tokens = nullptr, qint64 piece = 7000)
{
    Shared shared;
    QBuffer first;
    first.setData(content);
    first.open(QIODevice::ReadOnly);
    SharedFileReader survey(&first, tokens, nullptr);
    if (!survey.Survey(&shared.survey)) {
        shared.error = survey.Error();
        return shared;
    }
    if (shared.survey.verdict == Verdict::kLeftOut) {
        return shared;
    }
    if (tokens != nullptr) {
        tokens->Freeze();
    }
    QBuffer second;
    second.setData(content);
    second.open(QIODevice::ReadOnly);
    SharedFileReader reader(&second, tokens, nullptr);
    reader.Expect(shared.survey);
    QByteArray chunk(static_cast<int>(piece), '\0');
    while (true) {
        const qint64 n = reader.Read(chunk.data(), piece);
        if (n < 0) {
            shared.error = reader.Error();
            break;
        }
        if (n == 0) {
            break;
        }
        shared.bytes.append(chunk.constData(), static_cast<int>(n));
    }
    return shared;
}

QByteArray Utf16(const QString& text, bool little_endian, bool bom)
{
    QByteArray out;
    const auto put = [&out, little_endian](char16_t u) {
        out += static_cast<char>(little_endian ? (u & 0xFF) : (u >> 8));
        out += static_cast<char>(little_endian ? (u >> 8) : (u & 0xFF));
    };
    if (bom) {
        put(0xFEFF);
    }
    for (const QChar c : text) {
        put(c.unicode());
    }
    return out;
}

QByteArray Bytes(const char* s, int n)
{
    return QByteArray(s, n);
}

struct FileCase {
    const char* name;
    QByteArray content;
    Verdict verdict;
    QByteArray shared;  // as it goes into the archive, when it does
    std::map<std::string, int> counts;
};

const QString kUtf16Log = QStringLiteral("[Castor] 会议室 start\r\nconnect passphrase=\"秘密 one\" ok\r\n");
const QString kUtf16Shared = QStringLiteral("[Castor] 会议室 start\r\nconnect passphrase=\"<removed>\" ok\r\n");
// Looks like text to nothing: control bytes all over it.
const QByteArray kBinaryHead = Bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x01\x02\x03\x04\x05\x06\x07\x08", 24);

std::vector<FileCase> Cases()
{
    return {
        {"PlainTextWithoutSecrets", "a log line\nanother\n", Verdict::kWhole, "a log line\nanother\n", {}},
        {"EmptyFile", "", Verdict::kWhole, "", {}},
        {"TextWithASecret", "x\npsk=\"p 1\"\n", Verdict::kRedacted, "x\npsk=\"<removed>\"\n", {{"psk", 1}}},
        // One NUL byte near the start used to make a log binary, kept whole.
        {"OneNulByteInALog",
         "boot\n" + Bytes("\0", 1) + "x\npassword=nul-1\n",
         Verdict::kRedacted,
         "boot\n" + Bytes("\0", 1) + "x\npassword=<removed>\n",
         {{"password", 1}}},
        // A log cut by power loss: a run of NUL bytes, then more text.
        {"NulRunFromAPowerCut",
         "before psk=cut-1\n" + QByteArray(300, '\0') + "after\n",
         Verdict::kRedacted,
         "before psk=<removed>\n" + QByteArray(300, '\0') + "after\n",
         {{"psk", 1}}},
        {"Utf16LittleEndianWithBom",
         Utf16(kUtf16Log, true, true),
         Verdict::kRedacted,
         Utf16(kUtf16Shared, true, true),
         {{"passphrase", 1}}},
        {"Utf16LittleEndianWithoutBom",
         Utf16(kUtf16Log, true, false),
         Verdict::kRedacted,
         Utf16(kUtf16Shared, true, false),
         {{"passphrase", 1}}},
        {"Utf16BigEndianWithBom",
         Utf16(kUtf16Log, false, true),
         Verdict::kRedacted,
         Utf16(kUtf16Shared, false, true),
         {{"passphrase", 1}}},
        {"Utf16WithoutSecrets",
         Utf16(QStringLiteral("plain\r\n"), true, true),
         Verdict::kWhole,
         Utf16(QStringLiteral("plain\r\n"), true, true),
         {}},
        {"Utf32", Bytes("\xff\xfe\0\0p\0\0\0", 8), Verdict::kLeftOut, "", {}},
        // UTF-16 text inside a byte log, and a key cut by a NUL byte: the
        // settings cannot be removed with confidence.
        {"Utf16InsideAByteLog",
         QByteArray("a byte log, long enough to be told from UTF-16 by its first bytes\n").repeated(4)
             + Utf16(QStringLiteral("psk=hidden-1\n"), true, false) + "end\n",
         Verdict::kLeftOut,
         "",
         {}},
        {"KeyCutByANul", "line\nps" + Bytes("\0", 1) + "k=hidden-2\n", Verdict::kLeftOut, "", {}},
        {"BinaryWithASecret", kBinaryHead + "\npsk=in-binary\n" + kBinaryHead, Verdict::kLeftOut, "", {}},
        {"BinaryWithoutSecrets",
         kBinaryHead + "\nnothing\n" + kBinaryHead,
         Verdict::kWhole,
         kBinaryHead + "\nnothing\n" + kBinaryHead,
         {}},
        // NUL bytes alone do not make data binary: a preallocated log is text.
        {"MostlyNulBytesAroundASecret",
         QByteArray(4000, '\0') + "\npsk=in-zeros\n",
         Verdict::kRedacted,
         QByteArray(4000, '\0') + "\npsk=<removed>\n",
         {{"psk", 1}}},
    };
}

TEST(SharedFile, WholeRedactedOrLeftOut)
{
    for (const FileCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Shared shared = Share(c.content);
        ASSERT_EQ(shared.error, QString());
        EXPECT_EQ(shared.survey.verdict, c.verdict) << shared.survey.why.toStdString();
        if (c.verdict == Verdict::kLeftOut) {
            EXPECT_FALSE(shared.survey.why.isEmpty());
            continue;
        }
        EXPECT_EQ(shared.bytes.toHex().toStdString(), c.shared.toHex().toStdString());
        EXPECT_EQ(shared.survey.size, c.shared.size());
        EXPECT_EQ(shared.survey.counts, c.counts);
    }
}

// A value at the 1 MiB mark of a long line goes whole, wherever its key ends.
TEST(SharedFile, LongLinesAreReadWhole)
{
    const qint64 mark = qint64(1) << 20;
    for (qint64 key_end = mark - 4; key_end <= mark + 3; ++key_end) {
        SCOPED_TRACE(key_end);
        const QByteArray head(static_cast<int>(key_end - 10), 'a');
        const QByteArray line = head + " password=long-line-secret-value and the rest\n";
        ASSERT_EQ(line.indexOf("password=") + 9, key_end);
        const Shared shared = Share("short\n" + line + "tail psk=t\n", nullptr, 65536);
        ASSERT_EQ(shared.error, QString());
        EXPECT_EQ(shared.survey.verdict, Verdict::kRedacted);
        EXPECT_EQ(shared.bytes, "short\n" + head + " password=<removed>\ntail psk=<removed>\n");
        EXPECT_FALSE(shared.bytes.contains("secret-value"));
        EXPECT_FALSE(shared.bytes.contains("the rest"));
    }
}

TEST(SharedFile, ALineOverTheCeilingLeavesTheFileOut)
{
    QByteArray content = "first\n";
    content += QByteArray(static_cast<int>(SharedFileReader::kMaxLine) + 10, 'x');
    content += " psk=far-away\n";
    const Shared shared = Share(content);
    ASSERT_EQ(shared.error, QString());
    EXPECT_EQ(shared.survey.verdict, Verdict::kLeftOut);
    EXPECT_TRUE(shared.survey.why.contains("longer than")) << shared.survey.why.toStdString();
}

// Masking: text gets tokens in its own encoding; binary data cannot be masked.
TEST(SharedFile, MaskingTextAndBinary)
{
    {
        MaskTokens tokens;
        const Shared shared = Share(Utf16(QStringLiteral("ssid=会议室\r\nip=10.1.2.3\r\n"), true, true), &tokens);
        ASSERT_EQ(shared.error, QString());
        EXPECT_EQ(shared.survey.verdict, Verdict::kRedacted);
        EXPECT_EQ(shared.bytes, Utf16(QStringLiteral("ssid=<ssid-1>\r\nip=<ipv4-1>\r\n"), true, true));
        EXPECT_EQ(shared.survey.masked, (std::map<std::string, int>{{"ipv4", 1}, {"ssid", 1}}));
        EXPECT_TRUE(QByteArray::fromStdString(tokens.ToJson()).contains("会议室"));
    }
    {
        MaskTokens tokens;
        const Shared shared = Share(kBinaryHead + "\nnothing\n", &tokens);
        EXPECT_EQ(shared.survey.verdict, Verdict::kLeftOut);
    }
    {
        MaskTokens tokens;
        const Shared shared = Share("no names here\n", &tokens);
        EXPECT_EQ(shared.survey.verdict, Verdict::kWhole);
        EXPECT_EQ(shared.bytes, "no names here\n");
    }
}

// The archive is written from a second reading; a file that reads
// differently then (changed in between) fails rather than pass unchecked.
TEST(SharedFile, ASecondReadingThatDiffersFails)
{
    const struct {
        const char* name;
        QByteArray first;
        QByteArray second;
    } cases[] = {
        {"a secret appeared", "a=1\nb=2\n", "a=1\npsk=9\n"},
        {"it grew", "a=1\n", "a=1\nb=2\n"},
        {"a secret went", "psk=1\n", "abc=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer first;
        first.setData(c.first);
        first.open(QIODevice::ReadOnly);
        SharedFileReader survey(&first, nullptr, nullptr);
        Outcome outcome;
        ASSERT_TRUE(survey.Survey(&outcome));
        QBuffer second;
        second.setData(c.second);
        second.open(QIODevice::ReadOnly);
        SharedFileReader reader(&second, nullptr, nullptr);
        reader.Expect(outcome);
        char buffer[4096];
        qint64 n = 0;
        while ((n = reader.Read(buffer, sizeof(buffer))) > 0) {
        }
        EXPECT_EQ(n, -1);
        EXPECT_TRUE(reader.Error().contains("changed")) << reader.Error().toStdString();
    }
}

TEST(SharedFile, CancelledStopsReading)
{
    std::atomic<bool> cancel{true};
    QBuffer in;
    in.setData("psk=1\n");
    in.open(QIODevice::ReadOnly);
    SharedFileReader reader(&in, nullptr, &cancel);
    Outcome outcome;
    EXPECT_FALSE(reader.Survey(&outcome));
    EXPECT_EQ(reader.Error(), "cancelled");
}

}  // namespace
