/*
 * Lists the regular files below a folder, opens one of them by relative path, renames without
 * replacing, and tests whether a process exists, all through Linux system calls. ListFiles hands
 * the folder's descriptor to Walk, which recurses with openat and fdopendir, counts files and
 * bytes against the caller's limits, and stops at the first error. Its paths use the form OpenFile
 * accepts: components joined by "/", relative to the folder. OpenFile walks such a path from the
 * folder's descriptor one component at a time.
 */
#include "cpp/logget/capture_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace capturefiles {

namespace {

// Deeper folders are not walked: a capture has one level (Castorly).
constexpr int kMaxDepth = 32;

// Reads errno, so it must be called before anything else can change errno.
std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

struct Walk {
    std::size_t max_files;
    std::uint64_t max_bytes;
    std::uint64_t bytes = 0;
    std::vector<File>* files;
    std::string* error;

    // dir is an open folder; it is closed here.
    bool Folder(int dir, const std::string& prefix, int depth)
    {
        DIR* d = fdopendir(dir);
        if (d == nullptr) {
            *error = SystemError("cannot read " + (prefix.empty() ? std::string(".") : prefix));
            close(dir);
            return false;
        }
        bool ok = true;
        while (ok) {
            // readdir returns null both at the end of the folder and on an error; only an errno
            // that was zero before the call tells the two apart.
            errno = 0;
            const dirent* e = readdir(d);
            if (e == nullptr) {
                if (errno != 0) {
                    *error = SystemError("cannot read " + (prefix.empty() ? std::string(".") : prefix));
                    ok = false;
                }
                break;
            }
            const std::string name = e->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat st;
            // AT_SYMLINK_NOFOLLOW describes a symbolic link itself, so the link is neither regular
            // nor a folder and, like FIFOs and sockets, is left out of the list.
            if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;  // gone since it was listed
            }
            const std::string path = prefix + name;
            if (S_ISREG(st.st_mode)) {
                // The size is added before the check, so the file that crosses a limit fails the
                // walk. With max_files 2, the third regular file fails. With max_bytes 100, files
                // of 60 and 40 bytes pass, and a further 1-byte file makes 101 and fails.
                bytes += static_cast<std::uint64_t>(st.st_size);
                if (files->size() >= max_files || bytes > max_bytes) {
                    *error = "the folder holds more than " + std::to_string(max_files) + " files or "
                             + std::to_string(max_bytes) + " bytes";
                    ok = false;
                    break;
                }
                files->push_back(
                    {path, static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)});
            } else if (S_ISDIR(st.st_mode)) {
                // The root's entries are at depth 0; a folder met at depth 32 ends the whole walk
                // with an error.
                if (depth >= kMaxDepth) {
                    *error = path + " lies deeper than " + std::to_string(kMaxDepth) + " folders";
                    ok = false;
                    break;
                }
                const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    *error = SystemError("cannot open " + path);
                    ok = false;
                    break;
                }
                // The nested call closes sub on every path, and a false result ends this loop too,
                // so the first error stops the whole walk.
                ok = Folder(sub, path + "/", depth + 1);
            }
        }
        closedir(d);
        return ok;
    }
};

}  // namespace

bool ListFiles(const std::string& folder, std::size_t max_files, std::uint64_t max_bytes, std::vector<File>* files,
               std::string* error)
{
    files->clear();
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *error = SystemError("cannot open " + folder);
        return false;
    }
    Walk walk{max_files, max_bytes, 0, files, error};
    if (!walk.Folder(dir, std::string(), 0)) {
        return false;
    }
    // readdir gives no defined order; sorting by path bytes makes the list the same on each run.
    std::sort(files->begin(), files->end(), [](const File& a, const File& b) { return a.path < b.path; });
    return true;
}

// Each component is opened relative to the folder opened before it, with O_NOFOLLOW, so a symbolic
// link anywhere fails. For "a/b.log" it opens "a" as a folder, then "b.log" inside it. An empty
// part rejects a leading slash, a trailing slash and "//". The caller owns the returned
// descriptor.
int OpenFile(const std::string& folder, const std::string& path, std::string* error)
{
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *error = SystemError("cannot open " + folder);
        return -1;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") {
            close(dir);
            *error = "not a path inside the folder: " + path;
            return -1;
        }
        if (slash == std::string::npos) {
            // Non-blocking, so a FIFO put in its place cannot hold the open.
            const int fd = openat(dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            // Saved because close may change errno before it is reported.
            const int open_errno = errno;
            close(dir);
            if (fd < 0) {
                errno = open_errno;
                *error = SystemError("cannot open " + path);
                return -1;
            }
            struct stat st;
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                close(fd);
                *error = path + " is not a regular file";
                return -1;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        const int sub = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int open_errno = errno;
        close(dir);
        if (sub < 0) {
            errno = open_errno;
            *error = SystemError("cannot open " + path);
            return -1;
        }
        dir = sub;
        start = slash + 1;
    }
}

bool RenameNoReplace(const std::string& from, const std::string& to, bool* exists, std::string* error)
{
    *exists = false;
    // RENAME_NOREPLACE makes the check for an existing target and the rename one atomic step.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        *exists = true;
        return false;
    }
    // Only these errors mean the flag is unsupported here; any other error is a real failure.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        *error = SystemError("cannot rename " + from + " to " + to);
        return false;
    }
    // A file system without RENAME_NOREPLACE: a hard link fails for a name
    // that exists, the same guarantee.
    if (link(from.c_str(), to.c_str()) != 0) {
        *exists = errno == EEXIST;
        *error = SystemError("cannot link " + from + " to " + to);
        return false;
    }
    // The file is already reachable under the new name, so true is returned whatever unlink
    // reports.
    unlink(from.c_str());
    return true;
}

bool ProcessRunning(std::int64_t pid)
{
    // Signal 0 only checks that the process exists, and EPERM means it exists under another user.
    // Zero and negative pids are refused because kill treats them as process groups.
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace capturefiles
