/*
 * Runs external programs and handles files for tests. RunProgram spawns a program without a shell,
 * sends its stdout and stderr into one pipe, reads until end of file, then reaps the child. The
 * other helpers write, read and list files, and return build-time paths and seeded bytes.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

extern char** environ;

namespace farrow_test {

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // The child closes both original pipe ends after the dup2 calls. The parent closes its write
    // end right after spawning, so the read loop sees end of file once the child and its
    // descendants close stdout and stderr.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ProgramResult result;
    if (rc != 0) {
        ::close(fds[0]);
        // A spawn failure leaves exit_code at -1, with "spawn failed" as the output.
        result.output = "spawn failed";
        return result;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, the same as the default.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // Missing parent directories are created first, and a failed open or write throws.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& path)
{
    std::error_code ec;
    // symlink_status makes a dangling symlink count as existing, and any error counts as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::vector<std::string> ListTree(const std::string& dir)
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = std::filesystem::relative(it->path(), dir).generic_string();
        if (it->is_directory() && !it->is_symlink()) {
            rel += "/";
        }
        paths.push_back(rel);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string FixturePath(const std::string& name)
{
    return std::string(FARROW_FIXTURES_DIR) + "/" + name;
}

std::string MarlixPackTool()
{
    return MARLIX_PACK_TOOL;
}

std::string PseudoRandomBytes(size_t size, unsigned seed)
{
    // mt19937's sequence is fixed by the standard, so the same seed and size give the same bytes
    // on every run.
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return bytes;
}

}  // namespace farrow_test
