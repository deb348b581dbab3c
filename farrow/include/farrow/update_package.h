// One dongle's update package, checked and unpacked into a directory that is
// removed with the object. This is the package half of an update task; the
// update API and the command line share it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "farrow/error.h"
#include "farrow/private_temp_dir.h"

namespace dongle {

class UpdatePackage {
public:
    // The name of a dongle's directory when its id has no letter, digit or comma.
    static constexpr char kFallbackDirName[] = "dongle";
    // The dongle's directory name: the id's lower-case letters, digits and commas, in order
    // (kFallbackDirName when there are none, so it never names the unpack directory itself).
    static std::string DongleDirName(const std::string& id);

    // Checks and unpacks the update file for dongle `id`. The signature ("sign" beside the file)
    // is checked before anything inside the archive is unpacked; then the archive is unpacked
    // under `unpack_dir` (empty: a private directory made for this package under the temporary
    // folder) plus the dongle's directory name, and its files are checked against the checksum
    // list. A missing or unreadable update file or a failed unpack is 3000, a failed check 3003;
    // nothing unpacked stays behind on failure. The private directory is a PrivateTempDir, so
    // one left by a killed process is removed later; those left so far are removed first.
    // stop, when given, is watched while unpacking: once set, the unpacking ends within a block
    // and the result is 2203, with nothing unpacked left behind.
    static Error Prepare(const std::string& id, const std::string& file, const std::string& unpack_dir,
                         std::unique_ptr<UpdatePackage>& out, const std::atomic<bool>* stop = nullptr);

    ~UpdatePackage();
    UpdatePackage(const UpdatePackage&) = delete;
    UpdatePackage& operator=(const UpdatePackage&) = delete;

    // The unpacked package, with a trailing separator.
    const std::string& Directory() const { return directory_; }

private:
    UpdatePackage(std::string directory, std::unique_ptr<PrivateTempDir> private_parent);

    std::string directory_;
    // The directory made for this package alone, removed with it; null when the caller named one.
    std::unique_ptr<PrivateTempDir> private_parent_;
};

}  // namespace dongle
