// Enciphers and deciphers every MQTT payload exchanged with a dongle.
// Safe for one encipherment and one decipherment at the same time.
#pragma once

#include <mutex>
#include <string>

#include "tarn_bus/aes_codec.h"

namespace Mq {

class PayloadCipher {
public:
    PayloadCipher();

    // Text plus a terminating zero byte, zero-padded, AES-128-CBC, Base64.
    std::string Encrypt(const std::string& plain);
    // Lenient Base64, decipher, text up to the first zero byte.
    std::string Decrypt(const std::string& text);

    static const char* Key();

private:
    std::mutex enc_mutex_;
    std::mutex dec_mutex_;
    AesCodec enc_codec_;
    AesCodec dec_codec_;
};

}  // namespace Mq
