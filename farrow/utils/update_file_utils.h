// Update package handling: archive password, unpacking, checksum list, signature check,
// digests and directory clean-up. Plain functions without shared state.
#pragma once

#include <optional>
#include <string>

namespace dongle {

// Where the archive keeps its checksum list and update script, relative to the unpack root.
inline constexpr char kChecksumListPath[] = "kessa/brim/updater/checksum";
inline constexpr char kUpdateScriptPath[] = "kessa/brim/updater/script";

// The 32-character archive password built from the two stored pieces.
std::string GetPackagePassword();
// Password rule applied to any two pieces (exposed so tools and tests can check it).
std::string BuildPackagePassword(const std::string& piece_one, const std::string& piece_two);

// Directory for temporary files, with a trailing separator.
std::string GetTempDir();

// Empties and recreates dir, then unpacks the archive into it. On failure nothing that
// was unpacked stays behind.
bool UnZipFile(const std::string& archive, const std::string& dir, const std::string& password);
// Unpacks every entry under dir; entry names are cleaned so that nothing lands outside it.
bool ExtractZipToDir(const std::string& archive, const std::string& dir, const std::string& password);
// Entry name made safe to join onto the target directory: drive prefixes, leading
// separators and ".." steps are dropped. "" means there is nothing to write; none means
// the name cannot be placed safely (the entry fails).
std::optional<std::string> CleanEntryName(const std::string& name);

// Empties the directory and removes it. Always true; problems are logged.
bool DeleteDirectory(const std::string& path);
// Empties the directory (path with a trailing separator). Always true; problems are logged.
bool MyRemoveDir(const std::string& path);

// Checks every file of the unpacked directory against its checksum list.
bool CheckUpdateFileMd5(const std::string& dir);
// Checks the update file against the RSA signature in the sign file.
bool VerifyResource(const std::string& sign_path, const std::string& file_path);

// One parsed line of the checksum list.
struct ChecksumLine {
    enum class Kind { Skip, Invalid, Entry };
    Kind kind = Kind::Skip;
    std::string digest;
    std::string name;
};
// "digest *name"; lines of one character or without " *" are skipped, "digest *" is invalid.
ChecksumLine ParseChecksumLine(const std::string& line);

// MD5 of the file's bytes as 32 lower-case hex digits; "" if it cannot be read.
std::string GetFileMd5(const std::string& path);
// Text after the last "/", "\" or ","; the path up to that text.
std::string GetFileName(const std::string& path);
std::string GetFileDir(const std::string& path);

}  // namespace dongle
