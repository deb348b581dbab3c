// File-system primitives behind the update file helpers; one implementation per platform
// (linux/dir_utils.cpp). Paths are UTF-8; a platform that needs another encoding
// converts inside its implementation.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace dongle {
namespace dir {

struct DirEntry {
    std::string name;
    // A real directory; a link to one counts as a plain entry, so removal never follows it.
    bool is_directory = false;
};

// The platform's path separator.
char Separator();
// Directory for temporary files, with a trailing separator.
std::string TempDirectory();
// Entries of a directory without "." and "..". False (error number set) when it cannot be listed.
bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries, int& error);
// One level; an existing real directory counts as success.
bool MakeDirectory(const std::string& path, int& error);
// One level; fails (EEXIST) when anything is already there.
bool MakeNewDirectory(const std::string& path, int& error);
bool RemoveDirectory(const std::string& path, int& error);
// Creates a new directory that only this user can enter, named prefix plus a unique
// suffix, under the temporary folder; its path (no trailing separator) goes to path.
bool MakePrivateTempDirectory(const std::string& prefix, std::string& path, int& error);
bool RemoveFile(const std::string& path, int& error);
bool IsDirectory(const std::string& path);
bool IsSymbolicLink(const std::string& path);
// A regular file, after following links (devices and pipes are not).
bool IsRegularFile(const std::string& path);
// Creates or truncates a file for binary writing without following a link at the last
// component. The caller closes it.
std::FILE* OpenFileForWrite(const std::string& path, int& error);
// Text of an error number.
std::string ErrorText(int error);

}  // namespace dir
}  // namespace dongle
