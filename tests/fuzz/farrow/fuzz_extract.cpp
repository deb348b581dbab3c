// The archive extractor on arbitrary bytes: no crash, nothing written outside the
// target directory, nothing left behind after a failed unpack.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "utils/archive.h"
#include "utils/path_utils.h"

namespace {

std::string MakeSandbox()
{
    char pattern[] = "/tmp/farrow-fuzz-zip-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::abort();
    }
    return pattern;
}

// Names in the sandbox other than "." and "..".
int CountEntries(const std::string& dir, bool* only_target)
{
    int count = 0;
    *only_target = true;
    if (DIR* handle = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(handle)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            ++count;
            if (std::strcmp(entry->d_name, "target") != 0) {
                *only_target = false;
            }
        }
        closedir(handle);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The archive sits outside the sandbox, so the sandbox holds nothing but the target.
    static const std::string archive_dir = MakeSandbox();
    static const std::string sandbox = MakeSandbox();
    const std::string archive = archive_dir + "/input.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string target = sandbox + "/target";
    const bool ok = dongle::UnZipFile(archive, target, dongle::GetPackagePassword());

    bool only_target = true;
    const int entries = CountEntries(sandbox, &only_target);
    if (!only_target || (ok && entries != 1) || (!ok && entries != 0)) {
        std::abort();
    }
    dongle::DeleteDirectory(target);
    return 0;
}
