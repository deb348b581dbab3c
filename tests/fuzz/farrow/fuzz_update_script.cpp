// The update script, which comes out of the package: each line as both sessions
// read it (kind, file argument, progress number) and the package directory rule
// for the sources it names. No crash; a source that resolves lies inside the
// package directory, whatever links and names the line uses.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "utils/dir_utils.h"
#include "utils/update_script.h"

using namespace dongle;

namespace {

std::string g_root;

void RemoveRoot()
{
    if (!g_root.empty()) {
        dir::EmptyDirectory(g_root, [](const dir::RemoveProblem&) {});
        int error = 0;
        dir::RemoveDirectory(g_root, error);
    }
}

// A package directory with a file, a directory, a link inside and links out.
const std::string& PackageDir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/marlix-fuzz-script-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        const std::string root = pattern;
        g_root = root;
        std::atexit(RemoveRoot);
        const std::string package = root + "/package";
        ::mkdir(package.c_str(), 0700);
        ::mkdir((package + "/bin").c_str(), 0700);
        if (FILE* f = std::fopen((package + "/bin/app.bin").c_str(), "wb")) {
            std::fputs("app", f);
            std::fclose(f);
        }
        if (FILE* f = std::fopen((root + "/outside.txt").c_str(), "wb")) {
            std::fclose(f);
        }
        (void)::symlink("bin/app.bin", (package + "/in").c_str());
        (void)::symlink("../outside.txt", (package + "/out").c_str());
        (void)::symlink("/", (package + "/root").c_str());
        (void)::symlink("..", (package + "/up").c_str());
        return package;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string base;
    int error = 0;
    FUZZ_CHECK(dir::RealPath(PackageDir(), base, error));

    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;

        const ScriptLine step = ParseScriptLine(line);
        FUZZ_CHECK((step.kind == ScriptLine::Kind::Empty) == line.empty());
        FUZZ_CHECK(step.argument.size() + 2 == line.size() || step.argument.empty());
        if (step.kind == ScriptLine::Kind::Progress) {
            int value = 0;
            std::string why;
            if (!ParseProgress(step.argument, &value, &why)) {
                FUZZ_CHECK(!why.empty());
            }
        }
        std::string source;
        std::string destination;
        if (step.kind != ScriptLine::Kind::File || !SplitFileArgument(step.argument, &source, &destination)) {
            continue;
        }
        FUZZ_CHECK(source.size() + 3 + destination.size() == step.argument.size());
        FUZZ_CHECK(source.find(":::") == std::string::npos);
        std::string path;
        std::string why;
        if (ResolvePackageSource(PackageDir(), source, &path, &why)) {
            FUZZ_CHECK(path.compare(0, base.size() + 1, base + "/") == 0);
            FUZZ_CHECK(path.size() > base.size() + 1);
        } else {
            FUZZ_CHECK(!why.empty());
        }
    }
    return 0;
}
