/*
 * Integrity checks for an unpacked update package. CheckUpdateFileMd5 reads the checksum list
 * within size bounds, rejects it whole if any line is too long, then compares each listed file's
 * MD5 with its entry after cleaning the entry name. VerifyResource hashes the update file,
 * recovers the signed bytes from the sign file with the built-in RSA public key, and compares the
 * two texts. The digest and the sign-file reader open only regular files, so a directory, pipe or
 * device named in the package fails instead of blocking.
 */
#include "utils/package_checks.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "common/constants/vendor_constants.h"
#include "common/farrow_log.h"
#include "utils/archive.h"
#include "utils/dir_utils.h"
#include "utils/path_utils.h"

namespace dongle {

namespace {

std::string HexText(const unsigned char* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The high nibble comes first: byte 0x3f gives "3f".
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

void LogRsaFailure(const std::string& sign_path, size_t sign_size)
{
    // ERR_get_error takes the earliest queued error. The queue is cleared afterwards so later
    // OpenSSL calls do not see stale errors.
    const unsigned long ec = ERR_get_error();
    FARROW_LOG(Loge, "{} RSA_public_decrypt error, ec: {}", sign_path, ec);
    if (ec != 0) {
        char text[256] = {0};
        ERR_error_string_n(ec, text, sizeof(text));
        FARROW_LOG(Loge, "error lib: {}, error message: {}", ERR_GET_LIB(ec), text);
    }
    ERR_clear_error();
    FARROW_LOG(Loge, "RSA_public_decrypt error, data size: {}", sign_size);
}

// The whole list, if it is within its size bound.
bool ReadChecksumList(const std::string& path, std::string* text)
{
    std::ifstream list(path, std::ios::binary);
    if (!list) {
        const int error = errno;
        FARROW_LOG(Loge, "open file fail, file: {}, ec: {}, msg: {}", path, error, dir::ErrorText(error));
        return false;
    }
    std::vector<char> block(64 * 1024);
    text->clear();
    // The list is read in 64 KiB blocks, stopping once the total passes the bound, so at most one
    // block beyond kMaxChecksumListBytes is ever held.
    while (list) {
        list.read(block.data(), static_cast<std::streamsize>(block.size()));
        text->append(block.data(), static_cast<std::size_t>(list.gcount()));
        if (text->size() > kMaxChecksumListBytes) {
            FARROW_LOG(Loge, "checksum list larger than {} bytes, file: {}", kMaxChecksumListBytes, path);
            return false;
        }
    }
    // The final short read sets eof and fail but not bad, so only a real read error fails here.
    if (list.bad()) {
        FARROW_LOG(Loge, "read file fail, file: {}", path);
        return false;
    }
    return true;
}

// The whole sign file: a regular file of bounded size, opened without blocking.
bool ReadSignFile(const std::string& path, std::vector<unsigned char>* bytes)
{
    int error = 0;
    std::uint64_t size = 0;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(dir::OpenRegularFileForRead(path, size, error),
                                                            &std::fclose);
    if (!file) {
        FARROW_LOG(Loge, "open sign file error, verify fail, file: {}", path);
        FARROW_LOG(Loge, "sign file [{}]: errno: {}, {}", path, error, dir::ErrorText(error));
        return false;
    }
    // The size comes from fstat at open time.
    if (size > kMaxSignFileBytes) {
        FARROW_LOG(Loge, "sign file [{}] has {} bytes, more than {}: not a signature", path, size, kMaxSignFileBytes);
        return false;
    }
    // Read one byte more than the ceiling: a file that grew meanwhile is refused too.
    bytes->resize(kMaxSignFileBytes + 1);
    const size_t got = std::fread(bytes->data(), 1, bytes->size(), file.get());
    // With the 64 KiB ceiling the buffer holds 65537 bytes; receiving all of them means the file
    // is larger than allowed.
    if (std::ferror(file.get()) != 0 || got > kMaxSignFileBytes) {
        FARROW_LOG(Loge, "read sign file [{}] fail", path);
        return false;
    }
    bytes->resize(got);
    return true;
}

}  // namespace

ChecksumLine ParseChecksumLine(const std::string& raw_line)
{
    ChecksumLine result;
    std::string line = raw_line;
    // Lists written on Windows end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') {
        // So "abc *x\r" parses as digest "abc" and name "x".
        line.pop_back();
    }
    if (line.size() <= 1) {
        return result;
    }
    // The first " *" splits the line, so a name may itself contain " *". "d *" has nothing after
    // the marker and is Invalid.
    const auto marker = line.find(" *");
    if (marker == std::string::npos) {
        return result;
    }
    if (marker + 2 >= line.size()) {
        result.kind = ChecksumLine::Kind::Invalid;
        return result;
    }
    result.kind = ChecksumLine::Kind::Entry;
    result.digest = line.substr(0, marker);
    result.name = line.substr(marker + 2);
    return result;
}

bool CheckUpdateFileMd5(const std::string& dir)
{
    if (dir.empty()) {
        return false;
    }
    const std::string base = WithTrailingSeparator(dir);
    const std::string list_path = base + kChecksumListPath;
    std::string text;
    if (!ReadChecksumList(list_path, &text)) {
        return false;
    }
    // The bounds first: a list beyond them fails as a whole, whatever its lines say.
    for (std::string::size_type start = 0; start < text.size();) {
        // A last line without '\n' ends at the text's size: for "ab\ncd" the checked lengths are 2
        // and 2.
        const auto end = std::min(text.find('\n', start), text.size());
        if (end - start > kMaxChecksumLineBytes) {
            FARROW_LOG(Loge, "checksum list line longer than {} bytes, file: {}", kMaxChecksumLineBytes, list_path);
            return false;
        }
        start = end + 1;
    }
    for (std::string::size_type start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const ChecksumLine parsed = ParseChecksumLine(line);
        // Invalid lines are logged and passed over; they do not fail the check.
        if (parsed.kind == ChecksumLine::Kind::Invalid) {
            FARROW_LOG(Logw, "invalid data: {}", line);
            continue;
        }
        if (parsed.kind != ChecksumLine::Kind::Entry) {
            continue;
        }
        // The list comes from the archive before its signature is checked: a name must
        // not make us read outside the unpacked directory (or hang on a device file).
        const auto name = CleanEntryName(parsed.name);
        // The digests are compared as exact text against lower-case hex. A name that is refused or
        // cleans to nothing fails the whole check.
        if (!name || name->empty() || parsed.digest != GetFileMd5(base + *name)) {
            FARROW_LOG(Loge, "The file may be tampered with, filename: {}", parsed.name);
            return false;
        }
    }
    return true;
}

bool VerifyResource(const std::string& sign_path, const std::string& file_path)
{
    if (sign_path.empty() || file_path.empty()) {
        FARROW_LOG(Loge, "sign_path or updatefile_path is empty");
        return false;
    }
    // The file is hashed first. An unreadable file gives "" and is rejected at the final
    // comparison.
    const std::string digest = GetFileMd5(file_path);
    std::vector<unsigned char> signature;
    if (!ReadSignFile(sign_path, &signature)) {
        return false;
    }

    // The -1 makes BIO_new_mem_buf take the key's length from its terminating null.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(constants::kUpdateVerifyKeyPem, -1), &BIO_free);
    if (!bio) {
        FARROW_LOG(Loge, "BIO_new_mem_buf publicKey error");
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        FARROW_LOG(Loge, "PEM_read_bio_RSA_PUBKEY error");
        ERR_clear_error();
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    // Recover the signed bytes (no DigestInfo: the block holds the digest text itself).
    std::vector<unsigned char> recovered(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    // The buffer is sized to the key's modulus, e.g. 128 bytes for a 1024-bit key; recovered_size
    // shrinks to the bytes actually recovered.
    size_t recovered_size = recovered.size();
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0
        || EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &recovered_size, signature.data(), signature.size())
               <= 0) {
        LogRsaFailure(sign_path, signature.size());
        return false;
    }
    // The signed text is the digest plus one trailing byte (a line feed in practice).
    const std::string text(recovered.begin(), recovered.begin() + static_cast<std::ptrdiff_t>(recovered_size));
    // The final byte is dropped: 33 recovered bytes of 32 hex digits plus a line feed leave the 32
    // digits.
    const std::string signed_digest = text.empty() ? std::string() : text.substr(0, text.size() - 1);
    if (digest.empty() || signed_digest != digest) {
        FARROW_LOG(Loge, "md5 error!, {} != {}", signed_digest, digest);
        return false;
    }
    return true;
}

std::string GetFileMd5(const std::string& path)
{
    // A directory would read as empty and a device or pipe might never end.
    int error = 0;
    std::uint64_t file_size = 0;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(dir::OpenRegularFileForRead(path, file_size, error),
                                                          &std::fclose);
    if (!in) {
        return std::string();
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    char block[512];
    for (;;) {
        // A short block marks end of file or an error; ferror below tells them apart.
        const size_t n = std::fread(block, 1, sizeof(block), in.get());
        if (n > 0 && EVP_DigestUpdate(ctx.get(), block, n) != 1) {
            return std::string();
        }
        if (n < sizeof(block)) {
            break;
        }
    }
    if (std::ferror(in.get()) != 0) {
        return std::string();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
        return std::string();
    }
    // MD5 gives 16 bytes, hence 32 hex digits.
    return HexText(digest, size);
}

}  // namespace dongle
