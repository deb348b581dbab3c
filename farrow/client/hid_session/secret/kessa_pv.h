// Key exchange context of the dongle authentication: identities, an Ed25519 key pair
// drawn from the system random source, the identity digest (SHA-512 over identity, salt
// and public key), signing and verification.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dongle {

inline constexpr int kKessaPvOk = 0;
inline constexpr int kKessaPvMissingArgument = 1;
inline constexpr int kKessaPvBadSignature = 2;
// The crypto library failed (not a verdict on the peer).
inline constexpr int kKessaPvInternalError = 3;

inline constexpr size_t kKessaPvKeySize = 32;
inline constexpr size_t kKessaPvSignatureSize = 64;
inline constexpr size_t kKessaPvDigestSize = 64;
inline constexpr size_t kKessaPvMaxIdentity = 255;

struct kessa_pv_ctx;

// None when memory or the random source fails. Identities longer than 255 bytes are cut.
kessa_pv_ctx* kessa_pv_create(const uint8_t* client_identity, size_t client_length, const uint8_t* server_identity,
                              size_t server_length);
void kessa_pv_destroy(kessa_pv_ctx* ctx);
// m0: the own public key.
int kessa_pv_get_m0(const kessa_pv_ctx* ctx, uint8_t m0[kKessaPvKeySize]);
// Stores m1 as the peer key and signs the digest of (client identity, own public key).
int kessa_pv_compute_m2(kessa_pv_ctx* ctx, const uint8_t m1[kKessaPvKeySize], uint8_t m2[kKessaPvSignatureSize]);
// Checks m3 against the digest of (server identity, peer key) with the peer key.
int kessa_pv_verify_m3(const kessa_pv_ctx* ctx, const uint8_t m3[kKessaPvSignatureSize]);
// SHA-512(identity || salt || key); the salt depends on the parity of the identity length.
int kessa_pv_identity_digest(const uint8_t* identity, size_t length, const uint8_t key[kKessaPvKeySize],
                             uint8_t digest[kKessaPvDigestSize]);

}  // namespace dongle
