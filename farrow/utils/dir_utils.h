// File-system primitives behind the update file helpers; one implementation per
// platform (linux/dir_utils.cpp, windows/dir_utils.cpp). Paths are UTF-8; a platform
// that needs another encoding converts inside its implementation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// windows.h makes RemoveDirectory a macro for RemoveDirectoryA or
// RemoveDirectoryW, in the files that include it and not in the others: the
// function keeps its name here whatever came before, and answers to the renamed
// calls too (Windows code calls the system's RemoveDirectoryW by name).
#pragma push_macro("RemoveDirectory")
#undef RemoveDirectory

namespace dongle {
namespace dir {

// One thing that went wrong while emptying a directory.
struct RemoveProblem {
    enum class Kind { List, RemoveDirectory, RemoveFile };
    Kind kind = Kind::List;
    std::string path;
    int error = 0;
};

// The platform's path separator.
char Separator();
// Directory for temporary files, with a trailing separator.
std::string TempDirectory();
// Empties the directory at path, depth first, without ever leaving it: each level is
// opened relative to its parent without following links, and entries are removed
// relative to the level they were found in. A link, whenever it appears (also in place
// of a directory listed a moment before, or as path itself), is removed or refused,
// never followed. Problems are reported and do not stop the walk.
void EmptyDirectory(const std::string& path, const std::function<void(const RemoveProblem&)>& report);
// One level; an existing real directory counts as success.
bool MakeDirectory(const std::string& path, int& error);
// One level; fails (EEXIST) when anything is already there.
bool MakeNewDirectory(const std::string& path, int& error);
bool RemoveDirectory(const std::string& path, int& error);
#ifdef _WIN32
inline bool RemoveDirectoryA(const std::string& path, int& error)
{
    return RemoveDirectory(path, error);
}
inline bool RemoveDirectoryW(const std::string& path, int& error)
{
    return RemoveDirectory(path, error);
}
#endif
// Creates a new directory that only this user can enter, named prefix plus a unique
// suffix, under the temporary folder; its path (no trailing separator) goes to path.
bool MakePrivateTempDirectory(const std::string& prefix, std::string& path, int& error);
// Directories of one process alone, all under one folder of the temporary directory that
// only this user may enter (OwnedTempFolder). Each is held by its process while it lives,
// so those of a process that was killed can be told from those in use and removed.
struct HeldDirectory {
    std::string path;  // no trailing separator
    // What keeps it held; -1 when it was made outside the owned folder (see below).
    std::intptr_t hold = -1;
};
// The owned folder: "marlix-UID" (Linux) or "marlix" (Windows) in TempDirectory().
std::string OwnedTempFolder();
// Makes prefix plus a unique suffix in the owned folder, only this user may enter it, and
// holds it. When the owned folder is not a folder of this user's alone, the directory is
// made as MakePrivateTempDirectory makes it, nothing held, and fallback says why.
bool MakeHeldTempDirectory(const std::string& prefix, HeldDirectory& out, std::string& fallback, int& error);
// Empties and removes it, then lets go of it; the owned folder goes when nothing is left in it.
void RemoveHeldDirectory(HeldDirectory& directory, const std::function<void(const RemoveProblem&)>& report);
// Removes every directory of the owned folder that no living process holds; how many.
int RemoveStaleTempDirectories(const std::function<void(const RemoveProblem&)>& report);
bool RemoveFile(const std::string& path, int& error);
bool IsDirectory(const std::string& path);
bool IsSymbolicLink(const std::string& path);
// A regular file, after following links (devices and pipes are not).
bool IsRegularFile(const std::string& path);
// Opens a regular file (links followed) for binary reading. The open itself cannot block
// on a pipe or device, and the kind is checked on the open descriptor, so what is read is
// what was checked. Anything else fails with EISDIR (a directory) or EINVAL; size gets
// the file's size. The caller closes it.
std::FILE* OpenRegularFileForRead(const std::string& path, std::uint64_t& size, int& error);
// Creates or truncates a file for binary writing without following a link at the last
// component. The caller closes it.
std::FILE* OpenFileForWrite(const std::string& path, int& error);
// The absolute path with every link, "." and ".." resolved; the thing must exist.
bool RealPath(const std::string& path, std::string& real, int& error);
// Bytes an unprivileged user may still write on the file system that holds path.
bool FreeSpace(const std::string& path, std::uint64_t& bytes, int& error);
// Text of an error number.
std::string ErrorText(int error);

}  // namespace dir
}  // namespace dongle

#pragma pop_macro("RemoveDirectory")
