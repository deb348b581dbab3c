#include "utils/dir_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dongle {
namespace dir {

char Separator()
{
    return '/';
}

std::string TempDirectory()
{
    const char* env = std::getenv("TMPDIR");
    std::string path = (env != nullptr && env[0] != '\0') ? env : "/tmp";
    if (path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries, int& error)
{
    entries.clear();
    DIR* handle = ::opendir(path.c_str());
    if (handle == nullptr) {
        error = errno;
        return false;
    }
    while (const dirent* item = ::readdir(handle)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        DirEntry entry;
        entry.name = name;
        struct stat info;
        std::string full = path;
        if (!full.empty() && full.back() != '/') {
            full.push_back('/');
        }
        full += name;
        entry.is_directory = ::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        entries.push_back(std::move(entry));
    }
    ::closedir(handle);
    return true;
}

bool MakeDirectory(const std::string& path, int& error)
{
    if (::mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    error = errno;
    if (error == EEXIST && IsDirectory(path)) {
        return true;
    }
    return false;
}

bool MakeNewDirectory(const std::string& path, int& error)
{
    if (::mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    error = errno;
    return false;
}

bool MakePrivateTempDirectory(const std::string& prefix, std::string& path, int& error)
{
    std::string pattern = TempDirectory() + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = errno;
        return false;
    }
    path = pattern;
    return true;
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
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* OpenFileForWrite(const std::string& path, int& error)
{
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

std::string ErrorText(int error)
{
    return std::strerror(error);
}

}  // namespace dir
}  // namespace dongle
