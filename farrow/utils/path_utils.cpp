/*
 * Path helpers that accept both '/' and '\\' as separators. CleanEntryName turns an archive entry
 * name into a relative, '/'-joined path: it strips drive prefixes, leading separators and ".."
 * steps, and refuses names containing a colon. DeleteDirectory empties and removes a directory
 * through the dir helpers, but deletes a symbolic link itself rather than following it.
 */
#include "utils/path_utils.h"

#include <algorithm>

#include "common/farrow_log.h"
#include "utils/dir_utils.h"

namespace dongle {

std::string GetTempDir()
{
    return dir::TempDirectory();
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::string WithTrailingSeparator(const std::string& path)
{
    // An empty path stays empty; "a" gives "a/" and "a\\" is returned as is.
    if (path.empty() || IsSeparator(path.back())) {
        return path;
    }
    return path + dir::Separator();
}

std::optional<std::string> CleanEntryName(const std::string& name)
{
    std::string text = name;
    // The traditional cleaning: drive prefixes, leading separators, anything up to a "..".
    for (bool changed = true; changed;) {
        changed = false;
        // The loop repeats until no rule applies. For "C:/../x/./y", "C:" goes, then the "/",
        // leaving "../x/./y", which the rebuild below turns into "x/y".
        if (text.size() >= 2 && text[1] == ':') {
            text.erase(0, 2);
            changed = true;
        } else if (!text.empty() && IsSeparator(text[0])) {
            text.erase(0, 1);
            changed = true;
        } else {
            std::string::size_type cut = std::string::npos;
            for (const char* step : {"\\..\\", "\\../", "/../", "/..\\"}) {
                cut = std::min(cut, text.find(step));
            }
            if (cut != std::string::npos) {
                // Everything up to and including the earliest four-character step is dropped:
                // "a/../b" becomes "b".
                text.erase(0, cut + 4);
                changed = true;
            }
        }
    }
    // It misses a leading "../" and a trailing "/..": rebuild from the remaining
    // components, dropping every "." and "..".
    std::string cleaned;
    std::string::size_type start = 0;
    // The <= makes sure the final component is visited. An empty or all-dot name gives "", which
    // callers refuse.
    while (start <= text.size()) {
        auto end = start;
        while (end < text.size() && !IsSeparator(text[end])) {
            ++end;
        }
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == "." || part == "..") {
            continue;
        }
        // A colon past the drive prefix names a stream on some systems; refuse it everywhere.
        if (part.find(':') != std::string::npos) {
            return std::nullopt;
        }
        if (!cleaned.empty()) {
            cleaned.push_back('/');
        }
        cleaned += part;
    }
    return cleaned;
}

bool DeleteDirectory(const std::string& path)
{
    int error = 0;
    // Unpack directories sit in the shared temp directory: a link planted there must
    // not make us empty whatever it points at.
    std::string bare = path;
    while (bare.size() > 1 && IsSeparator(bare.back())) {
        bare.pop_back();
    }
    // lstat on "link/" would follow the link, hence the check on the stripped path.
    if (dir::IsSymbolicLink(bare)) {
        if (!dir::RemoveFile(bare, error)) {
            FARROW_LOG(Loge, "remove failed,path:{},errno:{}", bare, error);
        }
        return true;
    }
    MyRemoveDir(WithTrailingSeparator(path));
    if (!dir::RemoveDirectory(path, error)) {
        FARROW_LOG(Loge, "_rmdir failed,dir:{},errno:{}", path, error);
        // A failed rmdir is retried once; true is returned either way.
        if (!dir::RemoveDirectory(path, error)) {
            FARROW_LOG(Loge, "RemoveDirectoryA failed,dir:{},errno:{}", path, error);
        }
    }
    return true;
}

bool MyRemoveDir(const std::string& path)
{
    dir::EmptyDirectory(path, [](const dir::RemoveProblem& problem) {
        switch (problem.kind) {
            // List problems log only the error code, not the path.
            case dir::RemoveProblem::Kind::List: FARROW_LOG(Logw, "_findfirst error:{} ", problem.error); break;
            case dir::RemoveProblem::Kind::RemoveDirectory:
                FARROW_LOG(Loge, "_rmdir failed,path:{},errno:{}", problem.path, problem.error);
                break;
            case dir::RemoveProblem::Kind::RemoveFile:
                FARROW_LOG(Loge, "remove failed,path:{},errno:{}", problem.path, problem.error);
                break;
        }
    });
    return true;
}

std::string GetFileName(const std::string& path)
{
    // A comma also ends the directory part: "a/b,c" gives "c".
    const auto pos = path.find_last_of("/\\,");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string GetFileDir(const std::string& path)
{
    const std::string name = GetFileName(path);
    // The result is the prefix before the last occurrence of the name: "a/b/c.txt" gives "a/b/".
    const auto pos = path.rfind(name);
    if (pos == std::string::npos) {
        return std::string();
    }
    return path.substr(0, pos);
}

}  // namespace dongle
