/*
 * Carries one dongle's update through its life. The constructor notes whether the dongle has a
 * session at the start, Prepare checks and unpacks the package into package_, and then Run drives
 * the session's update or Cancel skips it. Every path ends in Finish, the one place that logs a
 * failure, turns it into SessionNotFound when a dongle that had a session has lost it, picks the
 * progress to report, and deletes the unpacked package before calling the result callback.
 */
#include "farrow_api/update_task.h"

#include <fmt/format.h>

#include <utility>

#include "common/farrow_log.h"
#include "farrow/error_code.h"
#include "farrow/update_package.h"

namespace dongle {

UpdateTask::UpdateTask(std::string id, std::string file, std::string unzip_dir, ResultCallback cb,
                       ISession::TransferProgressCallback transfer, SessionLookup current)
    : id_(std::move(id)),
      file_(std::move(file)),
      unzip_dir_(std::move(unzip_dir)),
      cb_(std::move(cb)),
      transfer_(std::move(transfer)),
      current_(std::move(current))
{
    // With no lookup, had_session_ stays false, so only a session handed to Run can later turn a
    // failure into SessionNotFound.
    had_session_ = current_ && current_() != nullptr;
}

UpdateTask::~UpdateTask() = default;

bool UpdateTask::Prepare(const std::atomic<bool>* stop)
{
    // The signature is checked before anything is unpacked, then the files.
    const Error prepared = UpdatePackage::Prepare(id_, file_, unzip_dir_, package_, stop);
    // The failure has already gone to cb_ through Finish, so the caller must neither Run nor
    // Cancel this task after a false result.
    if (prepared.IsError()) {
        Finish(prepared);
        return false;
    }
    return true;
}

void UpdateTask::Run(const std::shared_ptr<ISession>& session)
{
    // had_session_ is left as it was; Finish never rewrites SessionNotFound itself, so this report
    // stays as it is.
    if (!session) {
        FARROW_LOG(Loge, "dongle not found, id: {}", id_);
        Finish(Error(ErrorCode::SessionNotFound, fmt::format("id [{}] no exist", id_)));
        return;
    }
    // Holding a session now means that losing it before Finish counts as the dongle being removed.
    had_session_ = true;
    // One task per dongle at a time, so the session's transfer observer is this task's alone.
    session->SetTransferProgress(transfer_);
    // Only progress below 100 is forwarded; for example, p = 42 gives cb_(Progress, "progess: 42",
    // 42). The 100 comes from Finish as the final report.
    Error result = session->Update(package_ ? package_->Directory() : std::string(), [this](int p) {
        if (p < 100) {
            cb_(Error(ErrorCode::Progress, fmt::format("progess: {}", p)), p);
        }
    });
    // Clears the observer once Update returns, so the session no longer calls this task's transfer
    // callback after the task ends.
    session->SetTransferProgress(nullptr);
    // The session's LastFailure is used only when the error carries no cause, so a cause that is
    // already set is kept.
    if (result.IsError() && result.GetCause().empty()) {
        result.SetCause(session->LastFailure());
    }
    Finish(std::move(result));
}

void UpdateTask::Cancel(const Error& why)
{
    Finish(why);
}

void UpdateTask::Finish(Error result)
{
    int progress = 100;
    if (result.IsError()) {
        FARROW_LOG(Loge, "update fail, ec: {}, msg: {}", result.GetCode(), result.GetMessage());
        // Looked up again here: a dongle unplugged during the update has no session now.
        const std::shared_ptr<ISession> still = current_ ? current_() : nullptr;
        // Example: the session was present at the start, Update fails with message M and cause C,
        // and the session is now gone; the result becomes SessionNotFound with its default message
        // and the cause "M: C".
        if (had_session_ && !still && result.GetCode() != static_cast<int32_t>(ErrorCode::SessionNotFound)) {
            // What the session said goes along: it tells where the update stopped.
            std::string cause = result.GetMessage();
            if (!result.GetCause().empty()) {
                cause += ": " + result.GetCause();
            }
            result = Error(ErrorCode::SessionNotFound, Error(ErrorCode::SessionNotFound).GetMessage(), cause);
            FARROW_LOG(Logw, "dongle session not exist, maybe remove, reset error code: {}", result.GetCode());
        }
        // A failure reports the progress of the dongle's session if it still has one, and 0 if
        // not.
        progress = still ? still->GetProgress() : 0;
    }
    // The unpacked directory goes before the result is told.
    package_.reset();
    // cb_ gets the error, possibly rewritten above, together with 100 on success.
    cb_(result, progress);
}

}  // namespace dongle
