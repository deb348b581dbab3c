// Files Marlix keeps in its own folders (settings, capture files, copies):
// read and written only as regular files, never through a link, and never
// opened in a way that could block on a pipe or a device. One implementation
// per platform (linux/own_file.cpp, windows/own_file.cpp); paths are UTF-8.
#pragma once

#include <cstdio>
#include <string>

namespace ownfile {

enum class Kind { Missing, Regular, Directory, Link, Pipe, Device, Socket, Unknown };

// What is at path itself: a link is a Link, never followed. Unknown when it cannot be
// told (error then says why; a path through something that is no folder, for one).
Kind KindOf(const std::string& path, int* error = nullptr);
// "a symbolic link", "a named pipe", ... for messages.
const char* KindText(Kind kind);

// Opens path for writing: a missing file is made, a regular file is emptied. A link (even
// to a regular file), a folder, a pipe or a device fails without being written or waited
// for. text: line ends as the platform writes text. The caller closes the stream.
std::FILE* OpenForWrite(const std::string& path, int* error = nullptr, bool text = false);
// Makes path as a new regular file for writing; fails when anything is there, a link
// included.
std::FILE* CreateNew(const std::string& path, int* error = nullptr);
// Opens a regular file for reading; a link, folder, pipe or device fails without blocking.
std::FILE* OpenForRead(const std::string& path, int* error = nullptr);

// Whether an error number of these functions means that something was already there
// (CreateNew).
bool AlreadyExists(int error);

// Text of an error number of these functions.
std::string ErrorText(int error);

}  // namespace ownfile
