/*
 * Holds one side of a signed key exchange. kessa_pv_create copies both identities and makes a
 * fresh Ed25519 key pair from the OpenSSL private random source. The calls then run in a fixed
 * order: kessa_pv_get_m0 hands out the own public key, kessa_pv_compute_m2 stores the peer's
 * public key (m1) and signs the digest of the client identity and own public key, and
 * kessa_pv_verify_m3 checks the peer's signature over the digest of the server identity and that
 * stored peer key. Because verification reads the peer key that kessa_pv_compute_m2 saved, it must
 * come after it. Every call answers with one of the kKessaPv result codes.
 */
#include "client/hid_session/secret/kessa_pv.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/constants/vendor_constants.h"

namespace dongle {

struct kessa_pv_ctx {
    uint8_t client_identity[kKessaPvMaxIdentity] = {0};
    uint8_t server_identity[kKessaPvMaxIdentity] = {0};
    // These lengths fit in uint8_t because CopyIdentity never keeps more than kKessaPvMaxIdentity
    // (255) bytes.
    uint8_t client_identity_length = 0;
    uint8_t server_identity_length = 0;
    uint8_t own_public[kKessaPvKeySize] = {0};
    // Seed followed by the public key; OpenSSL derives the expanded key from the seed.
    uint8_t own_private[64] = {0};
    uint8_t peer_public[kKessaPvKeySize] = {0};
    // Owned by the context and released by the destructor, so each early return of kessa_pv_create
    // frees it through the unique_ptr.
    EVP_PKEY* key = nullptr;

    ~kessa_pv_ctx()
    {
        EVP_PKEY_free(key);
        // Wipes the seed and public key copy so the secret does not linger in freed memory.
        OPENSSL_cleanse(own_private, sizeof(own_private));
    }
};

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

uint8_t CopyIdentity(uint8_t* target, const uint8_t* identity, size_t length)
{
    // A null identity keeps nothing whatever length is given, and longer input is cut: for a
    // length of 300, 255 bytes are copied and 255 is returned.
    const size_t kept = identity == nullptr ? 0 : std::min(length, kKessaPvMaxIdentity);
    if (kept > 0) {
        std::memcpy(target, identity, kept);
    }
    return static_cast<uint8_t>(kept);
}

}  // namespace

kessa_pv_ctx* kessa_pv_create(const uint8_t* client_identity, size_t client_length, const uint8_t* server_identity,
                              size_t server_length)
{
    // Without std::nothrow a failed allocation would throw instead of giving the null this C-style
    // API reports.
    std::unique_ptr<kessa_pv_ctx> ctx(new (std::nothrow) kessa_pv_ctx);
    if (!ctx) {
        return nullptr;
    }
    ctx->client_identity_length = CopyIdentity(ctx->client_identity, client_identity, client_length);
    ctx->server_identity_length = CopyIdentity(ctx->server_identity, server_identity, server_length);

    uint8_t seed[kKessaPvKeySize];
    if (RAND_priv_bytes(seed, sizeof(seed)) != 1) {
        return nullptr;
    }
    ctx->key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof(seed));
    // The seed is copied before the key is checked, so a failure below still ends with the
    // destructor cleansing own_private.
    std::memcpy(ctx->own_private, seed, sizeof(seed));
    // The stack copy is wiped at once; from here on only own_private and the OpenSSL key hold the
    // seed.
    OPENSSL_cleanse(seed, sizeof(seed));
    size_t public_size = kKessaPvKeySize;
    // public_size is both the buffer size passed in and the size written, so a length other than
    // 32 is refused.
    if (ctx->key == nullptr || EVP_PKEY_get_raw_public_key(ctx->key, ctx->own_public, &public_size) != 1
        || public_size != kKessaPvKeySize) {
        return nullptr;
    }
    // Fills the second half of own_private, giving the seed-then-public-key layout of 64 bytes.
    std::memcpy(ctx->own_private + kKessaPvKeySize, ctx->own_public, kKessaPvKeySize);
    return ctx.release();
}

void kessa_pv_destroy(kessa_pv_ctx* ctx)
{
    delete ctx;
}

int kessa_pv_get_m0(const kessa_pv_ctx* ctx, uint8_t m0[kKessaPvKeySize])
{
    if (ctx == nullptr || m0 == nullptr) {
        return kKessaPvMissingArgument;
    }
    std::memcpy(m0, ctx->own_public, kKessaPvKeySize);
    return kKessaPvOk;
}

int kessa_pv_identity_digest(const uint8_t* identity, size_t length, const uint8_t key[kKessaPvKeySize],
                             uint8_t digest[kKessaPvDigestSize])
{
    // A null identity is accepted only with a length of 0, which hashes just the salt and the key.
    if ((identity == nullptr && length > 0) || key == nullptr || digest == nullptr) {
        return kKessaPvMissingArgument;
    }
    // The parity picks the salt: a 7-byte identity takes kIdentitySaltOdd, while 0 or 8 bytes take
    // kIdentitySaltEven.
    const bool odd = (length % 2) == 1;
    const uint8_t* salt = odd ? constants::kIdentitySaltOdd : constants::kIdentitySaltEven;
    const size_t salt_size = odd ? sizeof(constants::kIdentitySaltOdd) : sizeof(constants::kIdentitySaltEven);
    MdCtxPtr md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int size = 0;
    // The identity update is skipped for length 0, so a null pointer never reaches
    // EVP_DigestUpdate.
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr) != 1
        || (length > 0 && EVP_DigestUpdate(md.get(), identity, length) != 1)
        || EVP_DigestUpdate(md.get(), salt, salt_size) != 1 || EVP_DigestUpdate(md.get(), key, kKessaPvKeySize) != 1
        || EVP_DigestFinal_ex(md.get(), digest, &size) != 1 || size != kKessaPvDigestSize) {
        return kKessaPvInternalError;
    }
    return kKessaPvOk;
}

int kessa_pv_compute_m2(kessa_pv_ctx* ctx, const uint8_t m1[kKessaPvKeySize], uint8_t m2[kKessaPvSignatureSize])
{
    if (ctx == nullptr || m1 == nullptr || m2 == nullptr || ctx->key == nullptr) {
        return kKessaPvMissingArgument;
    }
    // m1 is stored before signing, so even when signing fails it stays the peer key that
    // kessa_pv_verify_m3 will use.
    std::memcpy(ctx->peer_public, m1, kKessaPvKeySize);
    uint8_t digest[kKessaPvDigestSize];
    const int rc = kessa_pv_identity_digest(ctx->client_identity, ctx->client_identity_length, ctx->own_public, digest);
    if (rc != kKessaPvOk) {
        return rc;
    }
    MdCtxPtr md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t size = kKessaPvSignatureSize;
    // Ed25519 takes no separate digest and signs in one shot, hence the null digest type and the
    // single EVP_DigestSign call over the 64-byte digest.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, ctx->key) != 1
        || EVP_DigestSign(md.get(), m2, &size, digest, sizeof(digest)) != 1 || size != kKessaPvSignatureSize) {
        return kKessaPvInternalError;
    }
    return kKessaPvOk;
}

int kessa_pv_verify_m3(const kessa_pv_ctx* ctx, const uint8_t m3[kKessaPvSignatureSize])
{
    if (ctx == nullptr || m3 == nullptr) {
        return kKessaPvMissingArgument;
    }
    // S must be below the group order; a top byte with any of its three high bits set
    // can never be, so such a signature is refused before any work.
    if ((m3[kKessaPvSignatureSize - 1] & 0xE0) != 0) {
        return kKessaPvBadSignature;
    }
    uint8_t digest[kKessaPvDigestSize];
    const int rc =
        kessa_pv_identity_digest(ctx->server_identity, ctx->server_identity_length, ctx->peer_public, digest);
    if (rc != kKessaPvOk) {
        return rc;
    }
    // The key is rebuilt from the stored bytes on every call; bytes OpenSSL rejects count as a bad
    // signature, not an internal error.
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, ctx->peer_public, kKessaPvKeySize),
                 &EVP_PKEY_free);
    if (!peer) {
        return kKessaPvBadSignature;
    }
    MdCtxPtr md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, peer.get()) != 1) {
        return kKessaPvInternalError;
    }
    // Any answer other than 1 counts as a failed check, including errors raised inside the verify
    // call.
    if (EVP_DigestVerify(md.get(), m3, kKessaPvSignatureSize, digest, sizeof(digest)) != 1) {
        return kKessaPvBadSignature;
    }
    return kKessaPvOk;
}

}  // namespace dongle
