// A directory of this process alone in the temporary folder (update packages
// are unpacked into one, marlix-cli keeps its runtime directory in one),
// emptied and removed with the object. All of them sit in one folder that only
// this user may enter, each held by its process while it lives: one left by a
// process that was killed (kill -9, a crash) is removed by RemoveStale, at the
// next start, while those of running processes stay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dongle {

class PrivateTempDir {
public:
    // prefix plus a unique suffix; null, with the reason in why, when none can be made.
    static std::unique_ptr<PrivateTempDir> Make(const std::string& prefix, std::string* why = nullptr);
    // Removes the directories whose processes are gone; how many.
    static int RemoveStale();

    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    // Without a trailing separator.
    const std::string& Path() const { return path_; }

private:
    PrivateTempDir(std::string path, std::intptr_t hold);

    std::string path_;
    std::intptr_t hold_;
};

}  // namespace dongle
