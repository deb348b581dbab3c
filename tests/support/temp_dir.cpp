/*
 * Makes a uniquely named directory under the system temporary folder on construction and removes
 * it with its contents on destruction; when no directory can be made, the constructor throws
 * std::runtime_error.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir(const std::string& prefix)
{
#ifdef _WIN32
    // No mkdtemp: a random name, made only if nobody has it yet.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        char suffix[16];
        // A dash and eight hex digits fit the 16-byte buffer; create_directory gives false when
        // the name is taken, so another name is tried, up to 100 times.
        std::snprintf(suffix, sizeof(suffix), "-%08x", static_cast<unsigned>(random()));
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / (prefix + suffix);
        std::error_code error;
        if (std::filesystem::create_directory(dir, error))
            path_ = dir.string();
    }
    if (path_.empty()) {
        throw std::runtime_error("cannot make a temporary folder for " + prefix);
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
#endif
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
