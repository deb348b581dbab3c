/*
 * Tests the update-package code end to end: password derivation, unpacking of encrypted archives,
 * checksum-list checks, signature checks, directory removal, file-name helpers, command running
 * and the UpdatePackage preparation step. Packages are built in two ways, by the pack tool and by
 * hand with md5sum, Info-ZIP zip and openssl, so that each side is checked against an independent
 * reference. The fixture records which source tree each archive came from, so an unpacked tree can
 * be compared with its source. Each test works under its own TempDir. Tests that need a private
 * directory point TMPDIR at a folder of their own and unset it afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "farrow/update_package.h"
#include "log_capture.h"
#include "test_support.h"
#include "utils/archive.h"
#include "utils/package_checks.h"
#include "utils/path_utils.h"
#include "utils/run_cmd.h"

namespace dongle {
namespace {

using farrow_test::FixturePath;
using farrow_test::ListTree;
using farrow_test::LogCapture;
using farrow_test::MarlixPackTool;
using farrow_test::PathExists;
using farrow_test::ReadFile;
using farrow_test::RunProcess;
using farrow_test::TempDir;
using farrow_test::WriteFile;

// Path of the test signing key that the tool and the hand-built packages both sign with.
std::string SignKey()
{
    return FixturePath("update_sign_key.TEST-ONLY.pem");
}

// Text of the md5sum command for a file, as an independent reference.
std::string Md5sumOf(const std::string& path)
{
    // With -b, md5sum prints the 32 hex digits first, then " *" and the name, so the first 32
    // characters are the digest.
    const auto result = RunProcess({"md5sum", "-b", path});
    EXPECT_EQ(result.exit_code, 0) << result.Combined();
    return result.Combined().substr(0, 32);
}

// Builds the tree that both packing routes use: an updater script, a 300 KiB image, an empty file,
// and a name with spaces in both the directory and the file.
void MakePackageSource(const std::string& root)
{
    WriteFile(root + "/kessa/brim/updater/script", "echo 'start update'\nsend bin/fw.img /tmp/fw.img\n");
    // The first half is seeded, so it is the same on every run and stays incompressible. The 'z'
    // half gives the compressor something to shrink.
    std::string image = farrow_test::PseudoRandomBytes(150 * 1024, 7);
    image += std::string(150 * 1024, 'z');  // compressible half
    WriteFile(root + "/bin/fw.img", image);
    WriteFile(root + "/empty.bin", "");
    WriteFile(root + "/sub dir/note with space.txt", "note\n");
}

// Every file of a tree with its content, for comparing a source with what was unpacked.
std::vector<std::pair<std::string, std::string>> Contents(const std::string& root)
{
    // ListTree marks directories with a trailing '/'. These are skipped, so empty directories do
    // not count, and pairs keep ListTree's order, so two trees compare equal only when they list
    // the same files with the same bytes.
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& rel : ListTree(root)) {
        if (rel.back() != '/') {
            files.emplace_back(rel, ReadFile(root + "/" + rel));
        }
    }
    return files;
}

// Fixture shared by most tests. tmp holds every source, output and target directory, and sources
// maps each built archive to the source tree it was packed from.
class UpdatePackageTest : public ::testing::Test {
protected:
    // marlix-pack: checksum list, archive and signature in one go.
    std::string PackWithTool(const std::string& name)
    {
        // The _src and _out suffixes keep packages built under different names apart within one
        // test.
        const std::string src = tmp / (name + "_src");
        MakePackageSource(src);
        const std::string out = tmp / (name + "_out");
        const auto result = RunProcess({MarlixPackTool(), "--key", SignKey(), "--out", out, src});
        EXPECT_EQ(result.exit_code, 0) << result.Combined();
        // The tool also writes its checksum list into src, as the list test reads it from there,
        // so the recorded source includes the list that the archive carries.
        sources[out + "/Android_update.upd"] = src;
        return out + "/Android_update.upd";
    }

    // Independently: md5sum for the list, Info-ZIP zip -P, openssl rsautl for the signature.
    // wrong_digest_for names a file whose list line gets a wrong digest.
    std::string PackByHand(const std::string& name, const std::string& wrong_digest_for = "")
    {
        // The list is built before zipping, so it lands in the archive at
        // kessa/brim/updater/checksum without listing itself.
        const std::string src = tmp / (name + "_src");
        MakePackageSource(src);
        std::string list;
        // The same four files in the same sorted order the tool uses, each as "<md5> *<path>".
        for (const char* file :
             {"bin/fw.img", "empty.bin", "kessa/brim/updater/script", "sub dir/note with space.txt"}) {
            std::string digest = Md5sumOf(src + "/" + file);
            if (wrong_digest_for == file) {
                // Switching the first hex digit between '0' and '1' always changes it, whatever
                // the digit was, so the line is sure to be wrong.
                digest[0] = digest[0] == '0' ? '1' : '0';
            }
            list += digest + " *" + file + "\n";
        }
        WriteFile(src + "/kessa/brim/updater/checksum", list);
        const std::string out = tmp / (name + "_out");
        std::filesystem::create_directories(out);
        const std::string archive = out + "/Android_update.upd";
        // Run with src as the working directory and "." as the input, so the entry names are
        // relative to the package root.
        const auto zipped = RunProcess({"zip", "-q", "-r", "-P", GetPackagePassword(), archive, "."}, "", {}, src);
        EXPECT_EQ(zipped.exit_code, 0) << zipped.Combined();
        // What gets signed is the archive's md5 text followed by a line feed. The damaged-package
        // test shows that the same digest signed without the line feed fails.
        WriteFile(out + "/digest.txt", Md5sumOf(archive) + "\n");
        const auto signed_result = RunProcess(
            {"openssl", "rsautl", "-sign", "-inkey", SignKey(), "-in", out + "/digest.txt", "-out", out + "/sign"});
        EXPECT_EQ(signed_result.exit_code, 0) << signed_result.Combined();
        // Only sign stays beside the archive, as in a tool-built package.
        std::filesystem::remove(out + "/digest.txt");
        sources[archive] = src;
        return archive;
    }

    TempDir tmp;
    // Maps an archive path to the source directory it was built from, for Contents comparisons
    // after unpacking.
    std::map<std::string, std::string> sources;
};

TEST_F(UpdatePackageTest, PasswordRule)
{
    struct Case {
        std::string two;
        std::string appended;
    };
    // The cases fix the rule for each of the two characters: add 4 and take the result modulo 128,
    // then add 48 when it falls below 48. For "z9", 'z' 122 becomes 126 '~' and '9' 57 becomes 61
    // '='. The results are appended to the 16-character base.
    const Case cases[] = {
        {"~", "2"},   // 126 -> 130 mod 128 = 2, plus 48
        {"A", "E"},   // 65 -> 69
        {"(", "\\"},  // 40 -> 44, plus 48 = 92
        {"+", "_"},   // 43 -> 47, plus 48 = 95
        {",", "0"},   // 44 -> 48, kept
        {"z9", "~="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildPackagePassword("0123456789abcdef", c.two), "0123456789abcdef" + c.appended) << c.two;
    }
    // The real password must be 32 printable, non-space ASCII characters, so it can be passed to
    // zip and unzip on the command line.
    const std::string password = GetPackagePassword();
    ASSERT_EQ(password.size(), 32u);
    for (char c : password) {
        EXPECT_TRUE(c > 32 && c < 127) << static_cast<int>(c);
    }
}

TEST_F(UpdatePackageTest, GoodPackagesUnpackAndPassBothChecks)
{
    // Both routes must give a package that the same code unpacks and verifies. The unpack
    // directory is reused, so it is deleted at the end of each round.
    for (const auto& archive : {PackWithTool("tool"), PackByHand("hand")}) {
        SCOPED_TRACE(archive);
        const std::string unpack = tmp / "unpack";
        ASSERT_TRUE(UnZipFile(archive, unpack, GetPackagePassword()));
        // The unpacked tree must match the source byte for byte, including the empty file and the
        // names with spaces.
        EXPECT_EQ(Contents(unpack), Contents(sources[archive]));
        EXPECT_TRUE(CheckUpdateFileMd5(unpack));
        // The same check with a trailing slash on the directory must give the same answer.
        EXPECT_TRUE(CheckUpdateFileMd5(unpack + "/"));
        // GetFileDir keeps the trailing separator, so "sign" can be appended directly.
        ASSERT_NE(GetFileDir(archive), "");
        EXPECT_TRUE(VerifyResource(GetFileDir(archive) + "sign", archive));

        // Info-ZIP agrees on the password, and the entries really are encrypted.
        EXPECT_EQ(RunProcess({"unzip", "-t", "-P", GetPackagePassword(), archive}).exit_code, 0);
        // A wrong password must fail Info-ZIP's test, which shows the entries are encrypted and
        // not stored in plain form.
        EXPECT_NE(RunProcess({"unzip", "-t", "-P", "not the password", archive}).exit_code, 0);
        // DeleteDirectory must return true and leave nothing behind.
        EXPECT_TRUE(DeleteDirectory(unpack));
        EXPECT_FALSE(PathExists(unpack));
    }
}

TEST_F(UpdatePackageTest, ToolWritesTheChecksumListAndHelp)
{
    const std::string archive = PackWithTool("listed");
    const std::string list = ReadFile(sources[archive] + "/kessa/brim/updater/checksum");
    // The expected list has one line per file in sorted path order, each as "<md5> *<path>" with a
    // final line feed. The digest for empty.bin is the fixed one the list cases also use for an
    // empty file.
    const std::string expected =
        Md5sumOf(sources[archive] + "/bin/fw.img") + " *bin/fw.img\n" + "d41d8cd98f00b204e9800998ecf8427e *empty.bin\n"
        + Md5sumOf(sources[archive] + "/kessa/brim/updater/script") + " *kessa/brim/updater/script\n"
        + Md5sumOf(sources[archive] + "/sub dir/note with space.txt") + " *sub dir/note with space.txt\n";
    EXPECT_EQ(list, expected);

    // The help text must name the list path, since the tool writes the list into the source tree.
    const auto help = RunProcess({MarlixPackTool(), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.Combined().find("kessa/brim/updater/checksum"), std::string::npos);
    // No script, no package.
    const std::string bare = tmp / "bare";
    WriteFile(bare + "/file", "x");
    // The source holds a file but no updater script, so the tool must fail.
    EXPECT_NE(RunProcess({MarlixPackTool(), "--key", SignKey(), "--out", tmp / "bare_out", bare}).exit_code, 0);
}

TEST_F(UpdatePackageTest, DamagedPackagesFail)
{
    // One good tool-built package supplies the archive and signature bytes that every damaged copy
    // below starts from.
    const std::string good = PackWithTool("good");
    const std::string good_dir = GetFileDir(good);
    const std::string good_sign = ReadFile(good_dir + "sign");
    const std::string good_archive = ReadFile(good);

    // Signature checks, each on its own copy of the package.
    const std::string other_key = tmp / "other_key.pem";
    // A second, unrelated RSA key, used to sign a digest that the verifier must reject.
    ASSERT_EQ(RunProcess({"openssl", "genrsa", "-out", other_key, "1024"}).exit_code, 0);
    const std::string digest = GetFileMd5(good);
    // The same digest text with and without a trailing line feed. Only the with-line-feed form
    // matches what the tool signs.
    WriteFile(tmp / "digest_no_lf.txt", digest);
    WriteFile(tmp / "digest_lf.txt", digest + "\n");
    ASSERT_EQ(RunProcess({"openssl", "rsautl", "-sign", "-inkey", SignKey(), "-in", tmp / "digest_no_lf.txt", "-out",
                          tmp / "sign_no_lf"})
                  .exit_code,
              0);
    ASSERT_EQ(RunProcess({"openssl", "rsautl", "-sign", "-inkey", other_key, "-in", tmp / "digest_lf.txt", "-out",
                          tmp / "sign_other_key"})
                  .exit_code,
              0);
    // Changing one bit of the signature should make the RSA step fail, not just the digest
    // comparison.
    std::string flipped = good_sign;
    flipped[60] ^= 0x01;
    std::string tampered = good_archive;
    // One bit flipped in the middle of the archive leaves the signature valid as RSA, but its
    // recovered digest no longer matches.
    tampered[tampered.size() / 2] ^= 0x01;

    struct SignCase {
        const char* what;
        std::string archive;
        std::string sign;
        const char* log_line;
    };
    // The log line shows at which step each case fails: at the RSA decryption, or at the
    // comparison of the recovered digest with the archive's md5.
    const SignCase sign_cases[] = {
        {"flipped signature byte", good_archive, flipped, "RSA_public_decrypt error"},
        {"digest without trailing byte", good_archive, ReadFile(tmp / "sign_no_lf"), "md5 error!, "},
        {"other signing key", good_archive, ReadFile(tmp / "sign_other_key"), "RSA_public_decrypt error"},
        {"tampered archive", tampered, good_sign, "md5 error!, "},
        {"short signature", good_archive, good_sign.substr(0, 127), "RSA_public_decrypt error"},
        {"empty signature", good_archive, "", "RSA_public_decrypt error"},
    };
    int n = 0;
    for (const auto& c : sign_cases) {
        // Each case gets its own directory, so files from one case cannot leak into the next.
        const std::string dir = tmp / ("sign_case" + std::to_string(n++));
        WriteFile(dir + "/Android_update.upd", c.archive);
        WriteFile(dir + "/sign", c.sign);
        // The capture is made fresh in each round, so Contains sees only this case's messages.
        LogCapture log;
        EXPECT_FALSE(VerifyResource(dir + "/sign", dir + "/Android_update.upd")) << c.what;
        EXPECT_TRUE(log.Contains(c.log_line)) << c.what << ": " << log.Text();
    }

    // Unpacking failures leave nothing behind.
    WriteFile(tmp / "truncated/Android_update.upd", good_archive.substr(0, good_archive.size() / 2));
    WriteFile(tmp / "truncated_tail/Android_update.upd", good_archive.substr(0, good_archive.size() - 10));
    struct UnzipCase {
        const char* what;
        std::string archive;
        std::string password;
    };
    // The wrong password has the real one's length of 32 characters, so only its content differs.
    const UnzipCase unzip_cases[] = {
        {"wrong password", good, "wrong password, 32 characters.."},
        {"empty password", good, ""},
        {"truncated archive", tmp / "truncated/Android_update.upd", GetPackagePassword()},
        {"truncated directory", tmp / "truncated_tail/Android_update.upd", GetPackagePassword()},
        {"missing archive", tmp / "missing.upd", GetPackagePassword()},
    };
    // root is reused and never cleared between cases, so the empty-listing check also shows that
    // no earlier case left anything behind.
    for (const auto& c : unzip_cases) {
        const std::string root = tmp / "unzip_root";
        std::filesystem::create_directories(root);
        EXPECT_FALSE(UnZipFile(c.archive, root + "/target", c.password)) << c.what;
        // The target itself must not be created when unpacking fails.
        EXPECT_EQ(ListTree(root), std::vector<std::string>{}) << c.what;
    }

    // A wrong line in the checksum list.
    const std::string wrong = PackByHand("wrong_sum", "bin/fw.img");
    const std::string unpack = tmp / "wrong_sum_unpack";
    // The archive itself is intact, so unpacking succeeds. Only the list check is expected to
    // fail.
    ASSERT_TRUE(UnZipFile(wrong, unpack, GetPackagePassword()));
    LogCapture log;
    EXPECT_FALSE(CheckUpdateFileMd5(unpack));
    EXPECT_TRUE(log.Contains("The file may be tampered with, filename: bin/fw.img")) << log.Text();
    // The signature covers the archive, not the list's claims, so it still verifies. The two
    // checks are independent.
    EXPECT_TRUE(VerifyResource(GetFileDir(wrong) + "sign", wrong));
}

TEST_F(UpdatePackageTest, HostileEntryNamesStayInsideTheTarget)
{
    const std::string sandbox = tmp / "sandbox";
    // An absolute path pointing back into the sandbox. Dropping its leading '/' puts it under the
    // target instead.
    const std::string absolute_escape = sandbox + "/abs_escape";
    struct Case {
        std::string name;
        bool unpacks;
        std::string lands_at;  // relative to the target; "" when nothing is written
    };
    // For each entry name: whether the unpack succeeds and where under the target the entry must
    // land. Going up, drive prefixes and leading slashes are dropped, and backslashes count as
    // separators. "../" unpacks but writes nothing, and a ':' after the first path part rejects
    // the whole archive.
    const Case cases[] = {
        {"../x", true, "x"},         {"/abs/x", true, "abs/x"},
        {"C:x", true, "x"},          {"a/../../x", true, "x"},
        {"..\\x", true, "x"},        {"a\\..\\..\\x", true, "x"},
        {"C:\\..\\x", true, "x"},    {"./../x", true, "x"},
        {"d/../../../x", true, "x"}, {"../../../../../../../../tmp/x", true, "tmp/x"},
        {"a/..", true, "a"},         {absolute_escape, true, absolute_escape.substr(1)},
        {"../", true, ""},           {"a/b:c", false, ""},
    };
    // The sandbox is rebuilt in each round, so the check that every path starts with "target/"
    // sees only this case's output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(sandbox);
        std::filesystem::create_directories(sandbox);
        const std::string archive = tmp / "hostile.zip";
        // The fixture script builds an archive with "ok.txt" and the named entry. The test expects
        // each entry's content to be "entry:" followed by its name.
        const auto made =
            RunProcess({"/usr/bin/python3", FixturePath("make_hostile_zip.py"), archive, "ok.txt", c.name});
        ASSERT_EQ(made.exit_code, 0) << made.Combined();

        const std::string target = sandbox + "/target";
        EXPECT_EQ(UnZipFile(archive, target, GetPackagePassword()), c.unpacks);
        // Any path outside target/ within the sandbox would mean an entry escaped its target.
        for (const auto& path : ListTree(sandbox)) {
            EXPECT_EQ(path.rfind("target/", 0), 0u) << "escaped: " << path;
        }
        // ok.txt must still land in the target, so dropping path parts does not affect the other
        // entries.
        if (c.unpacks) {
            EXPECT_EQ(ReadFile(target + "/ok.txt"), "entry:ok.txt");
            if (!c.lands_at.empty()) {
                EXPECT_EQ(ReadFile(target + "/" + c.lands_at), "entry:" + c.name);
            }
        } else {
            // A rejected archive must not leave even an empty target directory.
            EXPECT_FALSE(PathExists(target));
        }
    }
    // The "/abs/x" case must not have written to the host's root.
    EXPECT_FALSE(PathExists("/abs/x"));
}

// The same names on encrypted entries: Info-ZIP archives whose names are patched in
// place (local header and central directory) to the hostile ones of equal length.
TEST_F(UpdatePackageTest, HostileNamesOnEncryptedEntries)
{
    struct Case {
        std::string name;
        std::string lands_at;
    };
    // The first four names from the plain-entry test, now on encrypted entries, with the same
    // expected landing places.
    const Case cases[] = {{"../x", "x"}, {"/abs/x", "abs/x"}, {"C:x", "x"}, {"a/../../x", "x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Info-ZIP would not store these names as given, so the entry is made under a run of 'q's
        // of the same length and renamed in the bytes. Equal length keeps every offset in the
        // archive valid.
        const std::string placeholder(c.name.size(), 'q');
        const std::string src = tmp / "enc_src";
        std::filesystem::remove_all(src);
        WriteFile(src + "/" + placeholder, "secret:" + c.name);
        WriteFile(src + "/ok.txt", "ok");
        const std::string archive = tmp / "enc.zip";
        std::filesystem::remove(archive);
        ASSERT_EQ(RunProcess({"zip", "-q", "-P", GetPackagePassword(), archive, "ok.txt", placeholder}, "", {}, src)
                      .exit_code,
                  0);
        // The data is encrypted, so the placeholder should occur only in the two headers that
        // carry the name.
        std::string bytes = ReadFile(archive);
        int patched = 0;
        for (auto pos = bytes.find(placeholder); pos != std::string::npos; pos = bytes.find(placeholder, pos)) {
            bytes.replace(pos, placeholder.size(), c.name);
            ++patched;
        }
        // Exactly two replacements, one in the local header and one in the central directory. Any
        // other count means the archive was not patched as intended.
        ASSERT_EQ(patched, 2);
        WriteFile(archive, bytes);

        const std::string sandbox = tmp / "enc_sandbox";
        std::filesystem::remove_all(sandbox);
        std::filesystem::create_directories(sandbox);
        // The name change leaves the encrypted data and its checksum as they were, so the correct
        // password still unpacks it.
        ASSERT_TRUE(UnZipFile(archive, sandbox + "/target", GetPackagePassword()));
        for (const auto& path : ListTree(sandbox)) {
            EXPECT_EQ(path.rfind("target/", 0), 0u) << "escaped: " << path;
        }
        EXPECT_EQ(ReadFile(sandbox + "/target/" + c.lands_at), "secret:" + c.name);
        EXPECT_EQ(ReadFile(sandbox + "/target/ok.txt"), "ok");
        // Wrong password: nothing at all is left.
        EXPECT_FALSE(UnZipFile(archive, sandbox + "/target", "not the password"));
        // The failed unpack removes what the good unpack left in the target, and the target
        // itself, so the sandbox must be empty.
        EXPECT_EQ(ListTree(sandbox), std::vector<std::string>{});
    }
}

TEST_F(UpdatePackageTest, LinkEntriesBecomePlainFiles)
{
    // outside is where a followed link would write. It must stay empty.
    const std::string archive = tmp / "links.zip";
    const std::string outside = tmp / "outside";
    std::filesystem::create_directories(outside);
    // If "l" became a link, "l/owned" would be written into the outside directory.
    const auto made = RunProcess(
        {"/usr/bin/python3", FixturePath("make_hostile_zip.py"), archive, "--symlink", "l=" + outside, "l/owned"});
    // The first archive holds "l" as a link to outside and then "l/owned". The return value is not
    // checked, because what matters is that no link exists and outside stays empty.
    ASSERT_EQ(made.exit_code, 0) << made.Combined();
    const std::string target = tmp / "links_target";
    UnZipFile(archive, target, "");
    // Whether this unpack succeeds or fails, "l" must not exist as a link.
    EXPECT_FALSE(std::filesystem::is_symlink(target + "/l"));
    EXPECT_EQ(ListTree(outside), std::vector<std::string>{});

    const std::string archive2 = tmp / "links2.zip";
    ASSERT_EQ(
        RunProcess({"/usr/bin/python3", FixturePath("make_hostile_zip.py"), archive2, "--symlink", "l=" + outside})
            .exit_code,
        0);
    // With only the link entry, the unpack succeeds and writes "l" as a regular file.
    EXPECT_TRUE(UnZipFile(archive2, target, ""));
    // symlink_status looks at "l" itself without following it, so a link would not pass as a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target + "/l")));
    // The file's content is the link's target text, which is the path of the outside directory.
    EXPECT_EQ(ReadFile(target + "/l"), outside);
}

TEST_F(UpdatePackageTest, UnpackingEmptiesTheTargetFirst)
{
    const std::string archive = PackWithTool("refill");
    const std::string target = tmp / "refill_target";
    // Stale files at two depths, including a nested directory, that must not survive the unpack.
    WriteFile(target + "/stale.txt", "old");
    WriteFile(target + "/deep/er/stale.bin", "old");
    ASSERT_TRUE(UnZipFile(archive, target, GetPackagePassword()));
    EXPECT_FALSE(PathExists(target + "/stale.txt"));
    // The stale directory tree goes entirely, not just the files in it.
    EXPECT_FALSE(PathExists(target + "/deep"));
    EXPECT_EQ(Contents(target), Contents(sources[archive]));
}

TEST_F(UpdatePackageTest, TargetThatCannotBeClearedFailsTheUnpack)
{
    const std::string archive = PackWithTool("stuck");
    const std::string target = tmp / "stuck_target";
    const std::string stuck = target + "/stuck.txt";
    // The target holds one file that the test will make impossible to remove.
    WriteFile(stuck, "old");
    // An immutable file survives even root's removal, so the directory survives too.
    if (RunProcess({"chattr", "+i", stuck}).exit_code != 0) {
        // Setting the immutable flag needs enough privilege and a filesystem that supports it.
        // Without them the test is skipped.
        GTEST_SKIP() << "chattr +i not possible here";
    }
    LogCapture log;
    const bool unpacked = UnZipFile(archive, target, GetPackagePassword());
    // The log is read before chattr -i runs, so the text holds only what the unpack logged.
    const std::string text = log.Text();
    // The flag is cleared before any check, so the temporary tree can always be removed
    // afterwards.
    RunProcess({"chattr", "-i", stuck});
    EXPECT_FALSE(unpacked);
    // The failure is reported as a mkdir failure, naming the target, the archive and an errno.
    EXPECT_NE(text.find("mkdir failed,dir:[" + target + "],file:[" + archive + "],errno:["), std::string::npos) << text;
    // Nothing from the archive is written when the target cannot be cleared, and the immutable
    // file stays.
    EXPECT_EQ(ListTree(target), std::vector<std::string>{"stuck.txt"});
}

// Lines the checksum list skips, `size` bytes in all.
std::string Filler(std::size_t size)
{
    // Returns exactly size bytes of "x\n" pairs. An odd size gets one more line feed: Filler(5) is
    // "x\nx\n\n". Both kinds of line are ones the checksum list skips.
    std::string text;
    text.reserve(size);
    while (text.size() + 2 <= size) {
        text += "x\n";
    }
    if (text.size() < size) {
        text += "\n";
    }
    return text;
}

TEST_F(UpdatePackageTest, ChecksumListCases)
{
    // The digest the cases expect for an empty file, so every listed empty file matches.
    const std::string empty_md5 = "d41d8cd98f00b204e9800998ecf8427e";
    struct Case {
        const char* what;
        std::string list;
        bool passes;
        const char* log_line;
    };
    const Case cases[] = {
        {"empty file", empty_md5 + " *empty.bin\n", true, nullptr},
        {"upper-case digits", "D41D8CD98F00B204E9800998ECF8427E *empty.bin\n", false,
         "The file may be tampered with, filename: empty.bin"},
        {"line without marker", empty_md5 + "  empty.bin\n", true, nullptr},
        {"nothing after marker", empty_md5 + " *\n", true, "invalid data: "},
        {"empty list", "", true, nullptr},
        {"one-character lines", "x\n\n", true, nullptr},
        {"missing file", empty_md5 + " *absent.bin\n", false, "The file may be tampered with, filename: absent.bin"},
        {"CR LF lines", empty_md5 + " *empty.bin\r\n", true, nullptr},
        {"no final line feed", empty_md5 + " *empty.bin", true, nullptr},
        {"name with space", empty_md5 + " *a b.bin\n", true, nullptr},
        // Names are kept inside the unpacked directory: "../outside.bin" exists one level up.
        {"name leaving the directory", empty_md5 + " *../outside.bin\n", false, "filename: ../outside.bin"},
        {"device file", empty_md5 + " *../../../../../../../../dev/null\n", false, "filename: ../"},
        {"directory", empty_md5 + " *kessa\n", false, "filename: kessa"},
        {"dot prefix", empty_md5 + " *./empty.bin\n", true, nullptr},
        {"second line bad", empty_md5 + " *empty.bin\n" + empty_md5 + " *data.bin\n", false, "filename: data.bin"},
        // The list comes from the package before its signature is checked: its
        // size and its lines are bounded, and a list beyond them fails.
        {"line at the length bound", std::string(64 * 1024, 'x') + "\n" + empty_md5 + " *empty.bin\n", true, nullptr},
        {"line beyond the length bound", std::string(64 * 1024 + 1, 'x') + "\n" + empty_md5 + " *empty.bin\n", false,
         "checksum list line longer than 65536 bytes"},
        {"no line feed in a long list", std::string(1024 * 1024, 'x'), false,
         "checksum list line longer than 65536 bytes"},
        {"list at the size bound", empty_md5 + " *empty.bin\n" + Filler(16 * 1024 * 1024 - 44), true, nullptr},
        {"list beyond the size bound", empty_md5 + " *empty.bin\n" + Filler(16 * 1024 * 1024 - 43), false,
         "checksum list larger than 16777216 bytes"},
    };
    // Each case has its own directory, so a list from one case is never checked against another
    // case's files.
    int n = 0;
    for (const auto& c : cases) {
        const std::string dir = tmp / ("list" + std::to_string(n++));
        // empty.bin and "a b.bin" match the empty-file digest. data.bin does not, which is what
        // makes the "second line bad" case fail.
        WriteFile(dir + "/empty.bin", "");
        WriteFile(dir + "/a b.bin", "");
        WriteFile(dir + "/data.bin", "data");
        // The list always sits at kessa/brim/updater/checksum under the checked directory.
        WriteFile(dir + "/kessa/brim/updater/checksum", c.list);
        // outside.bin sits one level above every case directory, so "../outside.bin" names a file
        // that really exists.
        WriteFile(tmp / "outside.bin", "");
        LogCapture log;
        // A case with a null log_line checks only the result, not the log.
        EXPECT_EQ(CheckUpdateFileMd5(dir), c.passes) << c.what;
        if (c.log_line != nullptr) {
            EXPECT_TRUE(log.Contains(c.log_line)) << c.what << ": " << log.Text();
        }
    }
    LogCapture log;
    // Both an empty path and a directory that does not exist must fail. The log check below needs
    // only one of them to report the open failure.
    EXPECT_FALSE(CheckUpdateFileMd5(""));
    EXPECT_FALSE(CheckUpdateFileMd5(tmp / "no_such_dir"));
    EXPECT_TRUE(log.Contains("open file fail, file: ")) << log.Text();
}

TEST_F(UpdatePackageTest, VerifyResourceArguments)
{
    LogCapture log;
    // An empty signature path or an empty update path fails with the same logged message.
    EXPECT_FALSE(VerifyResource("", tmp / "x"));
    EXPECT_FALSE(VerifyResource(tmp / "sign", ""));
    EXPECT_FALSE(VerifyResource(tmp / "absent_sign", tmp / "x"));
    // The message for an empty argument and the one for a missing signature file are distinct, and
    // the latter names the file.
    EXPECT_TRUE(log.Contains("sign_path or updatefile_path is empty")) << log.Text();
    EXPECT_TRUE(log.Contains("open sign file error, verify fail, file: " + (tmp / "absent_sign"))) << log.Text();
}

TEST_F(UpdatePackageTest, DeleteDirectoryRemovesTreesButNotLinkTargets)
{
    // A tree with nesting, a hidden file and a name starting with two dots, which must be removed
    // like any other name.
    const std::string root = tmp / "tree";
    WriteFile(root + "/a.txt", "a");
    WriteFile(root + "/d1/d2/b.txt", "b");
    WriteFile(root + "/d1/.hidden", "h");
    WriteFile(root + "/..dots", "x");
    const std::string outside = tmp / "keep";
    WriteFile(outside + "/precious.txt", "p");
    // One link to a directory and one to a file, both pointing outside the tree. Removing the tree
    // must remove the links without touching what they point to.
    std::filesystem::create_directory_symlink(outside, root + "/d1/link_to_keep");
    std::filesystem::create_symlink(outside + "/precious.txt", root + "/file_link");

    // The whole tree goes, including the links.
    EXPECT_TRUE(DeleteDirectory(root));
    EXPECT_FALSE(PathExists(root));
    EXPECT_EQ(ReadFile(outside + "/precious.txt"), "p");

    // The directory itself planted as a link: only the link goes, also when unpacking into it.
    const std::string planted = tmp / "planted";
    std::filesystem::create_directory_symlink(outside, planted);
    // With a trailing slash on a path that is a link, only the link is removed and the directory
    // it points to stays.
    EXPECT_TRUE(DeleteDirectory(planted + "/"));
    EXPECT_FALSE(PathExists(planted));
    EXPECT_EQ(ReadFile(outside + "/precious.txt"), "p");
    // The link is planted again, this time as an unpack target.
    std::filesystem::create_directory_symlink(outside, planted);
    const auto made = RunProcess({"/usr/bin/python3", FixturePath("make_hostile_zip.py"), tmp / "plain.zip", "ok.txt"});
    ASSERT_EQ(made.exit_code, 0) << made.Combined();
    // Unpacking into the planted link replaces it with a real directory, so the archive's ok.txt
    // does not land in the outside directory.
    EXPECT_TRUE(UnZipFile(tmp / "plain.zip", planted, ""));
    EXPECT_FALSE(std::filesystem::is_symlink(planted));
    EXPECT_EQ(ReadFile(outside + "/precious.txt"), "p");
    EXPECT_FALSE(PathExists(outside + "/ok.txt"));

    LogCapture log;
    // Removing a directory that never existed returns true but logs the three failed steps.
    EXPECT_TRUE(DeleteDirectory(tmp / "never_made"));
    EXPECT_TRUE(log.Contains("_findfirst error:")) << log.Text();
    EXPECT_TRUE(log.Contains("_rmdir failed,dir:")) << log.Text();
    EXPECT_TRUE(log.Contains("RemoveDirectoryA failed,dir:")) << log.Text();
}

// A directory that is swapped for a link to an outside directory after the
// walk has listed it and before the walk reaches it: only the link goes.
TEST_F(UpdatePackageTest, DirectorySwappedForALinkDuringTheWalk)
{
    // Files that must survive if the walk ever follows the swapped-in link.
    const std::string outside = tmp / "outside";
    for (int i = 0; i < 50; ++i) {
        WriteFile(outside + "/precious" + std::to_string(i), "p");
    }
    const std::string root = tmp / "unpack";
    // Many plain files at the top, so the walk makes many removals before it reaches the victim
    // directory. This gives the swap thread time to act.
    for (int i = 0; i < 2000; ++i) {
        WriteFile(root + "/f" + std::to_string(i), "");
    }
    for (int i = 0; i < 10; ++i) {
        WriteFile(root + "/d" + std::to_string(i) + "/inner.txt", "i");
    }
    // The directory the walk reaches last of all is the one swapped.
    std::string victim;
    // The walk is expected to list the directory in the same order as directory_iterator, so the
    // last directory seen here is the one the walk reaches last.
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.is_directory()) {
            victim = entry.path().string();
        }
    }
    ASSERT_FALSE(victim.empty());
    const std::string link = tmp / "link";
    std::filesystem::create_directory_symlink(outside, link);

    // At the walk's first removal in the directory, the victim and the link trade places.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, root.c_str(), IN_DELETE), 0);
    std::atomic<bool> swapped{false};
    // Waits up to 30 seconds for the first deletion, then atomically exchanges the victim
    // directory and the link, so root's entry for it becomes a link to outside.
    std::thread swapper([&] {
        pollfd p = {watch, POLLIN, 0};
        if (poll(&p, 1, 30000) == 1) {
            swapped = renameat2(AT_FDCWD, victim.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
        }
    });
    // The walk must still succeed after the swap, removing the link in place of the directory.
    EXPECT_TRUE(DeleteDirectory(root));
    swapper.join();
    close(watch);
    // If no swap happened, the test shows nothing, so it fails with a message instead of passing.
    ASSERT_TRUE(swapped) << "the walk reached " << victim << " before the swap";

    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ReadFile(outside + "/precious" + std::to_string(i)), "p") << i;
    }
    // The real directory, moved away by the swap, is untouched as well.
    EXPECT_EQ(ReadFile(link + "/inner.txt"), "i");
    // root is gone, including the link that took the victim's place.
    EXPECT_FALSE(PathExists(root));
}

TEST(UpdateFileUtilsTest, FileNameAndDir)
{
    struct Case {
        std::string path;
        std::string name;
        std::string dir;
    };
    // Name and directory are split at the last '/', '\\' or ','. The directory keeps that
    // separator, and a path ending in a separator has an empty name.
    const Case cases[] = {
        {"/a/b/Android_update.upd", "Android_update.upd", "/a/b/"},
        {"C:\\ota\\DX40\\Android_update.upd", "Android_update.upd", "C:\\ota\\DX40\\"},
        {"a,b", "b", "a,"},
        {"mixed\\dir/name", "name", "mixed\\dir/"},
        {"name", "name", ""},
        {"/a/b/", "", "/a/b/"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileName(c.path), c.name) << c.path;
        EXPECT_EQ(GetFileDir(c.path), c.dir) << c.path;
    }
    // GetTempDir ends with '/', so file names can be appended directly.
    EXPECT_EQ(GetTempDir().back(), '/');
}

TEST(UpdateFileUtilsTest, Md5MatchesMd5sum)
{
    TempDir tmp;
    // Sizes on either side of 512 bytes and a larger one, each checked against md5sum. Each seed
    // is the size, so the data differs from file to file.
    for (size_t size : {0u, 1u, 511u, 512u, 513u, 1024u, 70000u}) {
        const std::string path = tmp / ("f" + std::to_string(size));
        WriteFile(path, farrow_test::PseudoRandomBytes(size, static_cast<unsigned>(size)));
        EXPECT_EQ(GetFileMd5(path), Md5sumOf(path)) << size;
    }
    // A missing file gives an empty digest, not an error.
    EXPECT_EQ(GetFileMd5(tmp / "absent"), "");
}

TEST(RunCmdTest, CapturesOutputAndError)
{
    // Standard error is captured together with standard output, in the order they were written.
    EXPECT_EQ(RunCmd("echo out; echo err 1>&2"), "out\nerr\n");
    // More than one read block.
    const std::string many = RunCmd("seq 1 5000");
    EXPECT_EQ(many.size(), 23893u);  // 9*2 + 90*3 + 900*4 + 4001*5
    EXPECT_EQ(many.substr(many.size() - 5), "5000\n");
    // Non-ASCII bytes pass through unchanged.
    EXPECT_EQ(RunCmd("printf 'caf\\303\\251'"), "caf\xc3\xa9");
    // A nonzero exit code with no output still returns the empty output, not an error.
    EXPECT_EQ(RunCmd("exit 3"), "");
    // The shell's message for a missing program ends up in the returned text.
    EXPECT_NE(RunCmd("/no/such/program").find("not found"), std::string::npos);
}

TEST(RunCmdTest, HostNetworkPrintOut)
{
    LogCapture log;
    // Runs "ip addr" and "ip link" and logs the command lines and their output.
    PrintHostNetworkInfo();
    EXPECT_TRUE(log.Contains("run [ip addr]")) << log.Text();
    EXPECT_TRUE(log.Contains("run [ip link]")) << log.Text();
    // Every Linux host has a loopback interface to show.
    EXPECT_TRUE(log.Contains("lo")) << log.Text();
}

}  // namespace
}  // namespace dongle

namespace dongle {
namespace {

// Where this user's private directories go under a temporary folder.
std::string OwnedFolder(const std::string& temp_root)
{
    // The folder name holds the effective user id, so each user gets a separate folder under the
    // same temporary root.
    return temp_root + "/marlix-" + std::to_string(::geteuid());
}

// The package half of an update task: signature before unpacking, a private
// directory when none is named, nothing left behind.
TEST_F(UpdatePackageTest, PrepareChecksThenUnpacksAndCleansUp)
{
    // A device id with backslashes, '?', '#', '&' and '_'. For this id the name keeps only its
    // letters and digits, in order.
    const std::string id = "\\\\?\\hid#vid_2b9d&pid_0f52&col01#7&1a2b";
    const std::string name = UpdatePackage::DongleDirName(id);
    EXPECT_EQ(name, "hidvid2b9dpid0f52col0171a2b");

    // Four packages: a good one, one with a wrong list line, one without its signature file, and
    // one carrying the good package's signature.
    const std::string good = PackWithTool("prep_good");
    const std::string tampered = PackByHand("prep_tampered", "bin/fw.img");
    const std::string unsigned_pkg = PackWithTool("prep_unsigned");
    // Removing sign leaves a valid archive whose signature file is missing.
    std::filesystem::remove(GetFileDir(unsigned_pkg) + "sign");
    const std::string foreign_sign = PackByHand("prep_foreign");
    // The copied signature is valid, but for a different archive, so it does not match this one.
    std::filesystem::copy_file(GetFileDir(good) + "sign", GetFileDir(foreign_sign) + "sign",
                               std::filesystem::copy_options::overwrite_existing);

    const std::string temp_root = tmp / "tmproot";
    std::filesystem::create_directories(temp_root);
    // Private directories are made under TMPDIR, so this test points it at a folder it can
    // inspect.
    ASSERT_EQ(setenv("TMPDIR", temp_root.c_str(), 1), 0);
    const std::string named = tmp / "named";
    std::filesystem::create_directories(named);

    struct Case {
        const char* what;
        std::string file;
        std::string unpack_dir;
        int code;
        // Why, beyond the message, for the people who have to act on it.
        std::string cause;
    };
    // Code 3000 goes with a missing update file, 3003 with a signature or list that fails. The
    // cause adds the OS reason or a plain statement, and is empty for success and for the list
    // case.
    const Case cases[] = {
        {"good, private directory", good, "", 0, ""},
        {"good, named directory", good, named, 0, ""},
        {"missing file", tmp / "nowhere/Android_update.upd", named, 3000, "No such file or directory"},
        {"missing file, private directory", tmp / "nowhere/Android_update.upd", "", 3000, "No such file or directory"},
        {"no signature file", unsigned_pkg, named, 3003,
         "signature file [" + GetFileDir(unsigned_pkg) + "sign]: No such file or directory"},
        {"signature of another package", foreign_sign, named, 3003, "its signature does not match it"},
        {"checksum list does not match", tampered, "", 3003, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<UpdatePackage> package;
        // package is filled only on success. On any error it stays null.
        const Error result = UpdatePackage::Prepare(id, c.file, c.unpack_dir, package);
        EXPECT_EQ(result.GetCode(), c.code) << result.GetMessage();
        EXPECT_EQ(result.GetCause(), c.cause);
        // Whether the failure comes before or after unpacking, neither temporary folder may keep
        // anything.
        if (c.code != 0) {
            EXPECT_EQ(package, nullptr);
            // Failed before or after unpacking, nothing of the package stays.
            EXPECT_EQ(ListTree(temp_root), std::vector<std::string>{});
            EXPECT_EQ(ListTree(named), std::vector<std::string>{});
            continue;
        }
        ASSERT_NE(package, nullptr);
        // Directory() is the unpacked package root with a trailing '/', and its last part is the
        // device's directory name.
        const std::string dir = package->Directory();
        ASSERT_FALSE(dir.empty());
        EXPECT_EQ(dir.back(), '/');
        EXPECT_EQ(dir.substr(dir.size() - name.size() - 1), name + "/");
        EXPECT_EQ(Contents(dir), Contents(sources[c.file]));
        std::string parent;
        if (c.unpack_dir.empty()) {
            // A fresh directory of its own, not a predictable name anyone could prepare, in
            // the folder of this user's private directories.
            parent = std::filesystem::path(dir).parent_path().parent_path().string();
            EXPECT_EQ(std::filesystem::path(parent).parent_path().string(), OwnedFolder(temp_root));
            // The per-user folder and the unique folder are both owner-only (0700).
            EXPECT_EQ(std::filesystem::status(OwnedFolder(temp_root)).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_all);
            EXPECT_EQ(std::filesystem::path(parent).filename().string().rfind("marlix-update-", 0), 0u) << parent;
            EXPECT_EQ(std::filesystem::status(parent).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_all);
        } else {
            // With a named directory, the package goes straight into it under the device name.
            EXPECT_EQ(dir, named + "/" + name + "/");
        }
        package.reset();
        // Destroying the package removes the unpacked directory, and in the private case the
        // unique folder too.
        EXPECT_FALSE(PathExists(dir));
        if (!parent.empty()) {
            EXPECT_FALSE(PathExists(parent));
        }
        // Only the per-user folder may remain, and ListTree shows that nothing is left below the
        // temporary root.
        EXPECT_EQ(ListTree(temp_root), std::vector<std::string>{});
        EXPECT_EQ(ListTree(named), std::vector<std::string>{});
    }
    unsetenv("TMPDIR");
}

// An id that gives no directory name must not make the unpack directory itself the
// target: unpacking would empty it and make it anew, open to everyone.
TEST_F(UpdatePackageTest, IdWithoutNameCharactersUnpacksIntoTheFallbackDirectory)
{
    const std::string good = PackWithTool("noname");
    const std::string temp_root = tmp / "tmproot_noname";
    std::filesystem::create_directories(temp_root);
    ASSERT_EQ(setenv("TMPDIR", temp_root.c_str(), 1), 0);
    const std::string named = tmp / "named_noname";
    std::filesystem::create_directories(named);
    // A caller's file in the named directory, which must survive both the unpack and the cleanup.
    WriteFile(named + "/keep.txt", "the caller's");
    // Three ids from which no directory name can be derived, including the empty id.
    for (const std::string& id : {std::string("::"), std::string(), std::string(R"(\\?\HID#&#)")}) {
        SCOPED_TRACE("id [" + id + "]");
        // The name falls back to kFallbackDirName, never to an empty string that would make the
        // unpack directory itself the target.
        EXPECT_EQ(UpdatePackage::DongleDirName(id), UpdatePackage::kFallbackDirName);
        std::unique_ptr<UpdatePackage> package;
        ASSERT_EQ(UpdatePackage::Prepare(id, good, "", package).GetCode(), 0);
        const std::filesystem::path dir = package->Directory();
        // In the private case the fallback name sits under the unique owner-only folder, as any
        // other name would.
        const auto parent = dir.parent_path().parent_path();
        EXPECT_EQ(dir.parent_path().filename().string(), UpdatePackage::kFallbackDirName);
        EXPECT_EQ(parent.parent_path().string(), OwnedFolder(temp_root));
        EXPECT_EQ(std::filesystem::status(parent).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        package.reset();
        EXPECT_EQ(ListTree(temp_root), std::vector<std::string>{});

        // In the named case the package goes to named/<fallback>/, so keep.txt is neither emptied
        // nor removed.
        ASSERT_EQ(UpdatePackage::Prepare(id, good, named, package).GetCode(), 0);
        EXPECT_EQ(package->Directory(), named + "/" + UpdatePackage::kFallbackDirName + "/");
        EXPECT_EQ(ReadFile(named + "/keep.txt"), "the caller's");
        package.reset();
        // Cleanup removes only the package directory. The caller's file stays.
        EXPECT_EQ(ListTree(named), std::vector<std::string>{"keep.txt"});
    }
    unsetenv("TMPDIR");
}

// The sign file is read whole, so it must be a small regular file, and the update file a
// regular one: neither may hang the task (a pipe) or exhaust its memory (a device, a huge
// file). Links to regular files still count as the file.
TEST_F(UpdatePackageTest, SignAndUpdateFileKinds)
{
    namespace fs = std::filesystem;
    const std::string good = PackWithTool("kinds");
    const std::string dir = GetFileDir(good);
    // The real signature is moved aside, so each case can place something else at "sign".
    fs::rename(dir + "sign", dir + "real_sign");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool valid;
    };
    // Only a link to the real signature counts as valid. A huge sparse file, a file just over
    // kMaxSignFileBytes, a link to a device, a FIFO and a directory all fail, both in
    // VerifyResource and in Prepare with code 3003.
    const Case sign_cases[] = {
        {"a link to the real signature", [&](const std::string& p) { fs::create_symlink(dir + "real_sign", p); }, true},
        {"2 GiB, sparse",
         [](const std::string& p) {
             WriteFile(p, "");
             // 2ull << 30 is 2 GiB. The file is sparse, so it takes almost no disk space but has a
             // large reported size.
             fs::resize_file(p, 2ull << 30);
         },
         false},
        {"just above the ceiling", [](const std::string& p) { WriteFile(p, std::string(kMaxSignFileBytes + 1, 's')); },
         false},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, false},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
        {"a directory", [](const std::string& p) { fs::create_directory(p); }, false},
    };
    for (const auto& c : sign_cases) {
        SCOPED_TRACE(c.what);
        // Every case puts its object at the same path, and remove_all clears it for the next one.
        c.make(dir + "sign");
        EXPECT_EQ(VerifyResource(dir + "sign", good), c.valid);
        std::unique_ptr<UpdatePackage> package;
        EXPECT_EQ(UpdatePackage::Prepare("id", good, "", package).GetCode(), c.valid ? 0 : 3003);
        package.reset();
        fs::remove_all(dir + "sign");
    }
    // The real signature is restored, so the update-file cases can use it.
    fs::rename(dir + "real_sign", dir + "sign");

    const std::string other = tmp / "other_kinds";
    fs::create_directories(other);
    // The update-file cases run in another directory with a copy of the signature, so the thing
    // placed at the update path is checked against a valid signature.
    fs::copy_file(dir + "sign", other + "/sign");
    const Case update_cases[] = {
        {"a link to the package", [&](const std::string& p) { fs::create_symlink(good, p); }, true},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, false},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
        {"a directory", [](const std::string& p) { fs::create_directory(p); }, false},
    };
    // A link to the package is accepted. A device, a FIFO or a directory fails with code 3000
    // before any signature check.
    const std::string update = other + "/Android_update.upd";
    for (const auto& c : update_cases) {
        SCOPED_TRACE(c.what);
        c.make(update);
        std::unique_ptr<UpdatePackage> package;
        EXPECT_EQ(UpdatePackage::Prepare("id", update, "", package).GetCode(), c.valid ? 0 : 3000);
        // GetFileMd5 also refuses these kinds and returns an empty digest, the same as for a
        // missing file.
        EXPECT_EQ(GetFileMd5(update).empty(), !c.valid);
        package.reset();
        fs::remove_all(update);
    }
}

// A small archive may announce, or hold behind a lying header, far more than is worth
// unpacking. Zeros compress well, so the archives here are a few KiB.
class UnpackBoundTest : public UpdatePackageTest {
protected:
    // A 4 MiB unpack ceiling for these tests, small enough that archives of zeros exceed it while
    // staying only a few KiB when compressed.
    static constexpr std::uint64_t kCeiling = 4 * 1024 * 1024;

    // SetUp sets the ceiling before each test and TearDown passes 0 after it, so the 4 MiB value
    // does not carry into later tests.
    void SetUp() override { SetUnpackCeilingForTest(kCeiling); }
    void TearDown() override { SetUnpackCeilingForTest(0); }

    // Entries of zeros with the given sizes; lie_to, when not 0, replaces the one entry's
    // announced size in the local and the central header.
    std::string ZerosArchive(const std::string& name, const std::vector<std::uint64_t>& sizes, std::uint64_t lie_to = 0)
    {
        // The sizes are passed as one comma-separated argument. The script ignores the trailing
        // empty part.
        std::string sizes_text;
        for (auto size : sizes) {
            sizes_text += std::to_string(size) + ",";
        }
        // The script writes each entry in 1 MiB chunks of zeros without zip64, so size fields stay
        // 32 bits. When lie is nonzero, it overwrites the uncompressed-size field of the first
        // local header (offset 22) and of the first central directory record (24 bytes past its
        // signature). Only zeros0.bin is changed.
        const std::string script = R"(
import struct, sys, zipfile
path, sizes, lie = sys.argv[1], [int(s) for s in sys.argv[2].split(",") if s], int(sys.argv[3])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for i, size in enumerate(sizes):
        with z.open("zeros%d.bin" % i, "w", force_zip64=False) as f:
            for left in range(size, 0, -(1 << 20)):
                f.write(bytes(min(left, 1 << 20)))
if lie:
    data = bytearray(open(path, "rb").read())
    struct.pack_into("<I", data, 22, lie)
    struct.pack_into("<I", data, data.index(b"PK\x01\x02") + 24, lie)
    open(path, "wb").write(data)
)";
        const std::string archive = tmp / (name + ".zip");
        // The script runs through python3 -c, with the archive path, the size list and the lie
        // value as its arguments.
        const auto made = RunProcess({"/usr/bin/python3", "-c", script, archive, sizes_text, std::to_string(lie_to)});
        EXPECT_EQ(made.exit_code, 0) << made.Combined();
        return archive;
    }
};

TEST_F(UnpackBoundTest, ArchivesBeyondTheBoundFailAndLeaveNothing)
{
    struct Case {
        const char* what;
        std::vector<std::uint64_t> sizes;
        std::uint64_t lie_to;
        bool unpacks;
        const char* why;
    };
    // Within the bound: 2 MiB + 1 MiB = 3 MiB, under 4 MiB. The three 2 MiB entries are each under
    // the ceiling, but add up to 6 MiB. The lying header announces 1024 bytes for 8 MiB, so the
    // announced total passes and the excess shows only while unpacking.
    const Case cases[] = {
        {"within the bound", {kCeiling / 2, kCeiling / 4}, 0, true, ""},
        {"one entry above it", {2 * kCeiling}, 0, false, "the archive announces more than 4194304 bytes unpacked"},
        {"entries that add up above it",
         {kCeiling / 2, kCeiling / 2, kCeiling / 2},
         0,
         false,
         "the archive announces more than 4194304 bytes unpacked"},
        {"a header that lies",
         {2 * kCeiling},
         1024,
         false,
         "entry [zeros0.bin] unpacks to more than the 1024 bytes it announces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = ZerosArchive("bound", c.sizes, c.lie_to);
        // The same target is reused. Successful rounds delete it, and failed rounds must not have
        // created it.
        const std::string target = tmp / "bound_target";
        std::string why;
        LogCapture log;
        // The fourth argument receives the reason for failure. It stays empty when the unpack
        // succeeds.
        EXPECT_EQ(UnZipFile(archive, target, "", &why), c.unpacks) << log.Text();
        EXPECT_EQ(why, c.why);
        if (c.unpacks) {
            EXPECT_EQ(ListTree(target).size(), c.sizes.size());
            // The target is cleared, so the next round starts from nothing.
            DeleteDirectory(target);
        } else {
            // The same reason also goes to the log.
            EXPECT_TRUE(log.Contains(c.why)) << log.Text();
            EXPECT_FALSE(PathExists(target));
        }
    }
}

// Through the update task: code 3000 with the reason, and nothing left behind.
TEST_F(UnpackBoundTest, PrepareReportsTheBoundAsAnUnpackFailure)
{
    const std::string src = tmp / "big_src";
    MakePackageSource(src);
    // 8 MiB of zeros, twice the ceiling, inside an otherwise normal signed package.
    WriteFile(src + "/bin/zeros.bin", std::string(2 * kCeiling, '\0'));
    const std::string out = tmp / "big_out";
    const auto packed = RunProcess({MarlixPackTool(), "--key", SignKey(), "--out", out, src});
    ASSERT_EQ(packed.exit_code, 0) << packed.Combined();
    const std::string temp_root = tmp / "tmproot_big";
    std::filesystem::create_directories(temp_root);
    // The private unpack directory goes under this test's own root, so the check at the end can
    // see whether anything was left.
    ASSERT_EQ(setenv("TMPDIR", temp_root.c_str(), 1), 0);
    std::unique_ptr<UpdatePackage> package;
    // Signature checks pass, because the tool signed the big archive. The failure comes from the
    // unpack bound.
    const Error result = UpdatePackage::Prepare("id", out + "/Android_update.upd", "", package);
    // TMPDIR is reset right after the only call that needs it.
    unsetenv("TMPDIR");
    // The bound is reported as an unpack failure (3000), and its reason appears in the message.
    EXPECT_EQ(result.GetCode(), 3000);
    EXPECT_NE(result.GetMessage().find("the archive announces more than 4194304 bytes unpacked"), std::string::npos)
        << result.GetMessage();
    // The failed unpack leaves nothing under the temporary root.
    EXPECT_EQ(ListTree(temp_root), std::vector<std::string>{});
}

}  // namespace
}  // namespace dongle
