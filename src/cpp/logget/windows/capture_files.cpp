/*
 * Windows side of the capture file helpers: it lists a folder tree within limits on file count,
 * total bytes and depth, opens one listed file as a read-only C descriptor, renames without
 * replacing, and asks whether a process is alive. Paths cross in UTF-8 with '/' separators; Widen
 * and Native make UTF-16 backslash paths of them, and Narrow turns found names back. Links,
 * junctions and devices are skipped when listing and refused again when opening, so both follow
 * the same rules.
 */
#include "cpp/logget/capture_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace capturefiles {

namespace {

// The capture folder itself is depth 0, so a folder at depth 32 is still listed but any folder
// inside it fails the walk.
constexpr int kMaxDepth = 32;
// 100 ns intervals from 1601 to 1970.
constexpr std::int64_t kEpochOffset = 116444736000000000LL;

// UTF-16 to UTF-8; an unpaired surrogate keeps its three-byte form, so every
// name survives the round trip.
std::string Narrow(const std::wstring& w)
{
    std::string out;
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(w[i]);
        // A high surrogate followed by a low one merges into one code point: 0xD83D, 0xDE00 give
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80; a lone surrogate
        // falls through to the three-byte branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
            const std::uint32_t low = static_cast<std::uint16_t>(w[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Decodes by the lead byte, taking six bits from each following byte; a lead byte without enough
// bytes after it, or a stray byte, becomes one unit of its own value, and ED A0 80 comes back as
// the lone surrogate 0xD800 that Narrow wrote.
std::wstring Widen(const std::string& s)
{
    std::wstring out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::uint32_t c = b0;
        std::size_t n = 1;
        if (b0 >= 0xF0 && i + 3 < s.size()) {
            c = ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12)
                | ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6)
                | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            n = 4;
        } else if (b0 >= 0xE0 && i + 2 < s.size()) {
            c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6)
                | (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            n = 3;
        } else if (b0 >= 0xC0 && i + 1 < s.size()) {
            c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            n = 2;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
        i += n;
    }
    return out;
}

// Reads GetLastError itself, so it must follow the failing call directly; the system text ends in
// a line break, trimmed below so the message stays on one line.
std::string SystemError(const std::string& what)
{
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text != nullptr ? Narrow(text) : "error " + std::to_string(code);
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return what + ": " + message;
}

// State of one ListFiles call: the limits, the byte total running across all folders, and where
// the results and the first error go.
struct Walk {
    std::size_t max_files;
    std::uint64_t max_bytes;
    std::uint64_t bytes = 0;
    std::vector<File>* files;
    std::string* error;

    bool Folder(const std::wstring& dir, const std::string& prefix, int depth)
    {
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) {
            *error = SystemError("cannot read " + (prefix.empty() ? std::string(".") : prefix));
            return false;
        }
        bool ok = true;
        // A continue jumps to this loop's condition, so once ok is false no further entry is read,
        // a failure in a nested folder ends every level above it, and the find handle is still
        // closed.
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            // Symbolic links and junctions are reparse points: never followed.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                || (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
                continue;
            }
            const std::string path = prefix + Narrow(name);
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                if (depth >= kMaxDepth) {
                    *error = path + " lies deeper than " + std::to_string(kMaxDepth) + " folders";
                    ok = false;
                } else {
                    ok = Folder(dir + L"\\" + name, path + "/", depth + 1);
                }
                continue;
            }
            // Bytes are added before the check, so the file that crosses a limit fails the walk:
            // with max_files 2 the third file fails however small, and with max_bytes 100 files of
            // 60 and 50 bytes fail on the second.
            const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            bytes += size;
            if (files->size() >= max_files || bytes > max_bytes) {
                *error = "the folder holds more than " + std::to_string(max_files) + " files or "
                         + std::to_string(max_bytes) + " bytes";
                ok = false;
                continue;
            }
            // Seconds since 1970 from 100 ns ticks since 1601: kEpochOffset plus 10000000 ticks
            // gives 1.
            const std::int64_t ticks = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32)
                                       | data.ftLastWriteTime.dwLowDateTime;
            files->push_back({path, size, (ticks - kEpochOffset) / 10000000});
        } while (ok && FindNextFileW(find, &data));
        FindClose(find);
        return ok;
    }
};

std::wstring Native(const std::string& folder, const std::string& path)
{
    std::wstring out = Widen(folder);
    if (!path.empty()) {
        out += L'\\';
        std::wstring rel = Widen(path);
        std::replace(rel.begin(), rel.end(), L'/', L'\\');
        out += rel;
    }
    return out;
}

}  // namespace

// Clears files first, so after a failure it holds only what was found before the error; on success
// it is sorted by path bytes, so the order does not depend on the order the file system returns
// entries in.
bool ListFiles(const std::string& folder, std::size_t max_files, std::uint64_t max_bytes, std::vector<File>* files,
               std::string* error)
{
    files->clear();
    Walk walk{max_files, max_bytes, 0, files, error};
    if (!walk.Folder(Widen(folder), std::string(), 0)) {
        return false;
    }
    std::sort(files->begin(), files->end(), [](const File& a, const File& b) { return a.path < b.path; });
    return true;
}

int OpenFile(const std::string& folder, const std::string& path, std::string* error)
{
    // Only plain names below the folder: no "..", no drive, no other separator.
    std::size_t start = 0;
    // Each '/'-separated part is checked: "logs/a.txt" passes, while "", "logs/", "a//b", "../x",
    // "C:/x" and "a\b" are refused.
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find_first_of("\\:") != std::string::npos) {
            *error = "not a path inside the folder: " + path;
            return -1;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    // Every folder on the way must be a folder, not a junction or link.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        // For "a/b/c.txt" this checks "a" and then "a/b"; the file itself is checked once it is
        // open.
        const DWORD attributes = GetFileAttributesW(Native(folder, path.substr(0, slash)).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
            || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            *error = "not a folder inside the capture: " + path.substr(0, slash);
            return -1;
        }
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the attribute
    // check below sees it and refuses it; the sharing flags let a writer keep the file open
    // meanwhile.
    const HANDLE h =
        CreateFileW(Native(folder, path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = SystemError("cannot open " + path);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
               != 0) {
        CloseHandle(h);
        *error = path + " is not a regular file";
        return -1;
    }
    // On success the descriptor owns the handle and closing the descriptor closes both; only when
    // this fails is the handle closed here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        *error = "cannot open " + path + ": no file descriptor left";
        return -1;
    }
    return fd;
}

// *exists tells a taken name apart from other failures; MOVEFILE_WRITE_THROUGH returns only once
// the move is flushed to disk.
bool RenameNoReplace(const std::string& from, const std::string& to, bool* exists, std::string* error)
{
    *exists = false;
    // Without MOVEFILE_REPLACE_EXISTING an existing name makes it fail.
    if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    const DWORD code = GetLastError();
    *exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    *error = SystemError("cannot rename " + from + " to " + to);
    return false;
}

bool ProcessRunning(std::int64_t pid)
{
    if (pid <= 0) {
        return false;
    }
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Access denied means a process with that id exists but cannot be queried, so it counts as
    // running; any other failure to open counts as not running.
    if (h == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}

}  // namespace capturefiles
