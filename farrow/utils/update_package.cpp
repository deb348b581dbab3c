#include "farrow/update_package.h"

#include <cstdint>
#include <cstdio>

#include "common/farrow_log.h"
#include "utils/archive.h"
#include "utils/dir_utils.h"
#include "utils/package_checks.h"
#include "utils/path_utils.h"

namespace dongle {

namespace {

bool EndsWithSeparator(const std::string& path)
{
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// A regular file that can be opened for reading (checked on the open descriptor; a
// pipe or device neither blocks the open nor passes). why: the system's reason otherwise.
bool Readable(const std::string& file, std::string* why)
{
    std::uint64_t size = 0;
    int error = 0;
    std::FILE* f = dir::OpenRegularFileForRead(file, size, error);
    if (f == nullptr) {
        FARROW_LOG(Loge, "[{}] cannot be read as a regular file, errno: {}, {}", file, error, dir::ErrorText(error));
        *why = dir::ErrorText(error);
        return false;
    }
    std::fclose(f);
    return true;
}

}  // namespace

std::string UpdatePackage::DongleDirName(const std::string& id)
{
    std::string name;
    for (char c : id) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',') {
            name.push_back(c);
        }
    }
    // An empty name would make the unpack directory itself the target, and unpacking
    // empties and re-creates its target.
    return name.empty() ? std::string(kFallbackDirName) : name;
}

UpdatePackage::UpdatePackage(std::string directory, std::unique_ptr<PrivateTempDir> private_parent)
    : directory_(std::move(directory)), private_parent_(std::move(private_parent))
{}

UpdatePackage::~UpdatePackage()
{
    FARROW_LOG(Logi, "remove file {}", directory_);
    DeleteDirectory(directory_);
    // The private directory goes with its object.
    private_parent_.reset();
}

Error UpdatePackage::Prepare(const std::string& id, const std::string& file, const std::string& unpack_dir,
                             std::unique_ptr<UpdatePackage>& out, const std::atomic<bool>* stop)
{
    out.reset();
    std::string base;
    std::unique_ptr<PrivateTempDir> private_parent;
    if (!unpack_dir.empty()) {
        if (!dir::IsDirectory(unpack_dir)) {
            FARROW_LOG(Loge, "unzip_dir [{}] not exist", unpack_dir);
        }
        base = EndsWithSeparator(unpack_dir) ? unpack_dir : unpack_dir + dir::Separator();
    } else {
        // A predictable name in a shared temporary folder could be prepared by someone else.
        // Packages a killed process left unpacked (tens of megabytes each) go first.
        PrivateTempDir::RemoveStale();
        private_parent = PrivateTempDir::Make("marlix-update-");
        if (!private_parent) {
            FARROW_LOG(Loge, "cannot create a private unpack directory");
            return Error(ErrorCode::UnzipFail, fmt::format("unzip file [{}] to [{}] fail", file, dir::TempDirectory()));
        }
        base = private_parent->Path() + dir::Separator();
        FARROW_LOG(Logw, "unzip dir is empty, use temp dir: {}", base);
    }
    const std::string directory = base + DongleDirName(id) + dir::Separator();
    auto drop_private_parent = [&] { private_parent.reset(); };

    // The signature covers the archive, so it is checked before the archive's content costs
    // anything; a file that is not there at all is an unpack failure, as users know it.
    std::string unreadable;
    if (!Readable(file, &unreadable)) {
        FARROW_LOG(Loge, "unzip update file failed, file: {}, dir: {}", file, directory);
        drop_private_parent();
        return Error(ErrorCode::UnzipFail, fmt::format("unzip file [{}] to [{}] fail", file, directory), unreadable);
    }
    const std::string file_dir = GetFileDir(file);
    if (file_dir.empty() || !VerifyResource(file_dir + "sign", file)) {
        FARROW_LOG(Loge, "verify update file fail, update_file: {}", file);
        drop_private_parent();
        // Either the signature file is missing or unreadable, or it was made for other content.
        std::string cause = "its signature does not match it";
        if (!file_dir.empty() && !Readable(file_dir + "sign", &unreadable)) {
            cause = "signature file [" + file_dir + "sign]: " + unreadable;
        }
        return Error(ErrorCode::LocalFileVerifyFail, fmt::format("check file [{}] fail", file), cause);
    }
    const auto stopped = [&] {
        FARROW_LOG(Logw, "update of {} stopped while its package was unpacked", id);
        drop_private_parent();
        return Error(ErrorCode::WaitCancelled, "update stopped while its package was unpacked");
    };
    std::string why;
    if (!UnZipFile(file, directory, GetPackagePassword(), &why, stop)) {
        if (stop != nullptr && stop->load()) {
            return stopped();
        }
        FARROW_LOG(Loge, "unzip update file failed, file: {}, dir: {}", file, directory);
        drop_private_parent();
        return Error(ErrorCode::UnzipFail, why.empty()
                                               ? fmt::format("unzip file [{}] to [{}] fail", file, directory)
                                               : fmt::format("unzip file [{}] to [{}] fail: {}", file, directory, why));
    }
    std::unique_ptr<UpdatePackage> package(new UpdatePackage(directory, std::move(private_parent)));
    if (stop != nullptr && stop->load()) {
        package.reset();
        return stopped();
    }
    if (!CheckUpdateFileMd5(directory)) {
        return Error(ErrorCode::LocalFileVerifyFail, fmt::format("check file [{}] fail", directory));
    }
    out = std::move(package);
    return Error();
}

}  // namespace dongle
