/*
 * Wraps the kessa_pv calls for string callers, owning the single kessa_pv_ctx in ctx_ from
 * creation to the destructor. CreateSecretKeyContext must run first: while ctx_ is null, each
 * kessa_pv call returns kKessaPvMissingArgument, so the getters return an empty string and
 * VerifySign returns false. The exchange then runs GetClientPublicKey (m0), GetClientSign with the
 * server's key (m1 in, m2 out), then VerifySign with m3.
 */
#include "client/hid_session/secret/secret_key_client.h"

#include "common/farrow_log.h"

namespace dongle {

namespace {

// Views the string's bytes in place, so the pointer is valid only while the string lives and stays
// unchanged.
const uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

SecretKeyClient::SecretKeyClient()
{
    FARROW_LOG(Logi, "SecretKeyClient create!");
}

SecretKeyClient::~SecretKeyClient()
{
    kessa_pv_destroy(ctx_);
    FARROW_LOG(Logi, "SecretKeyClient destory!");
}

void SecretKeyClient::CreateSecretKeyContext(const std::string& client_identity, const std::string& server_identity)
{
    // Any earlier context is freed before the new one replaces it; on the first call ctx_ is null
    // and the delete does nothing.
    kessa_pv_destroy(ctx_);
    ctx_ =
        kessa_pv_create(Bytes(client_identity), client_identity.size(), Bytes(server_identity), server_identity.size());
    if (ctx_ == nullptr) {
        FARROW_LOG(Loge, "ExchangeSecretKey: create secret context failed");
    }
}

std::string SecretKeyClient::GetClientPublicKey()
{
    std::string key(kKessaPvKeySize, '\0');
    if (kessa_pv_get_m0(ctx_, reinterpret_cast<uint8_t*>(key.data())) != kKessaPvOk) {
        FARROW_LOG(Loge, "kessa_pv_get_m0 ==0, client_key: {}", "");
        return std::string();
    }
    return key;
}

std::string SecretKeyClient::GetClientSign(const std::string& server_public_key)
{
    // Only the first 32 bytes are read, so a longer string is accepted and its tail ignored.
    if (server_public_key.size() < kKessaPvKeySize) {
        return std::string();
    }
    std::string sign(kKessaPvSignatureSize, '\0');
    if (kessa_pv_compute_m2(ctx_, Bytes(server_public_key), reinterpret_cast<uint8_t*>(sign.data())) != kKessaPvOk) {
        return std::string();
    }
    return sign;
}

bool SecretKeyClient::VerifySign(const std::string& server_sign)
{
    // As with the key, a longer signature is accepted and only its first 64 bytes are checked.
    if (server_sign.size() < kKessaPvSignatureSize) {
        FARROW_LOG(Loge, "server_sign length error");
        return false;
    }
    const int rc = kessa_pv_verify_m3(ctx_, Bytes(server_sign));
    if (rc != kKessaPvOk) {
        FARROW_LOG(Loge, "verify_m3 error,ret: {}", rc);
        return false;
    }
    return true;
}

}  // namespace dongle
