// Emptying a directory never leaves it through a link, and private directories
// are fresh ones; the same on both platforms.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "utils/dir_utils.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace {

namespace dir = dongle::dir;

// Builds paths with the library's own separator, so the same test runs on both platforms.
std::string Join(const std::string& a, const std::string& b)
{
    return a + dir::Separator() + b;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    int error = 0;
    std::FILE* file = dir::OpenFileForWrite(path, error);
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose runs even when the write fell short, so the file is always closed, and both steps
    // must succeed.
    return std::fclose(file) == 0 && ok;
}

bool Exists(const std::string& path)
{
    std::uint64_t size = 0;
    int error = 0;
    // Present means openable as a regular file or reported as a directory; other entries read as
    // absent, which is why the checks below also ask IsSymbolicLink.
    std::FILE* file = dir::OpenRegularFileForRead(path, size, error);
    if (file != nullptr) {
        std::fclose(file);
        return true;
    }
    return dir::IsDirectory(path);
}

// A link to a directory; false where the system does not let this user make one.
bool MakeDirectoryLink(const std::string& target, const std::string& link)
{
#ifdef _WIN32
    // Each char becomes one wide char, so the paths here are expected to be ASCII.
    const std::wstring wide_target(target.begin(), target.end());
    const std::wstring wide_link(link.begin(), link.end());
    // The unprivileged flag lets accounts in Windows Developer Mode make the link without admin
    // rights; elsewhere the call fails, and the caller skips the link checks.
    return CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
           != 0;
#else
    return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
}

class DirUtils : public ::testing::Test {
protected:
    void SetUp() override
    {
        int error = 0;
        // Every test gets its own fresh root_, so paths inside it never collide between tests.
        ASSERT_TRUE(dir::MakePrivateTempDirectory("dirtest", root_, error)) << dir::ErrorText(error);
    }
    void TearDown() override
    {
        std::vector<dir::RemoveProblem> problems;
        // Clears whatever a test left, links included, so the now-empty root can be removed.
        dir::EmptyDirectory(root_, [&](const dir::RemoveProblem& p) { problems.push_back(p); });
        int error = 0;
        EXPECT_TRUE(dir::RemoveDirectory(root_, error)) << dir::ErrorText(error);
    }

    std::string root_;
};

TEST_F(DirUtils, EmptyingRemovesTheTreeAndOnlyTheLinksInIt)
{
    int error = 0;
    const std::string outside = Join(root_, "outside");
    const std::string tree = Join(root_, "tree");
    ASSERT_TRUE(dir::MakeNewDirectory(outside, error));
    ASSERT_TRUE(WriteFile(Join(outside, "keep.txt"), "keep"));
    ASSERT_TRUE(dir::MakeNewDirectory(tree, error));
    ASSERT_TRUE(dir::MakeNewDirectory(Join(tree, "a"), error));
    ASSERT_TRUE(dir::MakeNewDirectory(Join(Join(tree, "a"), "b"), error));
    ASSERT_TRUE(WriteFile(Join(tree, "top.txt"), "1"));
    ASSERT_TRUE(WriteFile(Join(Join(Join(tree, "a"), "b"), "deep.txt"), "2"));
    // May be false on Windows without link rights; the first half still runs, and the link name is
    // then simply absent.
    const bool linked = MakeDirectoryLink(outside, Join(tree, "link"));

    std::vector<dir::RemoveProblem> problems;
    dir::EmptyDirectory(tree, [&](const dir::RemoveProblem& p) { problems.push_back(p); });
    // The streamed text is evaluated only when the expectation fails, so front() is read only when
    // problems is non-empty.
    EXPECT_TRUE(problems.empty()) << problems.front().path << ": " << dir::ErrorText(problems.front().error);
    EXPECT_TRUE(dir::IsDirectory(tree));
    for (const char* gone : {"top.txt", "a", "link"}) {
        // An entry counts as gone only if neither the entry itself nor a link of that name remains
        // in tree.
        EXPECT_FALSE(Exists(Join(tree, gone)) || dir::IsSymbolicLink(Join(tree, gone))) << gone;
    }
    // Shows the emptying removed the link rather than descending into outside.
    EXPECT_TRUE(Exists(Join(outside, "keep.txt")));

    if (!linked) {
        GTEST_SKIP() << "no directory links here; the tree was emptied";
    }
    // A link in place of the directory is refused, not followed.
    const std::string link = Join(root_, "link");
    ASSERT_TRUE(MakeDirectoryLink(outside, link));
    problems.clear();
    dir::EmptyDirectory(link, [&](const dir::RemoveProblem& p) { problems.push_back(p); });
    // Exactly one problem, reported for the link path itself, shows the call refused at the top
    // instead of emptying the target.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, link) << dir::ErrorText(problems[0].error);
    EXPECT_TRUE(Exists(Join(outside, "keep.txt")));
    // Tries file removal first and falls back to directory removal, since a directory link on
    // Windows is removed as a directory.
    dir::RemoveFile(link, error) || dir::RemoveDirectory(link, error);
}

TEST_F(DirUtils, PrivateDirectoriesAreFreshAndApart)
{
    std::string first;
    std::string second;
    int error = 0;
    ASSERT_TRUE(dir::MakePrivateTempDirectory("dirtest", first, error)) << dir::ErrorText(error);
    ASSERT_TRUE(dir::MakePrivateTempDirectory("dirtest", second, error)) << dir::ErrorText(error);
    EXPECT_NE(first, second);
    EXPECT_TRUE(dir::IsDirectory(first));
    EXPECT_TRUE(dir::IsDirectory(second));
    // Fails on an existing path, so MakeNewDirectory only ever creates new directories.
    EXPECT_FALSE(dir::MakeNewDirectory(first, error));
    EXPECT_TRUE(dir::RemoveDirectory(first, error));
    EXPECT_TRUE(dir::RemoveDirectory(second, error));
}

}  // namespace
