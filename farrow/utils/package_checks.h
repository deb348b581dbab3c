// Checks of an unpacked update package: every file against the archive's
// checksum list, and the update file against its RSA signature; file digests.
#pragma once

#include <cstddef>
#include <string>

namespace dongle {

// Bounds of the checksum list, which is read before the package's signature is
// checked: a longer list or line fails the check.
inline constexpr std::size_t kMaxChecksumListBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxChecksumLineBytes = 64 * 1024;

// The sign file holds one RSA block (128 bytes); anything far larger is not a signature.
inline constexpr std::size_t kMaxSignFileBytes = 64 * 1024;

// Checks every file of the unpacked directory against its checksum list.
bool CheckUpdateFileMd5(const std::string& dir);
// Checks the update file against the RSA signature in the sign file. Both must be regular
// files, the sign file at most kMaxSignFileBytes.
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

}  // namespace dongle
