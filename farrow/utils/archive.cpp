/*
 * Unpacks a password-protected update zip into a directory while bounding what it writes.
 * UnZipFile clears and remakes the target, then ExtractZipToDir opens the archive through a
 * descriptor checked to be a regular file, sums the entries' announced sizes against a bound from
 * UnpackBound, and hands each entry to ExtractEntry. ExtractEntry cleans the name, makes parent
 * directories and copies the data in 64 KiB blocks, counting every block against the entry's
 * announced size and the shared UnpackBudget and checking the stop flag. Failures return false
 * with a reason in why where one is known, and UnZipFile then deletes the whole target.
 */
#include "utils/archive.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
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
    // base must end in a separator, since components are appended to it directly: base "x/" and
    // "a/b" make "x/a", then "x/a/b".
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

// When nonzero, UnpackBound uses it instead of kMaxUnpackedBytes; it is atomic because
// SetUnpackCeilingForTest may set it from a thread other than the unpacking one.
std::atomic<std::uint64_t> g_ceiling_for_test{0};

// What the whole archive may write, and what it has written so far.
struct UnpackBudget {
    // written sums the bytes of all entries so far, so the bound holds for the archive as a whole
    // rather than per entry.
    std::uint64_t bound = 0;
    std::uint64_t written = 0;
    // Set from another thread: unpacking ends at the next block.
    const std::atomic<bool>* stop = nullptr;

    bool Stopped() const { return stop != nullptr && stop->load(); }
};

constexpr char kStoppedText[] = "stopped";

void SetWhy(std::string* why, const std::string& text)
{
    if (why != nullptr) {
        *why = text;
    }
}

// The ceiling, lowered to the free space of dir's file system less the margin.
std::uint64_t UnpackBound(const std::string& dir)
{
    const std::uint64_t test_ceiling = g_ceiling_for_test.load();
    const std::uint64_t ceiling = test_ceiling != 0 ? test_ceiling : kMaxUnpackedBytes;
    std::uint64_t free_bytes = 0;
    int error = 0;
    // With the free space unknown, the ceiling alone limits the unpacking.
    if (!dir::FreeSpace(dir, free_bytes, error)) {
        FARROW_LOG(Logw, "free space of [{}] unknown, errno: {}; unpacking up to {} bytes", dir, error, ceiling);
        return ceiling;
    }
    // With 100 MiB free and the 64 MiB margin, 36 MiB may be written; with less free than the
    // margin the bound is 0, so any entry announcing or yielding a byte fails.
    const std::uint64_t usable = free_bytes > kUnpackFreeSpaceMargin ? free_bytes - kUnpackFreeSpaceMargin : 0;
    return std::min(ceiling, usable);
}

bool ExtractEntry(zip_t* archive, zip_uint64_t index, const std::string& base, UnpackBudget& budget, std::string* why)
{
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) {
        FARROW_LOG(Loge, "entry {}: no name, {}", index, zip_strerror(archive));
        return false;
    }
    const std::string name = raw_name;
    const auto cleaned = CleanEntryName(name);
    // A name that cannot be placed inside the target fails the whole archive; one that cleans to
    // nothing is skipped as a success.
    if (!cleaned) {
        FARROW_LOG(Loge, "entry {}: name [{}] cannot be placed inside the target", index, name);
        return false;
    }
    if (cleaned->empty()) {
        return true;
    }
    int error = 0;
    // The raw name's trailing separator marks a directory entry: only its directories are made,
    // and no data is read.
    if (IsSeparator(name.back())) {
        if (!MakeDirectories(base, *cleaned, error)) {
            FARROW_LOG(Loge, "entry [{}]: mkdir failed, errno: {}", name, error);
            return false;
        }
        return true;
    }
    // A file entry's parent directories are made first; a name without '/' lands directly in base.
    const auto slash = cleaned->rfind('/');
    if (slash != std::string::npos && !MakeDirectories(base, cleaned->substr(0, slash), error)) {
        FARROW_LOG(Loge, "entry [{}]: mkdir failed, errno: {}", name, error);
        return false;
    }

    std::string target = base;
    // Cleaned names join their components with '/', turned into the platform separator for the
    // file path.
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
    // OpenFileForWrite does not follow a link at the last component, so an entry cannot write
    // through a link an earlier entry left.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(dir::OpenFileForWrite(target, error), &std::fclose);
    if (!out) {
        FARROW_LOG(Loge, "entry [{}]: create [{}] failed, errno: {}", name, target, error);
        return false;
    }
    // The header's size is a claim: what comes out is counted against it and the budget.
    const bool size_known = (stat.valid & ZIP_STAT_SIZE) != 0;
    std::uint64_t entry_written = 0;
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
        // The stop flag is checked after each block is read and before it is written, so a stop
        // ends the entry within one block.
        if (budget.Stopped()) {
            SetWhy(why, kStoppedText);
            FARROW_LOG(Logw, "entry [{}]: unpacking stopped", name);
            return false;
        }
        entry_written += static_cast<std::uint64_t>(n);
        budget.written += static_cast<std::uint64_t>(n);
        // An entry announcing 1000 bytes whose first block yields 65536 fails here, before that
        // block is written; an entry without a known size is limited only by the budget.
        if (size_known && entry_written > stat.size) {
            const std::string text =
                fmt::format("entry [{}] unpacks to more than the {} bytes it announces", name, stat.size);
            SetWhy(why, text);
            FARROW_LOG(Loge, "{}", text);
            return false;
        }
        // Both counts are raised before fwrite, so no byte beyond the bound ever reaches the file.
        if (budget.written > budget.bound) {
            const std::string text = fmt::format("the archive unpacks to more than {} bytes", budget.bound);
            SetWhy(why, text);
            FARROW_LOG(Loge, "{}", text);
            return false;
        }
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
            FARROW_LOG(Loge, "entry [{}]: write [{}] failed", name, target);
            return false;
        }
    }
    // release() keeps the unique_ptr from closing the file a second time; closing can fail when
    // buffered data does not flush.
    if (std::fclose(out.release()) != 0) {
        FARROW_LOG(Loge, "entry [{}]: write [{}] failed", name, target);
        return false;
    }
    return true;
}

}  // namespace

// piece_one is kept as is; each byte of piece_two is shifted by 4 modulo 128 and raised by 48 when
// below 48, so every added character has a code from 48 to 127: 'z' (122) gives 126 '~', and a
// byte 10 gives 14, then 62 '>'.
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

void SetUnpackCeilingForTest(std::uint64_t bytes)
{
    g_ceiling_for_test = bytes;
}

bool UnZipFile(const std::string& archive, const std::string& dir, const std::string& password, std::string* why,
               const std::atomic<bool>* stop)
{
    // Its result is not checked: MakeNewDirectory below fails when anything is left, and so tells
    // whether the clearing worked.
    DeleteDirectory(dir);
    int error = 0;
    // A directory that survived the clearing still holds old files, which must not mix
    // with the new package.
    if (!dir::MakeNewDirectory(dir, error)) {
        FARROW_LOG(Loge, "mkdir failed,dir:[{}],file:[{}],errno:[{}]", dir, archive, error);
        SetWhy(why, fmt::format("the directory cannot be made: {}", dir::ErrorText(error)));
        return false;
    }
    if (!ExtractZipToDir(archive, dir, password, why, stop)) {
        // A half-unpacked package must not be mistaken for a good one later.
        DeleteDirectory(dir);
        return false;
    }
    return true;
}

bool ExtractZipToDir(const std::string& archive, const std::string& dir, const std::string& password, std::string* why,
                     const std::atomic<bool>* stop)
{
    // Read through the descriptor that was checked to be a regular file.
    std::uint64_t archive_size = 0;
    int open_error = 0;
    std::FILE* file = dir::OpenRegularFileForRead(archive, archive_size, open_error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = file != nullptr ? zip_source_filep_create(file, 0, -1, &error) : nullptr;
    zip_t* handle = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    // Whatever holds the FILE at the point of failure frees it: the source once it was made,
    // otherwise the file itself.
    if (handle == nullptr) {
        if (source != nullptr) {
            zip_source_free(source);
        } else if (file != nullptr) {
            std::fclose(file);
        }
        SetWhy(why, "the archive cannot be opened");
        FARROW_LOG(Loge, "OpenZip failed,unzip src path:{},dest path:{}", archive, dir);
        return false;
    }
    // zip_discard closes the archive without writing anything back to it.
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(handle, &zip_discard);
    // An empty password sets none, so an archive without encryption opens as is.
    if (!password.empty() && zip_set_default_password(zip.get(), password.c_str()) != 0) {
        SetWhy(why, "the archive cannot be opened");
        FARROW_LOG(Loge, "OpenZip failed,unzip src path:{},dest path:{}", archive, dir);
        return false;
    }
    const std::string base = WithTrailingSeparator(dir);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    UnpackBudget budget;
    budget.bound = UnpackBound(base);
    budget.stop = stop;
    // The announced sizes first: a package that cannot fit costs nothing to refuse.
    std::uint64_t announced = 0;
    // Each entry adds at most bound + 1, and the loop ends once the sum passes the bound, so the
    // sum cannot overflow; with a bound of 1000, entries announcing 600 and 500 are refused before
    // anything is written. Entries whose stat fails or lacks a size add nothing here.
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &stat) == 0
            && (stat.valid & ZIP_STAT_SIZE) != 0) {
            announced += std::min<std::uint64_t>(stat.size, budget.bound + 1);
        }
        if (announced > budget.bound) {
            const std::string text = fmt::format("the archive announces more than {} bytes unpacked", budget.bound);
            SetWhy(why, text);
            FARROW_LOG(Loge, "{}, src path:{}, dest path:{}", text, archive, dir);
            return false;
        }
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        if (budget.Stopped()) {
            SetWhy(why, kStoppedText);
            FARROW_LOG(Logw, "unpacking of {} stopped", archive);
            return false;
        }
        if (!ExtractEntry(zip.get(), static_cast<zip_uint64_t>(i), base, budget, why)) {
            FARROW_LOG(Loge, "unzip item error");
            // A more specific reason set by ExtractEntry is kept; the generic text fills in only
            // when there is none.
            if (why != nullptr && why->empty()) {
                *why = "an entry cannot be unpacked";
            }
            return false;
        }
    }
    return true;
}

}  // namespace dongle
