#include "utils/archive.h"

#include <zip.h>

#include <array>
#include <cstdio>
#include <memory>

#include "common/constants/vendor_constants.h"
#include "common/farrow_log.h"
#include "utils/dir_utils.h"
#include "utils/path_utils.h"

namespace dongle {

namespace {

// Creates every directory of a cleaned relative path (components joined by "/") below base.
bool MakeDirectories(const std::string& base, const std::string& relative, int& error)
{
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

bool ExtractEntry(zip_t* archive, zip_uint64_t index, const std::string& base)
{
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
    if (cleaned->empty()) {
        return true;
    }
    int error = 0;
    if (IsSeparator(name.back())) {
        if (!MakeDirectories(base, *cleaned, error)) {
            FARROW_LOG(Loge, "entry [{}]: mkdir failed, errno: {}", name, error);
            return false;
        }
        return true;
    }
    const auto slash = cleaned->rfind('/');
    if (slash != std::string::npos && !MakeDirectories(base, cleaned->substr(0, slash), error)) {
        FARROW_LOG(Loge, "entry [{}]: mkdir failed, errno: {}", name, error);
        return false;
    }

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
        const zip_int64_t n = zip_fread(source.get(), buffer.data(), buffer.size());
        if (n < 0) {
            FARROW_LOG(Loge, "entry [{}]: read failed, {}", name, zip_file_strerror(source.get()));
            return false;
        }
        if (n == 0) {
            break;
        }
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
            FARROW_LOG(Loge, "entry [{}]: write [{}] failed", name, target);
            return false;
        }
    }
    if (std::fclose(out.release()) != 0) {
        FARROW_LOG(Loge, "entry [{}]: write [{}] failed", name, target);
        return false;
    }
    return true;
}

}  // namespace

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

bool UnZipFile(const std::string& archive, const std::string& dir, const std::string& password)
{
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

bool ExtractZipToDir(const std::string& archive, const std::string& dir, const std::string& password)
{
    int open_error = 0;
    zip_t* handle = zip_open(archive.c_str(), ZIP_RDONLY, &open_error);
    if (handle == nullptr) {
        FARROW_LOG(Loge, "OpenZip failed,unzip src path:{},dest path:{}", archive, dir);
        return false;
    }
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(handle, &zip_discard);
    if (!password.empty() && zip_set_default_password(zip.get(), password.c_str()) != 0) {
        FARROW_LOG(Loge, "OpenZip failed,unzip src path:{},dest path:{}", archive, dir);
        return false;
    }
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

}  // namespace dongle
