// One dongle's update from an update file, the same for the update API's workers and
// for marlix-cli update: the package is checked and unpacked before the dongle is used
// (Prepare), the session runs the package's script with the transfer observer (Run),
// progress below 100 is reported as 3200 "progess: P", and every ending, a package
// failure included, goes the same way: the line "update fail, ec: {}, msg: {}", 3008
// when the dongle went away meanwhile, the dongle's progress, and the unpacked
// directory removed before the final report.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "farrow/error.h"
#include "farrow/i_session.h"

namespace dongle {

class UpdatePackage;

class UpdateTask {
public:
    // With 3200 and the progress below 100 while the update runs, then once with the
    // final result (100 on success).
    using ResultCallback = std::function<void(const Error& error, int progress)>;
    // The dongle's session at the moment of the call; null when it has none (gone).
    using SessionLookup = std::function<std::shared_ptr<ISession>()>;

    // unzip_dir empty: a private temporary directory. current tells, at the start and
    // at the end, whether the dongle (still) has a session.
    UpdateTask(std::string id, std::string file, std::string unzip_dir, ResultCallback cb,
               ISession::TransferProgressCallback transfer, SessionLookup current);
    ~UpdateTask();
    UpdateTask(const UpdateTask&) = delete;
    UpdateTask& operator=(const UpdateTask&) = delete;

    // Checks and unpacks the package; false once the failure has been reported. Setting
    // stop (from any thread) ends the unpacking with 2203.
    bool Prepare(const std::atomic<bool>* stop = nullptr);
    // After Prepare: the update on session (null: 3008 "id [..] no exist"), then the final report.
    void Run(const std::shared_ptr<ISession>& session);
    // After Prepare, instead of Run: the final report is why, the dongle untouched.
    void Cancel(const Error& why);

private:
    void Finish(Error result);

    const std::string id_;
    const std::string file_;
    const std::string unzip_dir_;
    const ResultCallback cb_;
    const ISession::TransferProgressCallback transfer_;
    const SessionLookup current_;
    // The dongle had a session at some point of the task: losing it means it was removed.
    bool had_session_ = false;
    std::unique_ptr<UpdatePackage> package_;
};

}  // namespace dongle
