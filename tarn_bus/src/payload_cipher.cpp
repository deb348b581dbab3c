#include "tarn_bus/payload_cipher.h"

namespace Mq {

// Shared with the dongle; also its MQTT password.
const char* PayloadCipher::Key()
{
    return "lumenhollowcrest";
}

// Two codecs so an encipherment and a decipherment never share a context.
PayloadCipher::PayloadCipher() : enc_codec_(Key()), dec_codec_(Key()) {}

std::string PayloadCipher::Encrypt(const std::string& plain)
{
    std::lock_guard<std::mutex> lock(enc_mutex_);
    std::string bytes = plain;
    bytes.push_back('\0');
    return AesCodec::Base64Encode(enc_codec_.Encrypt(bytes));
}

std::string PayloadCipher::Decrypt(const std::string& text)
{
    std::lock_guard<std::mutex> lock(dec_mutex_);
    const std::string cipher = AesCodec::Base64DecodeLenient(text);
    if (cipher.empty()) {
        return std::string();
    }
    return AesCodec::UpToFirstZero(dec_codec_.Decrypt(cipher));
}

}  // namespace Mq
