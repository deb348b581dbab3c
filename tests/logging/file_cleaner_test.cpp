// Removal of old log files when logging starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "file_cleaner.h"
#include "temp_dir.h"

using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {
// Writes one byte and then moves the modification time back by age_seconds; a negative age dates
// the file in the future. The ASSERT only leaves this helper, so the test itself keeps running.
void MakeFile(const std::string& path, long age_seconds)
{
    std::ofstream(path) << "x";
    std::error_code error;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds), error);
    ASSERT_FALSE(error) << path << ": " << error.message();
}

// Lists every file and directory under dir as forward-slash paths relative to it. Being a set, the
// comparison does not depend on iteration order.
std::set<std::string> Entries(const std::string& dir)
{
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir))
        names.insert(e.path().lexically_relative(dir).generic_string());
    return names;
}

constexpr long kDay = 86400;
}  // namespace

// With keep_days 7, only eight.log is removed, since it is older than 7 days. With 0, six.log goes
// as well. With 100, nothing goes. The future file, the open file, anything in a subdirectory, the
// link and the file outside the directory stay in every case.
TEST(FennicFileCleaner, AgeRule)
{
    struct Case {
        const char* what;
        int keep_days;
        std::set<std::string> left;
    };
    const Case cases[] = {
        {"keep 7",
         7,
         {"log", "log/six.log", "log/future.log", "log/open.log", "log/sub", "log/sub/old.log", "log/link.log",
          "outside.log"}},
        {"keep 0",
         0,
         {"log", "log/future.log", "log/open.log", "log/sub", "log/sub/old.log", "log/link.log", "outside.log"}},
        {"keep 100",
         100,
         {"log", "log/six.log", "log/eight.log", "log/future.log", "log/open.log", "log/sub", "log/sub/old.log",
          "log/link.log", "outside.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string dir = root.Path() + "/log";
        fs::create_directories(dir + "/sub");
        MakeFile(dir + "/six.log", 6 * kDay);
        MakeFile(dir + "/eight.log", 8 * kDay);
        MakeFile(dir + "/future.log", -2 * kDay);
        MakeFile(dir + "/open.log", 30 * kDay);
        MakeFile(dir + "/sub/old.log", 30 * kDay);
        MakeFile(root.Path() + "/outside.log", 30 * kDay);
#ifndef _WIN32
        // Windows lets only privileged users make links.
        fs::create_symlink(root.Path() + "/outside.log", dir + "/link.log");
#endif

        // The third argument names the file currently being written, which survives even at 30
        // days old.
        fennic::FileCleaner::Clean(dir, c.keep_days, dir + "/open.log");
        std::set<std::string> left = c.left;
#ifdef _WIN32
        // No link is made on Windows, so it is dropped from the expected set.
        left.erase("log/link.log");
#endif
        EXPECT_EQ(Entries(root.Path()), left);
    }
}

// The working directory is set to root so that an empty directory argument, if taken as the
// current directory, would reach old.log. The expected result is 0 and the file still present. The
// directory is restored before the final check, since an EXPECT failure does not stop the test.
TEST(FennicFileCleaner, NothingOutsideALogDirectory)
{
    TempDir root;
    MakeFile(root.Path() + "/old.log", 30 * kDay);
    const std::string cwd = fs::current_path().string();
    fs::current_path(root.Path());
    EXPECT_EQ(fennic::FileCleaner::Clean("", 0, ""), 0);
    EXPECT_EQ(fennic::FileCleaner::Clean(root.Path() + "/missing", 0, ""), 0);
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(root.Path() + "/old.log"));
}
