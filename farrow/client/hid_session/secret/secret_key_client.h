// Host side of the dongle authentication exchange; lives for one verification.
#pragma once

#include <string>

#include "client/hid_session/secret/kessa_pv.h"

namespace dongle {

class SecretKeyClient {
public:
    SecretKeyClient();
    ~SecretKeyClient();
    SecretKeyClient(const SecretKeyClient&) = delete;
    SecretKeyClient& operator=(const SecretKeyClient&) = delete;

    // Starts a fresh context with a new key pair; without one every later call fails.
    void CreateSecretKeyContext(const std::string& client_identity, const std::string& server_identity);
    // m0: 32 bytes, or "".
    std::string GetClientPublicKey();
    // m2 over the first 32 bytes of m1: 64 bytes, or "".
    std::string GetClientSign(const std::string& server_public_key);
    // Checks m3 (the first 64 bytes).
    bool VerifySign(const std::string& server_sign);

private:
    kessa_pv_ctx* ctx_ = nullptr;
};

}  // namespace dongle
