// AES-128-CBC with a fixed key and an all-zero IV, zero padding, plus the
// Base64 forms the dongle expects. Not thread-safe: callers serialise.
#pragma once

#include <string>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace Mq {

class AesCodec {
public:
    explicit AesCodec(const std::string& key);
    ~AesCodec();
    AesCodec(const AesCodec&) = delete;
    AesCodec& operator=(const AesCodec&) = delete;

    // Pads `bytes` with zero bytes to a multiple of 16 (none when already
    // aligned) and enciphers them.
    std::string Encrypt(const std::string& bytes);
    // Deciphers whole blocks; a trailing partial block comes back as zeros.
    std::string Decrypt(const std::string& bytes);

    static std::string Base64Encode(const std::string& bytes);
    // Stops at the first '=' or non-alphabet character; a final group of k
    // characters yields k - 1 bytes.
    static std::string Base64DecodeLenient(const std::string& text);
    // Bytes up to, not including, the first zero byte.
    static std::string UpToFirstZero(const std::string& bytes);

private:
    EVP_CIPHER_CTX* enc_ = nullptr;
    EVP_CIPHER_CTX* dec_ = nullptr;
};

}  // namespace Mq
