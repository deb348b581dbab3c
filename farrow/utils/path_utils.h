// Paths and directories of the update work: the temporary directory, path
// pieces, archive entry names made safe, and emptying and removing an unpack
// directory. Plain functions without shared state.
#pragma once

#include <optional>
#include <string>

namespace dongle {

// Directory for temporary files, with a trailing separator.
std::string GetTempDir();

// "/" and "\" both separate path components.
bool IsSeparator(char c);
// path with the platform's separator appended unless it ends in one (or is empty).
std::string WithTrailingSeparator(const std::string& path);

// Entry name made safe to join onto a target directory: drive prefixes, leading
// separators and ".." steps are dropped. "" means there is nothing to write; none means
// the name cannot be placed safely (the entry fails).
std::optional<std::string> CleanEntryName(const std::string& name);

// Empties the directory and removes it; a link given as the directory is removed, not
// followed. Always true; problems are logged.
bool DeleteDirectory(const std::string& path);
// Empties the directory (path with a trailing separator) without ever leaving it: an
// entry that turns into a link during the walk is removed as a link. Always true;
// problems are logged.
bool MyRemoveDir(const std::string& path);

// Text after the last "/", "\" or ","; the path up to that text.
std::string GetFileName(const std::string& path);
std::string GetFileDir(const std::string& path);

}  // namespace dongle
