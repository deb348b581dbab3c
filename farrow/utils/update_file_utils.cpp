/*
 * Takes an update package from archive file to checked directory. ExtractZipToDir opens the
 * archive read-only with libzip and writes each entry below the target through ExtractEntry, whose
 * names pass CleanEntryName first; UnZipFile wraps this with clearing and recreating the target.
 * VerifyResource compares the archive's MD5 with an RSA-signed digest, and CheckUpdateFileMd5
 * compares each file named in the unpacked checksum list with its MD5. DeleteDirectory and
 * MyRemoveDir empty and remove directories, logging problems instead of failing. The functions
 * share no state, and the password is rebuilt from the stored pieces on each call.
 */
#include "utils/update_file_utils.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/constants/vendor_constants.h"
#include "common/farrow_log.h"
#include "utils/dir_utils.h"

namespace dongle {

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::string WithTrailingSeparator(const std::string& path)
{
    if (path.empty() || IsSeparator(path.back())) {
        return path;
    }
    return path + dir::Separator();
}

// Creates every directory of a cleaned relative path (components joined by "/") below base.
bool MakeDirectories(const std::string& base, const std::string& relative, int& error)
{
    // current grows one component at a time: base "t/" and relative "a/b" make "t/a" and then
    // "t/a/b", each followed by the separator for the next step. The first failure stops the walk
    // and leaves its errno in error.
    std::string current = base;
    std::string::size_type start = 0;
    while (start < relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        current += relative.substr(start, end - start);
        if (!dir::MakeDirectory(current, error)) {
            return false;
        }
        current.push_back(dir::Separator());
        start = end + 1;
    }
    return true;
}

// Writes one entry below base, which must end in a separator. It returns false on any failure,
// leaving whatever was already written for the caller to remove.
bool ExtractEntry(zip_t* archive, zip_uint64_t index, const std::string& base)
{
    // ZIP_FL_ENC_GUESS lets libzip guess the stored name's encoding when returning it.
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) {
        FARROW_LOG(Loge, "entry {}: no name, {}", index, zip_strerror(archive));
        return false;
    }
    const std::string name = raw_name;
    const auto cleaned = CleanEntryName(name);
    if (!cleaned) {
        FARROW_LOG(Loge, "entry {}: name [{}] cannot be placed inside the target", index, name);
        return false;
    }
    // Names that clean to nothing, such as "/" or "../", are skipped without writing anything.
    if (cleaned->empty()) {
        return true;
    }
    int error = 0;
    // A directory entry is recognized by its raw name ending in a separator, and only its
    // directories are created.
    if (IsSeparator(name.back())) {
        if (!MakeDirectories(base, *cleaned, error)) {
            FARROW_LOG(Loge, "entry [{}]: mkdir failed, errno: {}", name, error);
            return false;
        }
        return true;
    }
    // For a file, its parent directories are made first: "a/b/f" creates a and then a/b.
    const auto slash = cleaned->rfind('/');
    if (slash != std::string::npos && !MakeDirectories(base, cleaned->substr(0, slash), error)) {
        FARROW_LOG(Loge, "entry [{}]: mkdir failed, errno: {}", name, error);
        return false;
    }

    // Cleaned names always use "/", which is mapped to the platform separator for the file path.
    std::string target = base;
    for (char c : *cleaned) {
        target.push_back(c == '/' ? dir::Separator() : c);
    }
    // Refused up front: libzip's own error path for these leaks memory.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        FARROW_LOG(Loge, "entry [{}]: stat failed, {}", name, zip_strerror(archive));
        return false;
    }
    if (((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && !zip_compression_method_supported(stat.comp_method, 0))
        || ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0
            && !zip_encryption_method_supported(stat.encryption_method, 0))) {
        FARROW_LOG(Loge, "entry [{}]: compression {} or encryption {} not supported", name, stat.comp_method,
                   stat.encryption_method);
        return false;
    }
    // zip_fclose releases the entry on every return below.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> source(zip_fopen_index(archive, index, 0), &zip_fclose);
    if (!source) {
        FARROW_LOG(Loge, "entry [{}]: open failed, {}", name, zip_strerror(archive));
        return false;
    }
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(dir::OpenFileForWrite(target, error), &std::fclose);
    if (!out) {
        FARROW_LOG(Loge, "entry [{}]: create [{}] failed, errno: {}", name, target, error);
        return false;
    }
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        // zip_fread gives the bytes read, 0 at the entry's end and a negative value on error.
        const zip_int64_t n = zip_fread(source.get(), buffer.data(), buffer.size());
        if (n < 0) {
            FARROW_LOG(Loge, "entry [{}]: read failed, {}", name, zip_file_strerror(source.get()));
            return false;
        }
        if (n == 0) {
            break;
        }
        // A short write fails the entry instead of leaving a truncated file that counts as
        // written.
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
            FARROW_LOG(Loge, "entry [{}]: write [{}] failed", name, target);
            return false;
        }
    }
    // release hands the stream over so that fclose runs once and its result can be checked.
    // Buffered data is written only at close, so a full disk may show up only here.
    if (std::fclose(out.release()) != 0) {
        FARROW_LOG(Loge, "entry [{}]: write [{}] failed", name, target);
        return false;
    }
    return true;
}

// Each byte becomes two digits, high nibble first: 0xA5 gives "a5", so size bytes give 2 * size
// characters.
std::string HexText(const unsigned char* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// Logs the oldest queued OpenSSL error, then clears the queue so later OpenSSL calls on this
// thread do not report it again.
void LogRsaFailure(const std::string& sign_path, size_t sign_size)
{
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

}  // namespace

// Appends a transformed copy of piece_two to piece_one. Each byte is raised by 4, taken mod 128,
// and raised by 48 more when below 48, so every appended character lies in 48..127. For example,
// byte 126 gives 130 % 128 = 2, which is below 48 and so becomes 50.
std::string BuildPackagePassword(const std::string& piece_one, const std::string& piece_two)
{
    std::string password = piece_one;
    for (unsigned char c : piece_two) {
        int code = (c + 4) % 128;
        if (code < 48) {
            code += 48;
        }
        password.push_back(static_cast<char>(code));
    }
    return password;
}

std::string GetPackagePassword()
{
    return BuildPackagePassword(constants::kPasswordPieceOne, constants::kPasswordPieceTwo);
}

std::string GetTempDir()
{
    return dir::TempDirectory();
}

bool UnZipFile(const std::string& archive, const std::string& dir, const std::string& password)
{
    // Clears whatever an earlier run left in dir. DeleteDirectory always returns true, so success
    // is judged by the creation below.
    DeleteDirectory(dir);
    int error = 0;
    // A directory that survived the clearing still holds old files, which must not mix
    // with the new package.
    if (!dir::MakeNewDirectory(dir, error)) {
        FARROW_LOG(Loge, "mkdir failed,dir:[{}],file:[{}],errno:[{}]", dir, archive, error);
        return false;
    }
    if (!ExtractZipToDir(archive, dir, password)) {
        // A half-unpacked package must not be mistaken for a good one later.
        DeleteDirectory(dir);
        return false;
    }
    return true;
}

// Stops at the first entry that fails and returns false, leaving earlier entries on disk for the
// caller to remove.
bool ExtractZipToDir(const std::string& archive, const std::string& dir, const std::string& password)
{
    int open_error = 0;
    zip_t* handle = zip_open(archive.c_str(), ZIP_RDONLY, &open_error);
    if (handle == nullptr) {
        FARROW_LOG(Loge, "OpenZip failed,unzip src path:{},dest path:{}", archive, dir);
        return false;
    }
    // zip_discard closes the read-only archive on every return without writing anything back.
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(handle, &zip_discard);
    if (!password.empty() && zip_set_default_password(zip.get(), password.c_str()) != 0) {
        FARROW_LOG(Loge, "OpenZip failed,unzip src path:{},dest path:{}", archive, dir);
        return false;
    }
    // Entry paths are built as base plus the cleaned name, so base needs its trailing separator.
    const std::string base = WithTrailingSeparator(dir);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (!ExtractEntry(zip.get(), static_cast<zip_uint64_t>(i), base)) {
            FARROW_LOG(Loge, "unzip item error");
            return false;
        }
    }
    return true;
}

// For example, "C:/a/../b" first loses "C:", then the leading "/", then everything up to and
// including "/../", leaving "b".
std::optional<std::string> CleanEntryName(const std::string& name)
{
    std::string text = name;
    // The traditional cleaning: drive prefixes, leading separators, anything up to a "..".
    for (bool changed = true; changed;) {
        changed = false;
        // A colon in the second place counts as a drive prefix whatever the first character is, so
        // "x:y" becomes "y".
        if (text.size() >= 2 && text[1] == ':') {
            text.erase(0, 2);
            changed = true;
        } else if (!text.empty() && IsSeparator(text[0])) {
            text.erase(0, 1);
            changed = true;
        } else {
            // The earliest of the four spellings of a ".." step is used, and everything before and
            // including it goes: "a/b/../c" becomes "c".
            std::string::size_type cut = std::string::npos;
            for (const char* step : {"\\..\\", "\\../", "/../", "/..\\"}) {
                cut = std::min(cut, text.find(step));
            }
            if (cut != std::string::npos) {
                text.erase(0, cut + 4);
                changed = true;
            }
        }
    }
    // It misses a leading "../" and a trailing "/..": rebuild from the remaining
    // components, dropping every "." and "..".
    std::string cleaned;
    std::string::size_type start = 0;
    // Each pass takes the text up to the next separator, and "." and ".." parts are dropped. For
    // example, "../x/.." passes the loop above unchanged and comes out as "x".
    while (start <= text.size()) {
        auto end = start;
        while (end < text.size() && !IsSeparator(text[end])) {
            ++end;
        }
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == "." || part == "..") {
            continue;
        }
        // A colon past the drive prefix names a stream on some systems; refuse it everywhere.
        if (part.find(':') != std::string::npos) {
            return std::nullopt;
        }
        // Surviving parts are joined with "/" whatever separator the entry used, so "a\b" becomes
        // "a/b".
        if (!cleaned.empty()) {
            cleaned.push_back('/');
        }
        cleaned += part;
    }
    return cleaned;
}

bool DeleteDirectory(const std::string& path)
{
    int error = 0;
    // Unpack directories sit in the shared temp directory: a link planted there must
    // not make us empty whatever it points at.
    std::string bare = path;
    // Trailing separators are stripped so that the link test sees the entry itself; one character
    // is kept, so "/" stays "/".
    while (bare.size() > 1 && IsSeparator(bare.back())) {
        bare.pop_back();
    }
    if (dir::IsSymbolicLink(bare)) {
        if (!dir::RemoveFile(bare, error)) {
            FARROW_LOG(Loge, "remove failed,path:{},errno:{}", bare, error);
        }
        return true;
    }
    // dir::RemoveDirectory is called only after the contents are cleared. A failed removal is
    // logged and tried once more.
    MyRemoveDir(WithTrailingSeparator(path));
    if (!dir::RemoveDirectory(path, error)) {
        FARROW_LOG(Loge, "_rmdir failed,dir:{},errno:{}", path, error);
        if (!dir::RemoveDirectory(path, error)) {
            FARROW_LOG(Loge, "RemoveDirectoryA failed,dir:{},errno:{}", path, error);
        }
    }
    return true;
}

// Walks the listing of path depth-first: subdirectories are emptied by recursion and then removed,
// and files are removed. Each failure is logged and the walk goes on. Names are appended directly,
// so path must end in a separator.
bool MyRemoveDir(const std::string& path)
{
    std::vector<dir::DirEntry> entries;
    int error = 0;
    // A directory that cannot be listed is left as it is, and the call still returns true.
    if (!dir::ListDirectory(path, entries, error)) {
        FARROW_LOG(Logw, "_findfirst error:{} ", error);
        return true;
    }
    for (const auto& entry : entries) {
        const std::string full = path + entry.name;
        if (entry.is_directory) {
            MyRemoveDir(full + dir::Separator());
            if (!dir::RemoveDirectory(full, error)) {
                FARROW_LOG(Loge, "_rmdir failed,path:{},errno:{}", full, error);
            }
        } else if (!dir::RemoveFile(full, error)) {
            FARROW_LOG(Loge, "remove failed,path:{},errno:{}", full, error);
        }
    }
    return true;
}

// For example, "0a1b *dir/f" gives digest "0a1b" and name "dir/f". The first " *" splits the line,
// so a name may itself contain " *".
ChecksumLine ParseChecksumLine(const std::string& raw_line)
{
    ChecksumLine result;
    std::string line = raw_line;
    // Lists written on Windows end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // An empty line, or one with a single character after its CR is dropped, is skipped without
    // being called invalid.
    if (line.size() <= 1) {
        return result;
    }
    const auto marker = line.find(" *");
    if (marker == std::string::npos) {
        return result;
    }
    // "abc *" has its marker at 3, and 3 + 2 = 5 reaches the line's size, so there is no name and
    // the line is invalid.
    if (marker + 2 >= line.size()) {
        result.kind = ChecksumLine::Kind::Invalid;
        return result;
    }
    result.kind = ChecksumLine::Kind::Entry;
    result.digest = line.substr(0, marker);
    result.name = line.substr(marker + 2);
    return result;
}

// Reads the list at kChecksumListPath below dir line by line. Invalid lines are logged and
// skipped, and lines without " *" are ignored. The first entry whose name cannot be placed, or
// whose file's digest differs, fails the whole check. A list with no entries passes.
bool CheckUpdateFileMd5(const std::string& dir)
{
    // An empty dir would make the list path relative to the working directory, so it fails at
    // once.
    if (dir.empty()) {
        return false;
    }
    const std::string base = WithTrailingSeparator(dir);
    const std::string list_path = base + kChecksumListPath;
    std::ifstream list(list_path, std::ios::binary);
    if (!list) {
        const int error = errno;
        FARROW_LOG(Loge, "open file fail, file: {}, ec: {}, msg: {}", list_path, error, dir::ErrorText(error));
        return false;
    }
    std::string line;
    while (std::getline(list, line)) {
        const ChecksumLine parsed = ParseChecksumLine(line);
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
        // The digests are compared as exact text, so a listed digest must be lower-case hex as
        // GetFileMd5 writes it.
        if (!name || name->empty() || parsed.digest != GetFileMd5(base + *name)) {
            FARROW_LOG(Loge, "The file may be tampered with, filename: {}", parsed.name);
            return false;
        }
    }
    return true;
}

// Computes the file's MD5, then recovers the signed bytes from the whole sign file with the RSA
// public key in kUpdateVerifyKeyPem and PKCS#1 v1.5 padding, and compares the two.
bool VerifyResource(const std::string& sign_path, const std::string& file_path)
{
    if (sign_path.empty() || file_path.empty()) {
        FARROW_LOG(Loge, "sign_path or updatefile_path is empty");
        return false;
    }
    // The digest is taken first. An unreadable file yields "", which fails the comparison at the
    // end.
    const std::string digest = GetFileMd5(file_path);
    std::ifstream sign_file(sign_path, std::ios::binary);
    if (!sign_file) {
        FARROW_LOG(Loge, "open sign file error, verify fail, file: {}", sign_path);
        return false;
    }
    const std::vector<unsigned char> signature((std::istreambuf_iterator<char>(sign_file)),
                                               std::istreambuf_iterator<char>());

    // A length of -1 makes the BIO read the PEM text up to its terminating NUL.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(constants::kUpdateVerifyKeyPem, -1), &BIO_free);
    if (!bio) {
        FARROW_LOG(Loge, "BIO_new_mem_buf publicKey error");
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            &EVP_PKEY_free);
    // Only an RSA key is accepted, since the padding set below is an RSA setting.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        FARROW_LOG(Loge, "PEM_read_bio_RSA_PUBKEY error");
        ERR_clear_error();
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    // Recover the signed bytes (no DigestInfo: the block holds the digest text itself).
    std::vector<unsigned char> recovered(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    // recovered_size starts as the buffer's capacity, the key's size in bytes, and comes back as
    // the number of bytes actually recovered.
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
    // For example, recovered text of 33 bytes, 32 hex digits and a line feed, leaves the 32
    // digits; empty text leaves an empty digest.
    const std::string signed_digest = text.empty() ? std::string() : text.substr(0, text.size() - 1);
    // An empty digest means the file could not be hashed. It must fail even when the signed text
    // is a single byte and so also yields an empty digest.
    if (digest.empty() || signed_digest != digest) {
        FARROW_LOG(Loge, "md5 error!, {} != {}", signed_digest, digest);
        return false;
    }
    return true;
}

std::string GetFileMd5(const std::string& path)
{
    // A directory would read as empty and a device or pipe might never end.
    if (!dir::IsRegularFile(path)) {
        return std::string();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    char block[512];
    // The last read is usually short and sets failbit, but gcount still reports its bytes, so they
    // are hashed before the loop ends.
    while (in) {
        in.read(block, sizeof(block));
        const auto n = in.gcount();
        if (n > 0 && EVP_DigestUpdate(ctx.get(), block, static_cast<size_t>(n)) != 1) {
            return std::string();
        }
    }
    // eof and failbit end a normal read; only badbit marks a read error.
    if (in.bad()) {
        return std::string();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
        return std::string();
    }
    // MD5 yields 16 bytes, so the result has 32 hex digits.
    return HexText(digest, size);
}

// For example, "up/pkg,v1" gives "v1". A path without any of the three characters is returned
// whole.
std::string GetFileName(const std::string& path)
{
    const auto pos = path.find_last_of("/\\,");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// The name is found as the last occurrence of that text, which is the tail, so "dir/x" gives
// "dir/" and "x" gives "". A path ending in a separator has an empty name, which rfind places at
// the end, so the whole path is returned.
std::string GetFileDir(const std::string& path)
{
    const std::string name = GetFileName(path);
    const auto pos = path.rfind(name);
    if (pos == std::string::npos) {
        return std::string();
    }
    return path.substr(0, pos);
}

}  // namespace dongle
