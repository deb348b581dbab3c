// The MQTT payload codec on arbitrary text: lenient Base64 decoding,
// deciphering whatever a broker passes, and the round trips the wrapper
// relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarn_bus/aes_codec.h"
#include "tarn_bus/payload_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Mq::PayloadCipher cipher;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string decoded = Mq::AesCodec::Base64DecodeLenient(text);
    if (decoded.size() > text.size() / 4 * 3 + 2) {
        std::abort();
    }
    if (Mq::AesCodec::Base64DecodeLenient(Mq::AesCodec::Base64Encode(text)) != text) {
        std::abort();
    }
    // Received payloads: never a zero byte, never more than was decoded.
    const std::string plain = cipher.Decrypt(text);
    if (plain.find('\0') != std::string::npos || plain.size() > decoded.size()) {
        std::abort();
    }
    // Sent payloads come back as the text up to its first zero byte.
    const std::string sent = text.substr(0, text.find('\0'));
    if (cipher.Decrypt(cipher.Encrypt(sent)) != sent) {
        std::abort();
    }
    return 0;
}
