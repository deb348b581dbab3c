// The update archive: its password and unpacking it into a directory. The
// entries are placed with CleanEntryName (path_utils.h), so nothing lands outside
// the target.
#pragma once

#include <string>

namespace dongle {

// Where the archive keeps its checksum list and update script, relative to the unpack root.
inline constexpr char kChecksumListPath[] = "kessa/brim/updater/checksum";
inline constexpr char kUpdateScriptPath[] = "kessa/brim/updater/script";

// The 32-character archive password built from the two stored pieces.
std::string GetPackagePassword();
// Password rule applied to any two pieces (exposed so tools and tests can check it).
std::string BuildPackagePassword(const std::string& piece_one, const std::string& piece_two);

// Empties and recreates dir, then unpacks the archive into it. On failure nothing that
// was unpacked stays behind.
bool UnZipFile(const std::string& archive, const std::string& dir, const std::string& password);
// Unpacks every entry under dir; entry names are cleaned so that nothing lands outside it.
bool ExtractZipToDir(const std::string& archive, const std::string& dir, const std::string& password);

}  // namespace dongle
