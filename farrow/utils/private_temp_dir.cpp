/*
 * Wraps a temporary directory created through dir::MakeHeldTempDirectory. Make creates the
 * directory and stores its path and hold value. The destructor passes both back to
 * dir::RemoveHeldDirectory, so the directory is removed together with the object. RemoveStale
 * clears directories that ended processes left behind. Removal problems are only logged through
 * LogProblem and never returned.
 */
#include "farrow/private_temp_dir.h"

#include "common/farrow_log.h"
#include "utils/dir_utils.h"

namespace dongle {

namespace {

void LogProblem(const dir::RemoveProblem& problem)
{
    FARROW_LOG(Logw, "temporary directory {} not cleared: {}", problem.path, dir::ErrorText(problem.error));
}

}  // namespace

std::unique_ptr<PrivateTempDir> PrivateTempDir::Make(const std::string& prefix, std::string* why)
{
    dir::HeldDirectory made;
    std::string fallback;
    int error = 0;
    // On failure the logged reason is also written to why when a pointer is given, and no object
    // is made.
    if (!dir::MakeHeldTempDirectory(prefix, made, fallback, error)) {
        const std::string reason = "cannot make a directory in " + dir::TempDirectory() + ": " + dir::ErrorText(error);
        FARROW_LOG(Loge, "{}", reason);
        if (why != nullptr) {
            *why = reason;
        }
        return nullptr;
    }
    // A non-empty fallback names a folder that is not this user's own. The directory is still
    // returned, with only a warning that a killed process would leave it behind.
    if (!fallback.empty()) {
        FARROW_LOG(Logw, "{} is not this user's own folder, {} is not removed should this process be killed", fallback,
                   made.path);
    }
    return std::unique_ptr<PrivateTempDir>(new PrivateTempDir(made.path, made.hold));
}

int PrivateTempDir::RemoveStale()
{
    const int removed = dir::RemoveStaleTempDirectories(LogProblem);
    if (removed > 0) {
        FARROW_LOG(Logi, "removed {} temporary directories left by processes that ended without removing them",
                   removed);
    }
    return removed;
}

PrivateTempDir::PrivateTempDir(std::string path, std::intptr_t hold) : path_(std::move(path)), hold_(hold) {}

PrivateTempDir::~PrivateTempDir()
{
    dir::HeldDirectory held{path_, hold_};
    dir::RemoveHeldDirectory(held, LogProblem);
}

}  // namespace dongle
