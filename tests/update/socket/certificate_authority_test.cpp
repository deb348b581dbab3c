// The stored certificate authority block and its decoder: round trips through the
// generator in tools/ca_block, and blocks that are cut short or built to mislead.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/constants/vendor_constants.h"
#include "common/network/socket/certificate_authority.h"
#include "test_support.h"

namespace dongle {
namespace {

using farrow_test::FixturePath;
using farrow_test::ReadFile;
using farrow_test::RunProcess;
using farrow_test::TempDir;
using farrow_test::WriteFile;

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Wraps the decoder; it yields nullopt for any block it rejects.
std::optional<Bytes> Decode(const Bytes& block)
{
    return DecodeCertificateBlock(block.data(), block.size());
}

// The block the generator makes of `input` (any bytes).
Bytes Encode(const std::string& input)
{
    // The checks use EXPECT because gtest's ASSERT macros can only be used in functions returning
    // void, and this one returns the block.
    TempDir dir;
    WriteFile(dir / "in", input);
    const auto run = RunProcess({"/usr/bin/python3", CA_BLOCK_TOOL, "--raw", dir / "in", "-o", dir / "block"});
    EXPECT_EQ(run.exit_code, 0) << run.Combined();
    return ToBytes(ReadFile(dir / "block"));
}

uint32_t Be32At(const Bytes& bytes, size_t offset)
{
    // Big-endian read, e.g. bytes 00 00 01 02 give 258. The caller must make sure that offset + 3
    // lies inside bytes.
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8)
           | bytes[offset + 3];
}

void PutBe32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        // i = 0 shifts by 24 and stores the top byte first, matching Be32At.
        bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// Offset of the bit stream: after the two counts and every table entry.
size_t StreamOffset(const Bytes& block)
{
    // The first 8 bytes are two big-endian counts: the table entries at offset 0 and the decoded
    // length at offset 4 (see the check against pem.size()).
    size_t pos = 8;
    for (uint32_t i = 0; i < Be32At(block, 0); ++i) {
        // Each entry is a symbol byte, a bit-length byte and ceil(length / 8) bytes of code bits.
        // For example, length 1 takes 2 + 1 = 3 bytes and length 9 takes 2 + 2 = 4. There is no
        // bounds check, so this is only for blocks the generator made.
        pos += 2 + (block[pos + 1] + 7u) / 8u;
    }
    return pos;
}

TEST(CertificateAuthorityTest, StoredBlockIsTheTestCaAndOpenSslReadsIt)
{
    const Bytes block(std::begin(constants::kPackageServerCaBlock), std::end(constants::kPackageServerCaBlock));
    const auto pem = GetCertificateAuthority();
    // The second header count is the decoded PEM length.
    EXPECT_EQ(pem.size(), Be32At(block, 4));
    EXPECT_EQ(std::string(pem.begin(), pem.end()), ReadFile(FixturePath("test_ca_cert.pem")));

    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    // X509_NAME_oneline truncates to the buffer size, so a longer subject would not match.
    char subject[256] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
    EXPECT_STREQ(subject, "/O=Marlix/CN=Marlix Test Package CA");
    X509_free(cert);
    BIO_free(bio);
}

TEST(CertificateAuthorityTest, CommittedHeaderIsWhatTheGeneratorMakesOfTheFixture)
{
    TempDir dir;
    // The committed header must be byte for byte what the generator writes, so a changed fixture
    // needs a regenerated header.
    const auto run =
        RunProcess({"/usr/bin/python3", CA_BLOCK_TOOL, FixturePath("test_ca_cert.pem"), "--header", dir / "block.h"});
    ASSERT_EQ(run.exit_code, 0) << run.Combined();
    EXPECT_EQ(ReadFile(dir / "block.h"),
              ReadFile(std::string(FARROW_SOURCE_DIR) + "/common/constants/project_ca_block.h"));
}

TEST(CertificateAuthorityTest, GeneratorRefusesAFileWithoutCertificate)
{
    TempDir dir;
    // A PEM private key holds no certificate; the generator must exit with 1 and say so.
    WriteFile(dir / "key.pem", ReadFile(FixturePath("update_verify_key.pem")));
    const auto run = RunProcess({"/usr/bin/python3", CA_BLOCK_TOOL, dir / "key.pem", "-o", dir / "block"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.Combined().find("holds no PEM certificate"), std::string::npos) << run.Combined();
}

TEST(CertificateAuthorityTest, RoundTripThroughTheGenerator)
{
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) {
        all_bytes += static_cast<char>(i);
    }
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"test CA", ReadFile(FixturePath("test_ca_cert.pem"))},
        {"two certificates", ReadFile(FixturePath("test_ca_cert.pem")) + ReadFile(FixturePath("test_ca_cert.pem"))},
        {"empty", ""},
        {"one symbol", std::string(1000, 'A')},
        {"every byte value", all_bytes},
        {"random bytes", farrow_test::PseudoRandomBytes(5000, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes block = Encode(c.input);
        // Nine bytes is the minimum: the two counts plus one stream byte, which even the empty
        // input has (see the zero-symbol case below).
        ASSERT_GE(block.size(), 9u);
        const auto decoded = Decode(block);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, ToBytes(c.input));
    }
}

TEST(CertificateAuthorityTest, EveryTruncationFailsCleanly)
{
    const Bytes block(std::begin(constants::kPackageServerCaBlock), std::end(constants::kPackageServerCaBlock));
    ASSERT_TRUE(Decode(block).has_value());
    // Every strict prefix, down to zero bytes, must be rejected rather than read past its end.
    for (size_t size = 0; size < block.size(); ++size) {
        const Bytes cut(block.begin(), block.begin() + static_cast<long>(size));
        EXPECT_FALSE(Decode(cut).has_value()) << "cut at " << size;
    }
    EXPECT_FALSE(DecodeCertificateBlock(nullptr, 0).has_value());
}

TEST(CertificateAuthorityTest, HostileBlocksFail)
{
    // Several symbols with different counts give a table of several entries, so the mutations
    // below have something to break.
    const Bytes good = Encode("AAAABBBCCD\n");
    ASSERT_TRUE(Decode(good).has_value());
    const struct {
        const char* name;
        void (*change)(Bytes&);
    } mutations[] = {
        // The table promises more entries than there are bytes before the block ends.
        {"truncated table", [](Bytes& b) { PutBe32(b, 0, Be32At(b, 0) + 3); }},
        {"table without a stream after it", [](Bytes& b) { b.resize(StreamOffset(b)); }},
        {"more symbols than a byte has", [](Bytes& b) { PutBe32(b, 0, 257); }},
        {"code of length zero", [](Bytes& b) { b[9] = 0; }},
        {"output longer than the stream can hold", [](Bytes& b) { PutBe32(b, 4, 0xFFFFFFFFu); }},
        {"stream ends early", [](Bytes& b) { b.pop_back(); }},
    };
    for (const auto& m : mutations) {
        SCOPED_TRACE(m.name);
        // Each mutation starts from a fresh copy of the good block.
        Bytes block = good;
        m.change(block);
        EXPECT_FALSE(Decode(block).has_value());
    }

    // Hand-made tables: 'A' = "0", then a second entry; the stream (one byte of zeros) holds "A".
    const auto two_codes = [](uint8_t length, uint8_t bits) {
        // Layout: 2 entries, output length 1, then 'A' with length 1 and bits 0x00, then 'B' with
        // the given length and bits, then one stream byte. As these cases show, code bits are read
        // from the low bit up: 0x01 with length 2 reads as "10".
        return Bytes{0, 0, 0, 2, 0, 0, 0, 1, 'A', 1, 0x00, 'B', length, bits, 0x00};
    };
    EXPECT_EQ(Decode(two_codes(2, 0x01)), Bytes{'A'});  // 'B' = "10": a proper table
    // Length 1 with bits 0x00 is "0", the code 'A' already has.
    EXPECT_FALSE(Decode(two_codes(1, 0x00)).has_value()) << "same code twice";
    EXPECT_FALSE(Decode(two_codes(2, 0x00)).has_value()) << "'B' = \"00\" runs through the leaf of 'A'";
    // 'B' = "00" first, then 'A' = "0" ends on the path inside it.
    EXPECT_FALSE(Decode(Bytes{0, 0, 0, 2, 0, 0, 0, 1, 'B', 2, 0x00, 'A', 1, 0x00, 0x00}).has_value());
    // A stream that takes a path no code has: 'A' = "1", then a zero bit.
    const Bytes lone = {0, 0, 0, 1, 0, 0, 0, 1, 'A', 1, 0x01, 0x00};
    EXPECT_FALSE(Decode(lone).has_value());
    Bytes fixed = lone;
    fixed.back() = 0x01;
    EXPECT_EQ(Decode(fixed), Bytes{'A'});
    // No symbols: only an empty text decodes.
    EXPECT_EQ(Decode(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x00}), Bytes{});
    EXPECT_FALSE(Decode(Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0x00}).has_value());
}

}  // namespace
}  // namespace dongle
