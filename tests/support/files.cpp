/*
 * Small filesystem helpers for tests: writing and reading whole files in binary mode, checking
 * whether a path exists, listing a directory tree in a stable order, and splitting text into
 * lines. Writing throws when it fails, while a missing path makes the readers return an empty
 * string or list.
 */
#include "files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testsupport {

void WriteFile(const std::string& path, const std::string& bytes)
{
    // A bare file name has an empty parent path, so directories are only created when the path
    // actually names one.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check after the write covers both a failed open and a short write, because either leaves
    // the stream in a failed state.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration; a file that cannot
    // be opened gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink counts as existing; with the
    // error_code overload, a failed lookup gives a status that exists() reports as false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::vector<std::string> ListTree(const std::string& dir)
{
    std::vector<std::string> paths;
    // The error_code overloads make a missing dir give an empty list, and an error during the walk
    // ends it.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Paths use forward slashes, e.g. "a/b.txt". Real directories, but not symlinks to them,
        // get a trailing "/", so "a/" sorts just before "a/b.txt".
        std::string rel = std::filesystem::relative(it->path(), dir).generic_string();
        if (it->is_directory() && !it->is_symlink()) {
            rel += "/";
        }
        paths.push_back(rel);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each '\n', and a trailing line feed adds no empty last line: "a\nb\n" gives
    // {"a", "b"}. A '\r' stays in the line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace testsupport
