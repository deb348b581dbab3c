#include "cpp/common/own_file.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdint>

namespace ownfile {

namespace {

void SetError(int* error, int value)
{
    if (error != nullptr) {
        *error = value;
    }
}

int LastError()
{
    return static_cast<int>(::GetLastError());
}

std::wstring Wide(const std::string& text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The handle's object must be a plain file on a disk: not a link (opened as itself with
// FILE_FLAG_OPEN_REPARSE_POINT), not a folder, pipe or device.
bool IsPlainFile(HANDLE handle, int* error)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) {
        SetError(error, ERROR_INVALID_FUNCTION);
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        SetError(error, ERROR_CANT_ACCESS_FILE);
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        SetError(error, ERROR_DIRECTORY);
        return false;
    }
    return true;
}

// A C stream over an open handle; the handle belongs to the stream from then on.
std::FILE* Stream(HANDLE handle, int flags, const char* mode, int* error)
{
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        // The C runtime reports through errno; in our numbers that is a full table.
        SetError(error, ERROR_TOO_MANY_OPEN_FILES);
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, mode);
    if (file == nullptr) {
        SetError(error, ERROR_NOT_ENOUGH_MEMORY);
        ::_close(fd);
    }
    return file;
}

HANDLE Open(const std::string& path, DWORD access, DWORD disposition, int* error)
{
    // Reading shares everything, so that a log its program still writes can be copied;
    // writing lets others read only.
    const DWORD share =
        access == GENERIC_READ ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    // Opening a pipe or device by name does not wait; what it is shows on the handle.
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(error, LastError());
        return INVALID_HANDLE_VALUE;
    }
    if (!IsPlainFile(handle, error)) {
        ::CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// Whether the nearest existing folder above path is something else than a folder.
bool ThroughNonFolder(const std::string& path)
{
    std::string above = path;
    for (;;) {
        const std::size_t slash = above.find_last_of("/\\");
        if (slash == std::string::npos || slash == 0) {
            return false;
        }
        above.resize(slash);
        const DWORD attributes = ::GetFileAttributesW(Wide(above).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        }
    }
}

}  // namespace

Kind KindOf(const std::string& path, int* error)
{
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const int last = LastError();
        if (last == ERROR_FILE_NOT_FOUND) {
            return Kind::Missing;
        }
        if (last == ERROR_PATH_NOT_FOUND) {
            // A missing folder on the way means missing; a file on the way cannot be told.
            if (ThroughNonFolder(path)) {
                SetError(error, ERROR_DIRECTORY);
                return Kind::Unknown;
            }
            return Kind::Missing;
        }
        SetError(error, last);
        return Kind::Unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Kind::Link;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Kind::Directory;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return Kind::Device;
    }
    return Kind::Regular;
}

std::FILE* OpenForWrite(const std::string& path, int* error, bool text)
{
    HANDLE handle = Open(path, GENERIC_WRITE, OPEN_ALWAYS, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // Emptied only once it is known to be a plain file of its own.
    if (!::SetEndOfFile(handle)) {
        SetError(error, LastError());
        ::CloseHandle(handle);
        return nullptr;
    }
    return text ? Stream(handle, _O_WRONLY | _O_TEXT, "w", error) : Stream(handle, _O_WRONLY | _O_BINARY, "wb", error);
}

std::FILE* CreateNew(const std::string& path, int* error)
{
    // CREATE_NEW fails for anything already there, a link included.
    HANDLE handle = Open(path, GENERIC_WRITE, CREATE_NEW, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return Stream(handle, _O_WRONLY | _O_BINARY, "wb", error);
}

std::FILE* OpenForRead(const std::string& path, int* error)
{
    HANDLE handle = Open(path, GENERIC_READ, OPEN_EXISTING, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return Stream(handle, _O_RDONLY | _O_BINARY, "rb", error);
}

bool AlreadyExists(int error)
{
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

std::string ErrorText(int error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr) {
        std::wstring wide(text, length);
        while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
            wide.pop_back();
        }
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        result.assign(static_cast<size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), result.data(), size, nullptr,
                              nullptr);
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    return result.empty() ? "error " + std::to_string(error) : result;
}

}  // namespace ownfile
