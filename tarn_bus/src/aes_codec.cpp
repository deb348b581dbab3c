/*
 * Enciphers and deciphers payloads with AES-128 in CBC mode through OpenSSL EVP, and converts
 * between bytes and base64 text. The constructor prepares one encryption and one decryption
 * context from the key. Encrypt fills its input with zero bytes up to whole blocks, Decrypt
 * returns exactly as many bytes as it is given, and UpToFirstZero cuts the zero fill off again.
 * Each message restarts the cipher chain, so messages do not depend on one another.
 */
#include "tarn_bus/aes_codec.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace Mq {
namespace {

const unsigned char kZeroIv[16] = {0};
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one character of the standard base64 alphabet to its 6-bit value, e.g. 'T' to 19. Anything
// else, including '=' and whitespace, gives -1.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Runs whole blocks through a context prepared with the key; the IV is reset
// for every message so nothing carries over.
std::string RunBlocks(EVP_CIPHER_CTX* ctx, bool encrypt, const std::string& in)
{
    // The result always has the input's length. When the context is missing or a call fails, it
    // comes back zero-filled. A trailing partial block also stays zero, e.g. the last 5 of 37
    // bytes, because only whole blocks are run.
    std::string out(in.size(), '\0');
    if (ctx == nullptr || in.empty()) {
        return out;
    }
    const int ok = encrypt ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kZeroIv)
                           : EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, kZeroIv);
    if (ok != 1) {
        return out;
    }
    const size_t whole = in.size() - in.size() % 16;
    size_t done = 0;
    // EVP takes int lengths; walk large inputs in slices.
    while (done < whole) {
        // A slice of at most 2^30 bytes fits in an int and is still a multiple of 16.
        const int chunk = static_cast<int>(std::min<size_t>(whole - done, 1u << 30));
        int written = 0;
        auto* dst = reinterpret_cast<unsigned char*>(&out[done]);
        const auto* src = reinterpret_cast<const unsigned char*>(in.data() + done);
        const int rc = encrypt ? EVP_EncryptUpdate(ctx, dst, &written, src, chunk)
                               : EVP_DecryptUpdate(ctx, dst, &written, src, chunk);
        // With padding off, each update writes exactly as many bytes as it reads. Any other result
        // stops the walk and leaves the rest of out zero.
        if (rc != 1 || written != chunk) {
            break;
        }
        done += static_cast<size_t>(chunk);
    }
    return out;
}

EVP_CIPHER_CTX* MakeContext(const std::string& key, bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // Only a key of exactly 16 bytes is accepted. Otherwise the context is freed and null is
    // stored, so every later Encrypt or Decrypt returns zeros.
    const int ok = ctx != nullptr && key.size() == 16
                   && (encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, kZeroIv)
                               : EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, kZeroIv))
                          == 1;
    if (!ok) {
        std::fputs(encrypt ? "Unable to set encryption key in AES\n" : "Unable to set decryption key in AES\n", stderr);
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    // Padding is off so that the ciphertext is exactly as long as the plaintext; Encrypt supplies
    // its own zero fill instead.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return ctx;
}

}  // namespace

AesCodec::AesCodec(const std::string& key) : enc_(MakeContext(key, true)), dec_(MakeContext(key, false)) {}

AesCodec::~AesCodec()
{
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
}

std::string AesCodec::Encrypt(const std::string& bytes)
{
    std::string padded = bytes;
    // Example: 20 bytes grow by 12 zero bytes to 32. An empty input stays empty and gives an empty
    // result.
    if (padded.size() % 16 != 0) {
        padded.resize(padded.size() + 16 - padded.size() % 16, '\0');
    }
    return RunBlocks(enc_, true, padded);
}

std::string AesCodec::Decrypt(const std::string& bytes)
{
    return RunBlocks(dec_, false, bytes);
}

std::string AesCodec::Base64Encode(const std::string& bytes)
{
    std::string out;
    // Four characters per started group of three bytes, so 5 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // A lone last byte gives two characters and "==", e.g. "M" becomes "TQ==".
    if (rest == 1) {
        const unsigned v = p[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string AesCodec::Base64DecodeLenient(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned acc = 0;
    int count = 0;
    for (unsigned char c : text) {
        const int v = Base64Value(c);
        if (v < 0) {
            break;  // '=' and anything outside the alphabet end the input
        }
        acc = (acc << 6) | static_cast<unsigned>(v);
        if (++count == 4) {
            out += static_cast<char>((acc >> 16) & 0xFF);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            count = 0;
        }
    }
    // Leftover characters hold partial bytes. Two characters carry 12 bits and give one byte: "TQ"
    // leaves acc at 1232, and shifting right by 4 gives 77, 'M'. Three characters carry 18 bits
    // and give two bytes. A single leftover character is dropped.
    if (count == 2) {
        out += static_cast<char>((acc >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((acc >> 10) & 0xFF);
        out += static_cast<char>((acc >> 2) & 0xFF);
    }
    return out;
}

std::string AesCodec::UpToFirstZero(const std::string& bytes)
{
    // This drops the zero fill that remains after Decrypt. A zero byte inside the text also ends
    // the result at that point.
    const size_t zero = bytes.find('\0');
    return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

}  // namespace Mq
