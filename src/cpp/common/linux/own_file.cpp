#include "cpp/common/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ownfile {

namespace {

void SetError(int* error, int value)
{
    if (error != nullptr) {
        *error = value;
    }
}

Kind KindOfMode(mode_t mode)
{
    if (S_ISREG(mode)) {
        return Kind::Regular;
    }
    if (S_ISDIR(mode)) {
        return Kind::Directory;
    }
    if (S_ISLNK(mode)) {
        return Kind::Link;
    }
    if (S_ISFIFO(mode)) {
        return Kind::Pipe;
    }
    if (S_ISSOCK(mode)) {
        return Kind::Socket;
    }
    return Kind::Device;
}

// Opens with O_NOFOLLOW (a link fails with ELOOP) and O_NONBLOCK (a pipe or device cannot
// hold the open), then insists on a regular file on the descriptor itself.
int OpenRegular(const std::string& path, int flags, int* error)
{
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetError(error, errno);
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        SetError(error, errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        SetError(error, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::FILE* Stream(int fd, const char* mode, int* error)
{
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        SetError(error, errno);
        ::close(fd);
    }
    return file;
}

}  // namespace

Kind KindOf(const std::string& path, int* error)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return Kind::Missing;
        }
        SetError(error, errno);
        return Kind::Unknown;
    }
    return KindOfMode(info.st_mode);
}

std::FILE* OpenForWrite(const std::string& path, int* error, bool text)
{
    (void)text;  // text and binary are the same here
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT, error);
    // Emptied only once it is known to be a regular file of its own.
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
        SetError(error, errno);
        ::close(fd);
        return nullptr;
    }
    return Stream(fd, "wb", error);
}

std::FILE* CreateNew(const std::string& path, int* error)
{
    // O_EXCL fails for anything already there, a dangling link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetError(error, errno);
        return nullptr;
    }
    return Stream(fd, "wb", error);
}

std::FILE* OpenForRead(const std::string& path, int* error)
{
    return Stream(OpenRegular(path, O_RDONLY, error), "rb", error);
}

bool AlreadyExists(int error)
{
    return error == EEXIST;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

}  // namespace ownfile
