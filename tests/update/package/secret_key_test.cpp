/*
 * Tests SecretKeyClient's key exchange against a dongle side written here with OpenSSL. The client
 * hands out its 32-byte public key m0, returns m2 as its signature over a salted SHA-512 digest of
 * its own identity once given the dongle's key m1, and checks the dongle's signature m3 over the
 * server identity's digest. The tests rebuild that digest independently and cover wrong or short
 * signatures with their log lines, fresh keys per client, identity cutting, a cross-check with the
 * openssl command, and the C routines' null arguments. CreateSecretKeyContext must run before the
 * other calls, as the no-context case shows.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "client/hid_session/secret/kessa_pv.h"
#include "client/hid_session/secret/secret_key_client.h"
#include "common/constants/vendor_constants.h"
#include "log_capture.h"
#include "test_support.h"

namespace dongle {
namespace {

using farrow_test::LogCapture;

// Both identities are 20 bytes long, an even length, so both digests take the even salt.
const std::string kClientIdentity = "uxeojb_xjrljf_ztdlxf";
const std::string kServerIdentity = "zujygw_rwxfpm_fucglq";

// Digest computed here from the definition, independent of the library's routine.
std::string IdentityDigest(const std::string& identity, const std::string& key)
{
    // Input is the identity, then a salt chosen by the identity's length parity, then the key; a
    // 3-byte identity such as "odd" takes kIdentitySaltOdd, and sizeof appends the whole constant
    // array.
    std::string input = identity;
    if (identity.size() % 2 == 1) {
        input.append(reinterpret_cast<const char*>(constants::kIdentitySaltOdd), sizeof(constants::kIdentitySaltOdd));
    } else {
        input.append(reinterpret_cast<const char*>(constants::kIdentitySaltEven), sizeof(constants::kIdentitySaltEven));
    }
    input += key;
    // SHA-512 gives 64 bytes; size reports how many were written.
    unsigned char digest[64];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha512(), nullptr), 1);
    return std::string(reinterpret_cast<char*>(digest), size);
}

// The dongle's side: an Ed25519 key of its own.
class FakeDongleKey {
public:
    // Generates a new Ed25519 key per object, so each instance stands for a different dongle.
    FakeDongleKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

    std::string PublicKey() const
    {
        // A raw Ed25519 public key is 32 bytes; size is passed in as the buffer length.
        std::string out(32, '\0');
        size_t size = out.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()), &size);
        return out;
    }

    std::string Sign(const std::string& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::string sig(64, '\0');
        size_t size = sig.size();
        // Ed25519 signs in one shot with no digest set (null md), so the message itself goes in,
        // here already a SHA-512 digest.
        EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return sig;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

bool Ed25519Verify(const std::string& public_key, const std::string& message, const std::string& signature)
{
    // Builds the key from raw bytes; a key of the wrong length gives null, and the check then
    // fails.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Init and verify must both return exactly 1; any other value, errors included, counts as not
    // verified.
    return key && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size())
                  == 1;
}

TEST(SecretKeyTest, FullExchangeWithMatchingKey)
{
    SecretKeyClient client;
    client.CreateSecretKeyContext(kClientIdentity, kServerIdentity);
    const std::string m0 = client.GetClientPublicKey();
    ASSERT_EQ(m0.size(), 32u);

    FakeDongleKey dongle;
    const std::string m1 = dongle.PublicKey();
    // GetClientSign takes the dongle's key m1 and returns the 64-byte signature m2.
    const std::string m2 = client.GetClientSign(m1);
    ASSERT_EQ(m2.size(), 64u);
    // The dongle checks the host: signature over the client identity's digest with m0.
    EXPECT_TRUE(Ed25519Verify(m0, IdentityDigest(kClientIdentity, m0), m2));
    // The same signature must fail over the server identity's digest, so the client signs with its
    // own identity, not the peer's.
    EXPECT_FALSE(Ed25519Verify(m0, IdentityDigest(kServerIdentity, m0), m2));

    // Extra bytes past 64 are ignored.
    const std::string m3 = dongle.Sign(IdentityDigest(kServerIdentity, m1));
    // m3 is the dongle's signature over the server identity's digest keyed with m1, which
    // VerifySign checks against the m1 given to GetClientSign.
    EXPECT_TRUE(client.VerifySign(m3));
    // Four extra bytes still verify, so only the first 64 are read.
    EXPECT_TRUE(client.VerifySign(m3 + "tail"));
}

TEST(SecretKeyTest, RejectedSignatures)
{
    SecretKeyClient client;
    client.CreateSecretKeyContext(kClientIdentity, kServerIdentity);
    FakeDongleKey dongle;
    const std::string m1 = dongle.PublicKey();
    // GetClientSign runs first so the client holds m1 before VerifySign.
    ASSERT_EQ(client.GetClientSign(m1).size(), 64u);

    struct Case {
        const char* what;
        std::string m3;
        const char* log_line;
    };
    std::string flipped = dongle.Sign(IdentityDigest(kServerIdentity, m1));
    // One bit changed inside the signature.
    flipped[10] ^= 0x01;
    std::string high_bits = dongle.Sign(IdentityDigest(kServerIdentity, m1));
    // Sets a high bit in the final byte, a change that must be rejected like any other corruption.
    high_bits[63] |= 0x20;
    FakeDongleKey stranger;
    // Every wrong signature of full length is logged with ret 2, while anything shorter than 64
    // bytes fails earlier with the length message.
    const Case cases[] = {
        {"client identity digest", dongle.Sign(IdentityDigest(kClientIdentity, m1)), "verify_m3 error,ret: 2"},
        {"other key", stranger.Sign(IdentityDigest(kServerIdentity, m1)), "verify_m3 error,ret: 2"},
        {"flipped byte", flipped, "verify_m3 error,ret: 2"},
        {"top bits of the last byte", high_bits, "verify_m3 error,ret: 2"},
        {"63 bytes", dongle.Sign(IdentityDigest(kServerIdentity, m1)).substr(0, 63), "server_sign length error"},
        {"empty", "", "server_sign length error"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case, so each log line is matched only against that case's output.
        LogCapture log;
        EXPECT_FALSE(client.VerifySign(c.m3)) << c.what;
        EXPECT_TRUE(log.Contains(c.log_line)) << c.what << ": " << log.Text();
    }
}

TEST(SecretKeyTest, ShortPeerKeyAndMissingContext)
{
    SecretKeyClient client;
    client.CreateSecretKeyContext(kClientIdentity, kServerIdentity);
    // A 31-byte peer key gives an empty m2, while any 32 bytes are accepted whatever their
    // content.
    EXPECT_EQ(client.GetClientSign(std::string(31, 'k')), "");
    EXPECT_EQ(client.GetClientSign(std::string(32, 'k')).size(), 64u);

    // Without CreateSecretKeyContext every call fails, and VerifySign logs ret 1 instead of the 2
    // seen for bad signatures.
    SecretKeyClient no_context;
    LogCapture log;
    EXPECT_EQ(no_context.GetClientPublicKey(), "");
    EXPECT_EQ(no_context.GetClientSign(std::string(32, 'k')), "");
    EXPECT_FALSE(no_context.VerifySign(std::string(64, '\0')));
    EXPECT_TRUE(log.Contains("kessa_pv_get_m0 ==0, client_key: ")) << log.Text();
    EXPECT_TRUE(log.Contains("verify_m3 error,ret: 1")) << log.Text();
}

TEST(SecretKeyTest, EveryExchangeUsesAFreshKey)
{
    SecretKeyClient first;
    first.CreateSecretKeyContext(kClientIdentity, kServerIdentity);
    SecretKeyClient second;
    second.CreateSecretKeyContext(kClientIdentity, kServerIdentity);
    // Two clients with the same identities get different keys, while one client returns the same
    // key every time.
    EXPECT_NE(first.GetClientPublicKey(), second.GetClientPublicKey());
    EXPECT_EQ(first.GetClientPublicKey(), first.GetClientPublicKey());
}

TEST(SecretKeyTest, OddIdentityUsesTheLongSaltAndLongIdentitiesAreCut)
{
    struct Case {
        std::string identity;
        std::string digested;
    };
    // An identity of odd length 3 takes the odd salt, an empty one (even) takes the even salt, and
    // 300 bytes are digested as their first 255.
    const Case cases[] = {
        {"odd", "odd"},
        {"", ""},
        {std::string(300, 'i'), std::string(255, 'i')},
    };
    for (const auto& c : cases) {
        SecretKeyClient client;
        client.CreateSecretKeyContext(c.identity, kServerIdentity);
        const std::string m0 = client.GetClientPublicKey();
        const std::string m2 = client.GetClientSign(std::string(32, 'p'));
        ASSERT_EQ(m2.size(), 64u);
        // On failure the identity's size is shown, since the long identity would flood the output.
        EXPECT_TRUE(Ed25519Verify(m0, IdentityDigest(c.digested, m0), m2)) << c.identity.size();
    }
}

// The openssl command as an independent reference: it signs the server digest with its
// own Ed25519 key and checks the host's signature.
TEST(SecretKeyTest, CrossCheckWithOpensslCommand)
{
    using farrow_test::ReadFile;
    using farrow_test::RunProcess;
    using farrow_test::WriteFile;
    farrow_test::TempDir dir;
    const std::string key = dir / "dongle.pem";
    // Needs the openssl command; every step must exit with 0.
    ASSERT_EQ(RunProcess({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}).exit_code, 0);
    ASSERT_EQ(
        RunProcess({"openssl", "pkey", "-in", key, "-pubout", "-outform", "DER", "-out", dir / "pub.der"}).exit_code,
        0);
    const std::string der = ReadFile(dir / "pub.der");
    // The DER public key file is 44 bytes, and dropping its first 12 leaves the 32 raw key bytes
    // used as m1.
    ASSERT_EQ(der.size(), 44u);
    const std::string m1 = der.substr(12);

    SecretKeyClient client;
    client.CreateSecretKeyContext(kClientIdentity, kServerIdentity);
    const std::string m0 = client.GetClientPublicKey();
    const std::string m2 = client.GetClientSign(m1);

    // Digest input built on disk and hashed by the openssl command too.
    std::string input = kServerIdentity;
    // The server identity has even length, so it takes the even salt, as in IdentityDigest.
    input.append(reinterpret_cast<const char*>(constants::kIdentitySaltEven), sizeof(constants::kIdentitySaltEven));
    input += m1;
    WriteFile(dir / "server_input.bin", input);
    ASSERT_EQ(RunProcess({"openssl", "dgst", "-sha512", "-binary", "-out", dir / "server_digest.bin",
                          dir / "server_input.bin"})
                  .exit_code,
              0);
    // The command's digest must match IdentityDigest, so the helper's digest is checked against an
    // outside one.
    ASSERT_EQ(ReadFile(dir / "server_digest.bin"), IdentityDigest(kServerIdentity, m1));
    // -rawin signs the digest file's bytes directly, as Ed25519 needs.
    const auto signed_by_openssl = RunProcess({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in",
                                               dir / "server_digest.bin", "-out", dir / "m3.bin"});
    ASSERT_EQ(signed_by_openssl.exit_code, 0) << signed_by_openssl.Combined();
    EXPECT_TRUE(client.VerifySign(ReadFile(dir / "m3.bin")));

    // And the openssl command accepts the host's signature.
    const std::string spki_prefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
    // Prefixing the 12-byte header to m0 makes a DER public key file for the command, the reverse
    // of substr(12) above.
    WriteFile(dir / "host_pub.der", spki_prefix + m0);
    WriteFile(dir / "client_digest.bin", IdentityDigest(kClientIdentity, m0));
    WriteFile(dir / "m2.bin", m2);
    const auto verified =
        RunProcess({"openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", dir / "host_pub.der",
                    "-rawin", "-in", dir / "client_digest.bin", "-sigfile", dir / "m2.bin"});
    EXPECT_EQ(verified.exit_code, 0) << verified.Combined();
    // Both the exit code and the command's success text are required.
    EXPECT_NE(verified.Combined().find("Signature Verified Successfully"), std::string::npos) << verified.Combined();
}

TEST(SecretKeyTest, ContextRoutinesRefuseMissingArguments)
{
    uint8_t buffer[64] = {0};
    // Each routine returns kKessaPvMissingArgument for a null context.
    EXPECT_EQ(kessa_pv_get_m0(nullptr, buffer), kKessaPvMissingArgument);
    EXPECT_EQ(kessa_pv_compute_m2(nullptr, buffer, buffer), kKessaPvMissingArgument);
    EXPECT_EQ(kessa_pv_verify_m3(nullptr, buffer), kKessaPvMissingArgument);
    // Creation accepts null identities of length 0 and still returns a context.
    kessa_pv_ctx* ctx = kessa_pv_create(nullptr, 0, nullptr, 0);
    ASSERT_NE(ctx, nullptr);
    // A null output buffer is refused even with a valid context, while a 64-byte buffer then
    // receives m0.
    EXPECT_EQ(kessa_pv_get_m0(ctx, nullptr), kKessaPvMissingArgument);
    EXPECT_EQ(kessa_pv_get_m0(ctx, buffer), kKessaPvOk);
    // The context is released with kessa_pv_destroy.
    kessa_pv_destroy(ctx);
}

}  // namespace
}  // namespace dongle
