// The update archive: its password and unpacking it into a directory. The
// entries are placed with CleanEntryName (path_utils.h), so nothing lands outside
// the target.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace dongle {

// Where the archive keeps its checksum list and update script, relative to the unpack root.
inline constexpr char kChecksumListPath[] = "kessa/brim/updater/checksum";
inline constexpr char kUpdateScriptPath[] = "kessa/brim/updater/script";

// The 32-character archive password built from the two stored pieces.
std::string GetPackagePassword();
// Password rule applied to any two pieces (exposed so tools and tests can check it).
std::string BuildPackagePassword(const std::string& piece_one, const std::string& piece_two);

// Most bytes one archive may unpack to, far above any real firmware package.
inline constexpr std::uint64_t kMaxUnpackedBytes = 4ull * 1024 * 1024 * 1024;
// Room left free on the target's file system after unpacking.
inline constexpr std::uint64_t kUnpackFreeSpaceMargin = 64ull * 1024 * 1024;

// Empties and recreates dir, then unpacks the archive into it. On failure nothing that
// was unpacked stays behind; why, when given, says what stopped it. stop, when given and
// set, ends the unpacking between entries and between blocks of an entry.
bool UnZipFile(const std::string& archive, const std::string& dir, const std::string& password,
               std::string* why = nullptr, const std::atomic<bool>* stop = nullptr);
// Unpacks every entry under dir; entry names are cleaned so that nothing lands outside it.
// The entries' announced sizes are checked against the bound (the ceiling, and the free
// space of dir's file system less the margin) before anything is written, and what is
// written is counted against the announced sizes and the bound while unpacking.
bool ExtractZipToDir(const std::string& archive, const std::string& dir, const std::string& password,
                     std::string* why = nullptr, const std::atomic<bool>* stop = nullptr);

// Tests only: replaces kMaxUnpackedBytes (0 restores it).
void SetUnpackCeilingForTest(std::uint64_t bytes);

}  // namespace dongle
