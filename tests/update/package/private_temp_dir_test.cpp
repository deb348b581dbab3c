// Private temporary directories: held while their process lives, removed with their
// object, and those nobody holds any more (what a killed process leaves) removed by a
// sweep; the folder they sit in is used only when it is this user's alone.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "farrow/private_temp_dir.h"
#include "test_support.h"

namespace dongle {
namespace {

namespace fs = std::filesystem;
using farrow_test::ListTree;
using farrow_test::TempDir;
using farrow_test::WriteFile;

class PrivateTempDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::setenv("TMPDIR", root_.Path().c_str(), 1), 0); }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // Made before TMPDIR points into root_.
    TempDir root_{"private-temp"};
    TempDir elsewhere_{"private-temp-elsewhere"};
    const std::string owned_ = root_.Path() + "/marlix-" + std::to_string(::geteuid());
};

TEST_F(PrivateTempDirTest, HeldWhileTheyLiveAndRemovedWithTheirObject)
{
    std::unique_ptr<PrivateTempDir> a = PrivateTempDir::Make("t-");
    std::unique_ptr<PrivateTempDir> b = PrivateTempDir::Make("t-");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(fs::path(a->Path()).parent_path().string(), owned_);
    EXPECT_EQ(fs::path(a->Path()).filename().string().rfind("t-", 0), 0u);
    EXPECT_NE(a->Path(), b->Path());
    for (const std::string& dir : {owned_, a->Path()}) {
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
    }
    WriteFile(a->Path() + "/sub/file.bin", "unpacked");
    // Held by this process: a sweep leaves them.
    EXPECT_EQ(PrivateTempDir::RemoveStale(), 0);
    EXPECT_TRUE(fs::exists(a->Path() + "/sub/file.bin"));
    EXPECT_TRUE(fs::exists(b->Path()));
    const std::string a_path = a->Path();
    a.reset();
    EXPECT_FALSE(fs::exists(a_path));
    EXPECT_TRUE(fs::exists(owned_));
    // The last one out takes the folder along.
    b.reset();
    EXPECT_EQ(ListTree(root_.Path()), std::vector<std::string>{});
}

// What a killed process leaves is a directory nobody holds: the sweep removes it, links
// inside it removed as links.
TEST_F(PrivateTempDirTest, StaleDirectoriesAreSwept)
{
    WriteFile(elsewhere_.Path() + "/keep.txt", "not ours");
    std::unique_ptr<PrivateTempDir> live = PrivateTempDir::Make("live-");
    ASSERT_TRUE(live);
    WriteFile(owned_ + "/marlix-update-dead01/dongle/bin/fw.img", std::string(4096, 'f'));
    fs::create_directory_symlink(elsewhere_.Path(), owned_ + "/marlix-update-dead01/dongle/outside");
    fs::create_directories(owned_ + "/marlix-cli-run-dead02");
    EXPECT_EQ(PrivateTempDir::RemoveStale(), 2);
    EXPECT_EQ(ListTree(owned_), std::vector<std::string>{fs::path(live->Path()).filename().string() + "/"});
    EXPECT_EQ(ListTree(elsewhere_.Path()), std::vector<std::string>{"keep.txt"});
    live.reset();
    EXPECT_EQ(PrivateTempDir::RemoveStale(), 0);
    EXPECT_EQ(ListTree(root_.Path()), std::vector<std::string>{});
}

// A folder in the owned folder's place that is not this user's alone (a link, one others
// may enter) is neither used nor swept; the directory is made beside it, and still removed
// with its object.
TEST_F(PrivateTempDirTest, AFolderNotOursAloneIsLeftAlone)
{
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere_.Path(), owned_); }},
        {"a folder others may enter",
         [&] {
             fs::create_directories(owned_);
             ::chmod(owned_.c_str(), 0755);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        WriteFile(owned_ + "/marlix-update-other/file", "someone's");
        std::unique_ptr<PrivateTempDir> dir = PrivateTempDir::Make("t-");
        ASSERT_TRUE(dir);
        EXPECT_EQ(fs::path(dir->Path()).parent_path().string(), root_.Path());
        EXPECT_EQ(fs::status(dir->Path()).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(PrivateTempDir::RemoveStale(), 0);
        EXPECT_TRUE(fs::exists(owned_ + "/marlix-update-other/file"));
        const std::string path = dir->Path();
        dir.reset();
        EXPECT_FALSE(fs::exists(path));
        fs::remove_all(owned_);
        fs::remove_all(elsewhere_.Path() + "/marlix-update-other");
    }
}

}  // namespace
}  // namespace dongle
