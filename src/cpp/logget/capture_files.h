// What sharing a capture asks of the file system beyond Qt: file names as
// they are (a name that is not UTF-8 still names a file), reading that never
// goes through a link, a rename that never replaces, and whether the process
// that left a temporary file behind still runs. Each platform directory
// provides these functions. Paths are UTF-8 (on Linux, bytes as they are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capturefiles {

struct File {
    // Relative to the folder, "/" between folders; the name's own bytes
    // (Windows: UTF-8, an unpaired surrogate as its three-byte form).
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970
};

// Regular files below folder, sub-folders included, sorted by path. Links,
// and whatever is neither a regular file nor a folder, are left out and not
// followed. False, with the reason, when a folder cannot be read or there are
// more than max_files files or max_bytes bytes.
bool ListFiles(const std::string& folder, std::size_t max_files, std::uint64_t max_bytes, std::vector<File>* files,
               std::string* error);

// folder/path opened for reading, refusing a link on the way and anything
// but a regular file: a C runtime file descriptor, or -1 with the reason.
int OpenFile(const std::string& folder, const std::string& path, std::string* error);

// Renames from to to, unless to exists (even as a dangling link): then false
// with *exists set. Nothing is ever replaced.
bool RenameNoReplace(const std::string& from, const std::string& to, bool* exists, std::string* error);

bool ProcessRunning(std::int64_t pid);

}  // namespace capturefiles
