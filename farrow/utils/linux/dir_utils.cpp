/*
 * Filesystem helpers for Linux: temp-directory paths, creating, emptying and removing directories,
 * and opening files without following links or blocking on special files. Recursive emptying walks
 * directory descriptors with openat and unlinkat, so a path swapped for a link part-way cannot
 * redirect it, and each failure goes to a report callback instead of stopping the walk.
 * Per-process temp directories live in one owner-only folder per effective user. Each is held by
 * an exclusive flock on its own descriptor. Creating, removing and sweeping all take an exclusive
 * flock on the folder first, so a sweep only removes directories whose holder has exited.
 */
#include "utils/dir_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace dongle {
namespace dir {

char Separator()
{
    return '/';
}

std::string TempDirectory()
{
    const char* env = std::getenv("TMPDIR");
    // TMPDIR wins when it is set and non-empty. The result always ends in '/', so callers append
    // names directly: TMPDIR=/var/tmp gives "/var/tmp/".
    std::string path = (env != nullptr && env[0] != '\0') ? env : "/tmp";
    if (path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

namespace {

using Report = std::function<void(const RemoveProblem&)>;

// Empties the open directory dir_fd, whose path (for reports) is path with a trailing "/".
void EmptyOpenDirectory(int dir_fd, const std::string& path, const Report& report)
{
    // Names first: the directory changes while it is emptied.
    std::vector<std::string> names;
    // The listing works on a duplicate because closedir closes the descriptor it was given, and
    // dir_fd must stay open for the openat and unlinkat calls below. A failure to list is reported
    // and leaves the directory untouched.
    const int list_fd = ::dup(dir_fd);
    DIR* listing = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (listing == nullptr) {
        report({RemoveProblem::Kind::List, path, errno});
        if (list_fd >= 0) {
            ::close(list_fd);
        }
        return;
    }
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);

    // Each entry is first tried as a directory; one that opens is emptied depth-first through its
    // own descriptor and then removed.
    for (const std::string& name : names) {
        const std::string full = path + name;
        // Only a real directory opens here; a link fails with ELOOP, anything else
        // with ENOTDIR, before a pipe or device could block the open.
        const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            EmptyOpenDirectory(child, full + '/', report);
            ::close(child);
            // The child descriptor is closed before removal. A failure here, such as ENOTEMPTY
            // when some content could not go, is reported and the loop moves on.
            if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
                report({RemoveProblem::Kind::RemoveDirectory, full, errno});
            }
            continue;
        }
        const int open_error = errno;
        if (open_error == ENOENT) {
            continue;  // gone meanwhile
        }
        struct stat info;
        // For other open errors such as EACCES, fstatat without following links decides whether to
        // remove with AT_REMOVEDIR; ENOTDIR and ELOOP already prove the entry is not a directory.
        const bool directory = open_error != ENOTDIR && open_error != ELOOP
                               && ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                               && S_ISDIR(info.st_mode);
        if (directory) {
            // A directory that cannot be opened cannot be emptied; its removal fails below.
            report({RemoveProblem::Kind::List, full + '/', open_error});
        }
        // Non-directories, links included, are unlinked themselves; a link's target is never
        // touched.
        if (::unlinkat(dir_fd, name.c_str(), directory ? AT_REMOVEDIR : 0) != 0) {
            report({directory ? RemoveProblem::Kind::RemoveDirectory : RemoveProblem::Kind::RemoveFile, full, errno});
        }
    }
}

}  // namespace

void EmptyDirectory(const std::string& path, const std::function<void(const RemoveProblem&)>& report)
{
    // Trailing slashes are stripped except for root: "/tmp/x//" opens "/tmp/x" and reports
    // children under "/tmp/x/", while "/" stays "/" so children appear as "/name".
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') {
        bare.pop_back();
    }
    // If the last component is a symbolic link, O_NOFOLLOW makes the open fail with ELOOP instead
    // of emptying the target; that is reported as a List problem with the path as given.
    const int fd = ::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        report({RemoveProblem::Kind::List, path, errno});
        return;
    }
    EmptyOpenDirectory(fd, bare == "/" ? bare : bare + '/', report);
    ::close(fd);
}

bool MakeDirectory(const std::string& path, int& error)
{
    // The mode is reduced by the process umask.
    if (::mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    error = errno;
    // An existing directory counts as success, checked with lstat, so a link to a directory still
    // fails. error is left at EEXIST even when true is returned.
    if (error == EEXIST && IsDirectory(path)) {
        return true;
    }
    return false;
}

bool MakeNewDirectory(const std::string& path, int& error)
{
    // An existing entry is a failure (EEXIST) here, so true means this call created the directory.
    if (::mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    error = errno;
    return false;
}

bool MakePrivateTempDirectory(const std::string& prefix, std::string& path, int& error)
{
    // mkdtemp replaces the six X's in place and creates the directory with mode 0700. On success,
    // path receives the final name.
    std::string pattern = TempDirectory() + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = errno;
        return false;
    }
    path = pattern;
    return true;
}

namespace {

// Opens the owned folder and takes its lock. Making a directory and sweeping both hold it,
// so a sweep never meets a directory that is made but not held yet. -1 with error (ENOENT:
// there is none and create is false; EACCES: it is not this user's alone).
int LockOwnedFolder(bool create, int& error)
{
    const std::string folder = OwnedTempFolder();
    // Up to 100 rounds. A round restarts after creating the folder, or after finding the folder
    // was removed while this call waited for the lock; if every round restarts, the result is
    // EAGAIN.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            // EEXIST from mkdir means another process created the folder first; either way the
            // next round opens it.
            if (error == ENOENT && create && (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)) {
                continue;
            }
            if (error == ENOENT && create) {
                // error takes mkdir's errno here rather than ENOENT.
                error = errno;
            }
            return -1;
        }
        struct stat info;
        // Only a folder owned by the effective user, with no group or other permission bits, is
        // accepted.
        if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            error = EACCES;
            ::close(fd);
            return -1;
        }
        // This blocks until any other holder of the folder lock closes its descriptor.
        if (::flock(fd, LOCK_EX) != 0) {
            error = errno;
            ::close(fd);
            return -1;
        }
        // Removed while this waited for the lock (its last directory went): try the new one.
        if (::fstat(fd, &info) == 0 && info.st_nlink > 0) {
            return fd;
        }
        ::close(fd);
    }
    error = EAGAIN;
    return -1;
}

std::vector<std::string> Names(int dir_fd)
{
    std::vector<std::string> names;
    // A listing of its own: the held descriptors keep their position untouched.
    const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (listing == nullptr) {
        if (list_fd >= 0) {
            ::close(list_fd);
        }
        // An unlistable folder yields an empty list, which the sweep treats as nothing to remove.
        return names;
    }
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // With no '/' the whole path is the name; "a/b/c" gives "c".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string OwnedTempFolder()
{
    // TempDirectory already ends in '/', so the fixed name and the effective uid (for example
    // 1000) follow directly, with no trailing separator.
    return TempDirectory() + "marlix-" + std::to_string(::geteuid());
}

bool MakeHeldTempDirectory(const std::string& prefix, HeldDirectory& out, std::string& fallback, int& error)
{
    int lock_error = 0;
    // The folder lock is held across making the directory and locking it, and is released by the
    // close below.
    const int folder = LockOwnedFolder(true, lock_error);
    if (folder < 0) {
        // Without the shared folder, the reason goes to fallback and an unheld mkdtemp directory
        // is made instead. hold -1 tells RemoveHeldDirectory to remove that directory by path.
        fallback = OwnedTempFolder() + ": " + ErrorText(lock_error);
        out.hold = -1;
        return MakePrivateTempDirectory(prefix, out.path, error);
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string name;
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i) {
            // Six characters are drawn from 62 letters and digits; sizeof counts the terminating
            // null, hence the minus one.
            name.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
        }
        made = ::mkdirat(folder, name.c_str(), 0700) == 0;
        error = made ? 0 : errno;
        // Only a name clash retries. Any other mkdirat error ends the loop with that errno, and
        // 100 clashes leave EEXIST.
        if (!made && error != EEXIST) {
            break;
        }
    }
    int held = -1;
    if (made) {
        // The lock goes with this process: whatever ends it, even kill -9, lets go of it.
        held = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // LOCK_NB does not wait, since nothing else should hold a directory made a moment ago. On
        // failure the new directory is removed, so no unheld directory is left behind.
        if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            if (held >= 0) {
                ::close(held);
                held = -1;
            }
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        }
    }
    ::close(folder);
    // On this failure fallback is untouched and out keeps its earlier contents.
    if (held < 0) {
        return false;
    }
    // hold keeps the locked descriptor; its lock marks the directory as in use until it is closed.
    out.path = OwnedTempFolder() + "/" + name;
    out.hold = held;
    return true;
}

void RemoveHeldDirectory(HeldDirectory& directory, const std::function<void(const RemoveProblem&)>& report)
{
    // An unheld directory, the mkdtemp fallback, is emptied and removed by path without the folder
    // lock.
    if (directory.hold < 0) {
        EmptyDirectory(directory.path, report);
        int error = 0;
        if (!RemoveDirectory(directory.path, error)) {
            report({RemoveProblem::Kind::RemoveDirectory, directory.path, error});
        }
        return;
    }
    const int held = static_cast<int>(directory.hold);
    // Emptied through what is held, so it is this directory whatever its path leads to now.
    const int contents = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (contents >= 0) {
        EmptyOpenDirectory(contents, directory.path + '/', report);
        ::close(contents);
    }
    int error = 0;
    // create is false, so a missing folder is not remade just to remove from it. If locking fails,
    // that is reported and the directory stays.
    const int folder = LockOwnedFolder(false, error);
    if (folder >= 0) {
        // The directory is removed by its base name relative to the locked folder.
        if (::unlinkat(folder, BaseName(directory.path).c_str(), AT_REMOVEDIR) != 0) {
            report({RemoveProblem::Kind::RemoveDirectory, directory.path, errno});
        }
        // The last one out removes the folder; while others are in it, this fails.
        ::rmdir(OwnedTempFolder().c_str());
        ::close(folder);
    } else {
        report({RemoveProblem::Kind::RemoveDirectory, directory.path, error});
    }
    ::close(held);
    // Closing releases the directory's lock; hold -1 marks the directory as no longer held.
    directory.hold = -1;
}

int RemoveStaleTempDirectories(const std::function<void(const RemoveProblem&)>& report)
{
    int error = 0;
    const int folder = LockOwnedFolder(false, error);
    if (folder < 0) {
        // A missing folder means there is nothing to sweep, so it is not reported.
        if (error != ENOENT) {
            report({RemoveProblem::Kind::List, OwnedTempFolder(), error});
        }
        return 0;
    }
    int removed = 0;
    for (const std::string& name : Names(folder)) {
        // Each entry is opened as a directory without following links. flock locks belong to the
        // open description, so a directory held by a running process, this one included, refuses
        // LOCK_NB and is skipped.
        const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            continue;  // not a directory: none of ours
        }
        // Free only when the process that made it is gone.
        if (::flock(child, LOCK_EX | LOCK_NB) == 0) {
            const std::string path = OwnedTempFolder() + "/" + name;
            EmptyOpenDirectory(child, path + '/', report);
            // Only directories actually removed are counted; failures are reported.
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) {
                ++removed;
            } else {
                report({RemoveProblem::Kind::RemoveDirectory, path, errno});
            }
        }
        ::close(child);
    }
    ::rmdir(OwnedTempFolder().c_str());
    ::close(folder);
    // The rmdir above removes the folder only once it is empty. A process waiting in
    // LockOwnedFolder then sees a link count of zero and starts over.
    return removed;
}

bool RemoveDirectory(const std::string& path, int& error)
{
    if (::rmdir(path.c_str()) == 0) {
        return true;
    }
    error = errno;
    return false;
}

bool RemoveFile(const std::string& path, int& error)
{
    if (::unlink(path.c_str()) == 0) {
        return true;
    }
    error = errno;
    return false;
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    // lstat is used, so a symbolic link to a directory is not a directory here.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSymbolicLink(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    struct stat info;
    // stat follows links, so a link to a regular file counts as one.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* OpenRegularFileForRead(const std::string& path, std::uint64_t& size, int& error)
{
    // O_NONBLOCK keeps the open from waiting, for instance for a writer on a FIFO. The type is
    // then checked on the opened descriptor, so it is the file actually opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        // Directories give EISDIR and any other non-regular type gives EINVAL.
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file do not block anyway; plain reads from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the FILE owns fd and fclose closes it; size is the size at open time.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

std::FILE* OpenFileForWrite(const std::string& path, int& error)
{
    // Creates or truncates the file. O_NOFOLLOW makes a final link component fail with ELOOP
    // rather than writing through it, and new files get 0644 less the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = errno;
        ::close(fd);
    }
    return file;
}

bool RealPath(const std::string& path, std::string& real, int& error)
{
    // With a null buffer realpath allocates the result with malloc, hence the free below; any
    // missing component makes it fail.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        error = errno;
        return false;
    }
    real = resolved;
    std::free(resolved);
    return true;
}

bool FreeSpace(const std::string& path, std::uint64_t& bytes, int& error)
{
    struct statvfs info;
    if (::statvfs(path.c_str(), &info) != 0) {
        error = errno;
        return false;
    }
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000.
    bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

}  // namespace dir
}  // namespace dongle
