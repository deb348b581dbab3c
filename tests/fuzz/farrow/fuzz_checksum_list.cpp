// The checksum-list reader on arbitrary list text, over a small unpacked directory.
// Every file it may read lies inside that directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "utils/package_checks.h"

namespace {

std::string MakeDirectory()
{
    char pattern[] = "/tmp/farrow-fuzz-list-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::abort();
    }
    const std::string dir = pattern;
    std::ofstream(dir + "/empty.bin").flush();
    std::ofstream(dir + "/data.bin") << "data";
    mkdir((dir + "/kessa").c_str(), 0755);
    mkdir((dir + "/kessa/brim").c_str(), 0755);
    mkdir((dir + "/kessa/brim/updater").c_str(), 0755);
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = MakeDirectory();
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The line parser alone: an entry always has a digest and a name.
    std::string::size_type start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const auto line = dongle::ParseChecksumLine(text.substr(start, end - start));
        if (line.kind == dongle::ChecksumLine::Kind::Entry && line.name.empty()) {
            std::abort();
        }
        start = end + 1;
    }

    {
        std::ofstream list(dir + "/kessa/brim/updater/checksum", std::ios::binary | std::ios::trunc);
        list.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    dongle::CheckUpdateFileMd5(dir);
    return 0;
}
