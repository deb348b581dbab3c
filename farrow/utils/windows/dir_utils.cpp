#include "utils/dir_utils.h"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <random>
#include <vector>

#include "utils/windows/utf16.h"

// This file defines the library's RemoveDirectory; the system's is RemoveDirectoryW.
#undef RemoveDirectory

namespace dongle {
namespace dir {

namespace {

using win::Utf8;
using win::Wide;

int LastError()
{
    return static_cast<int>(::GetLastError());
}

// A link's own attributes, not its target's.
DWORD Attributes(const std::string& path)
{
    return ::GetFileAttributesW(Wide(path).c_str());
}

bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string WithSeparator(const std::string& path)
{
    if (path.empty() || path.back() == '\\' || path.back() == '/') {
        return path;
    }
    return path + '\\';
}

using Report = std::function<void(const RemoveProblem&)>;

// A directory held open while it is walked: opened without following a reparse point,
// checked to be a real directory on the handle itself, and shared for everything but
// deletion, so it cannot be renamed away and replaced by a link while it is held.
class HeldLevel {
public:
    explicit HeldLevel(const std::string& path)
        : handle_(::CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr))
    {
        if (handle_ == INVALID_HANDLE_VALUE) {
            error_ = LastError();
            return;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(handle_, &info)) {
            error_ = LastError();
        } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsLink(info.dwFileAttributes)) {
            error_ = ERROR_CANT_ACCESS_FILE;
        }
    }
    ~HeldLevel()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    HeldLevel(const HeldLevel&) = delete;
    HeldLevel& operator=(const HeldLevel&) = delete;
    // 0 when path is a real directory, held.
    int Error() const { return error_; }

private:
    HANDLE handle_;
    int error_ = 0;
};

// Empties path (with a trailing separator). A link (junction or symbolic link) is removed
// as itself, never entered.
void EmptyLevel(const std::string& path, const Report& report)
{
    const HeldLevel level(path);
    if (level.Error() != 0) {
        report({RemoveProblem::Kind::List, path, level.Error()});
        return;
    }
    WIN32_FIND_DATAW item;
    HANDLE find = ::FindFirstFileW(Wide(path + "*").c_str(), &item);
    if (find == INVALID_HANDLE_VALUE) {
        report({RemoveProblem::Kind::List, path, LastError()});
        return;
    }
    // Names first: the directory changes while it is emptied.
    std::vector<std::pair<std::wstring, DWORD>> entries;
    do {
        const std::wstring name = item.cFileName;
        if (name != L"." && name != L"..") {
            entries.emplace_back(name, item.dwFileAttributes);
        }
    } while (::FindNextFileW(find, &item));
    ::FindClose(find);

    for (const auto& entry : entries) {
        const std::string full = path + Utf8(entry.first);
        const DWORD attributes = entry.second;
        const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (directory && !IsLink(attributes)) {
            EmptyLevel(full + '\\', report);
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            ::SetFileAttributesW(Wide(full).c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        }
        // A directory link is removed as a directory, which removes the link only.
        const BOOL removed = directory ? ::RemoveDirectoryW(Wide(full).c_str()) : ::DeleteFileW(Wide(full).c_str());
        if (!removed) {
            const int error = LastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                report(
                    {directory ? RemoveProblem::Kind::RemoveDirectory : RemoveProblem::Kind::RemoveFile, full, error});
            }
        }
    }
}

// An access rule that lets only the current user in, as SDDL; empty if it cannot be had.
std::wstring OwnerOnlyDescriptor()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::wstring();
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    std::wstring sddl;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR sid = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            // Protected: nothing inherited from the temporary folder.
            sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return sddl;
}

// Makes path with an access list that lets only this user in.
bool MakeOwnerOnlyDirectory(const std::string& path, int& error)
{
    const std::wstring sddl = OwnerOnlyDescriptor();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty()
        || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                   nullptr)) {
        error = LastError();
        return false;
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const bool made = ::CreateDirectoryW(Wide(path).c_str(), &security) != 0;
    error = made ? 0 : LastError();
    ::LocalFree(descriptor);
    return made;
}

// A C stream over an open handle; the handle belongs to the stream from then on.
std::FILE* StreamOf(HANDLE handle, int flags, const char* mode, int& error)
{
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        error = LastError();
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, mode);
    if (file == nullptr) {
        error = LastError();
        ::_close(fd);
    }
    return file;
}

}  // namespace

char Separator()
{
    return '\\';
}

std::string TempDirectory()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        return ".\\";
    }
    return WithSeparator(Utf8(std::wstring(buffer, length)));
}

void EmptyDirectory(const std::string& path, const std::function<void(const RemoveProblem&)>& report)
{
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        report(
            {RemoveProblem::Kind::List, path, attributes == INVALID_FILE_ATTRIBUTES ? LastError() : ERROR_DIRECTORY});
        return;
    }
    if (IsLink(attributes)) {
        // The link itself is not ours to empty: what it leads to lies elsewhere.
        report({RemoveProblem::Kind::List, path, ERROR_CANT_ACCESS_FILE});
        return;
    }
    EmptyLevel(WithSeparator(path), report);
}

bool MakeDirectory(const std::string& path, int& error)
{
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) {
        return true;
    }
    error = LastError();
    return error == ERROR_ALREADY_EXISTS && IsDirectory(path);
}

bool MakeNewDirectory(const std::string& path, int& error)
{
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) {
        return true;
    }
    error = LastError();
    return false;
}

bool MakePrivateTempDirectory(const std::string& prefix, std::string& path, int& error)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = TempDirectory() + prefix;
        for (int i = 0; i < 6; ++i) {
            candidate.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
        }
        if (MakeOwnerOnlyDirectory(candidate, error)) {
            path = candidate;
            return true;
        }
        if (error != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

namespace {

// The name of a directory's hold file: open, without sharing, for as long as its process
// lives (the system closes it when the process ends, however it ends, and then deletes it).
const wchar_t kHoldName[] = L"\\.held";

// Making a directory and sweeping both hold this, so a sweep never meets a directory that is
// made but not held yet. A mutex of the session, named after the owned folder.
class FolderLock {
public:
    FolderLock()
    {
        const std::wstring folder = Wide(OwnedTempFolder());
        const std::wstring name =
            L"Local\\marlix-temp-" + std::to_wstring(std::hash<std::wstring>()(folder) & 0xFFFFFFFFu);
        mutex_ = ::CreateMutexW(nullptr, FALSE, name.c_str());
        if (mutex_ != nullptr) {
            const DWORD waited = ::WaitForSingleObject(mutex_, INFINITE);
            // An owner that ended without letting go still leaves the lock to the next one.
            locked_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        }
    }
    ~FolderLock()
    {
        if (locked_) {
            ::ReleaseMutex(mutex_);
        }
        if (mutex_ != nullptr) {
            ::CloseHandle(mutex_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Locked() const { return locked_; }

private:
    HANDLE mutex_ = nullptr;
    bool locked_ = false;
};

// The owned folder, made when missing; a link in its place is refused.
bool OwnedFolderReady(bool create, int& error)
{
    const std::string folder = OwnedTempFolder();
    DWORD attributes = Attributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES && create && !MakeOwnerOnlyDirectory(folder, error)
        && error != ERROR_ALREADY_EXISTS) {
        return false;
    }
    attributes = Attributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = LastError();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsLink(attributes)) {
        error = ERROR_CANT_ACCESS_FILE;
        return false;
    }
    return true;
}

}  // namespace

std::string OwnedTempFolder()
{
    return TempDirectory() + "marlix";
}

bool MakeHeldTempDirectory(const std::string& prefix, HeldDirectory& out, std::string& fallback, int& error)
{
    out.hold = -1;
    FolderLock lock;
    int folder_error = 0;
    if (!lock.Locked() || !OwnedFolderReady(true, folder_error)) {
        fallback = OwnedTempFolder() + ": " + ErrorText(lock.Locked() ? folder_error : LastError());
        return MakePrivateTempDirectory(prefix, out.path, error);
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string path;
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        path = OwnedTempFolder() + '\\' + prefix;
        for (int i = 0; i < 6; ++i) {
            path.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
        }
        made = MakeOwnerOnlyDirectory(path, error);
        if (!made && error != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    if (!made) {
        return false;
    }
    HANDLE hold = ::CreateFileW((Wide(path) + kHoldName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (hold == INVALID_HANDLE_VALUE) {
        error = LastError();
        ::RemoveDirectoryW(Wide(path).c_str());
        return false;
    }
    out.path = path;
    out.hold = reinterpret_cast<std::intptr_t>(hold);
    return true;
}

void RemoveHeldDirectory(HeldDirectory& directory, const std::function<void(const RemoveProblem&)>& report)
{
    if (directory.hold >= 0) {
        // Closing deletes the hold file, which would otherwise keep the directory.
        ::CloseHandle(reinterpret_cast<HANDLE>(directory.hold));
        directory.hold = -1;
    }
    FolderLock lock;
    EmptyDirectory(directory.path, report);
    int error = 0;
    if (!RemoveDirectory(directory.path, error)) {
        report({RemoveProblem::Kind::RemoveDirectory, directory.path, error});
    }
    // The last one out removes the folder; while others are in it, this fails.
    if (lock.Locked()) {
        ::RemoveDirectoryW(Wide(OwnedTempFolder()).c_str());
    }
}

int RemoveStaleTempDirectories(const std::function<void(const RemoveProblem&)>& report)
{
    FolderLock lock;
    int error = 0;
    if (!lock.Locked() || !OwnedFolderReady(false, error)) {
        return 0;
    }
    const std::string folder = WithSeparator(OwnedTempFolder());
    WIN32_FIND_DATAW item;
    HANDLE find = ::FindFirstFileW(Wide(folder + "*").c_str(), &item);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    std::vector<std::wstring> names;
    do {
        const std::wstring name = item.cFileName;
        if (name != L"." && name != L".." && (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
            && !IsLink(item.dwFileAttributes)) {
            names.push_back(name);
        }
    } while (::FindNextFileW(find, &item));
    ::FindClose(find);
    int removed = 0;
    for (const std::wstring& name : names) {
        const std::string path = folder + Utf8(name);
        HANDLE hold = ::CreateFileW((Wide(path) + kHoldName).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hold == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
            continue;  // its process still lives
        }
        if (hold != INVALID_HANDLE_VALUE) {
            ::CloseHandle(hold);
        }
        EmptyLevel(path + '\\', report);
        if (::RemoveDirectoryW(Wide(path).c_str())) {
            ++removed;
        } else {
            report({RemoveProblem::Kind::RemoveDirectory, path, LastError()});
        }
    }
    ::RemoveDirectoryW(Wide(OwnedTempFolder()).c_str());
    return removed;
}

bool RemoveDirectory(const std::string& path, int& error)
{
    if (::RemoveDirectoryW(Wide(path).c_str())) {
        return true;
    }
    error = LastError();
    return false;
}

bool RemoveFile(const std::string& path, int& error)
{
    if (::DeleteFileW(Wide(path).c_str())) {
        return true;
    }
    error = LastError();
    return false;
}

bool IsDirectory(const std::string& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(attributes);
}

bool IsSymbolicLink(const std::string& path)
{
    return IsLink(Attributes(path));
}

bool IsRegularFile(const std::string& path)
{
    std::uint64_t size = 0;
    int error = 0;
    std::FILE* file = OpenRegularFileForRead(path, size, error);
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

std::FILE* OpenRegularFileForRead(const std::string& path, std::uint64_t& size, int& error)
{
    // Opening a pipe or device by name does not wait; what it is shows on the handle.
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = ERROR_INVALID_FUNCTION;
        ::CloseHandle(handle);
        return nullptr;
    }
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return StreamOf(handle, _O_RDONLY | _O_BINARY, "rb", error);
}

std::FILE* OpenFileForWrite(const std::string& path, int& error)
{
    // Never through a link at the last component.
    if (IsSymbolicLink(path)) {
        error = ERROR_CANT_ACCESS_FILE;
        return nullptr;
    }
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return nullptr;
    }
    // A link made between the check and the open is what was opened: refused.
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info) || IsLink(info.dwFileAttributes)) {
        error = ERROR_CANT_ACCESS_FILE;
        ::CloseHandle(handle);
        return nullptr;
    }
    return StreamOf(handle, _O_WRONLY | _O_BINARY, "wb", error);
}

bool RealPath(const std::string& path, std::string& real, int& error)
{
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return false;
    }
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= buffer.size()) {
        error = LastError();
        ::CloseHandle(handle);
        return false;
    }
    ::CloseHandle(handle);
    std::wstring wide(buffer.data(), length);
    // "\\?\C:\..." for a drive, "\\?\UNC\server\..." for a share.
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        wide = L"\\\\" + wide.substr(8);
    } else if (wide.rfind(L"\\\\?\\", 0) == 0) {
        wide = wide.substr(4);
    }
    real = Utf8(wide);
    return true;
}

bool FreeSpace(const std::string& path, std::uint64_t& bytes, int& error)
{
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(Wide(path).c_str(), &available, nullptr, nullptr)) {
        error = LastError();
        return false;
    }
    bytes = available.QuadPart;
    return true;
}

std::string ErrorText(int error)
{
    LPWSTR text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message = length != 0 ? Utf8(std::wstring(text, length)) : "error " + std::to_string(error);
    if (text != nullptr) {
        ::LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

}  // namespace dir
}  // namespace dongle
