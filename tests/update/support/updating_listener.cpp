/*
 * Starts an update for each dongle that reports ready and stores one final result per id under a
 * mutex, waking WaitResults whenever a result arrives.
 */
#include "updating_listener.h"

#include "farrow/error_code.h"

namespace farrow_test {

UpdatingListener::UpdatingListener(dongle::DongleUpdateApi* api, std::string package)
    : api_(api), package_(std::move(package))
{}

void UpdatingListener::OnInsert(const std::string&, int)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++found_;
}

size_t UpdatingListener::Found()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return found_;
}

void UpdatingListener::OnReady(const std::string& id, int)
{
    api_->Update(id, package_, "", [this, id](const dongle::Error& e, int) {
        // Progress callbacks are skipped, so only the outcome is stored; the callback captures
        // this, so the listener must outlive the updates it starts.
        if (e.GetCode() != static_cast<int>(dongle::ErrorCode::Progress)) {
            Record(id, e);
        }
    });
}

void UpdatingListener::OnError(const std::string& id, const dongle::Error& error)
{
    Record(id, error);
}

void UpdatingListener::Record(const std::string& id, const dongle::Error& result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A later result for the same id overwrites the earlier one, so WaitResults counts dongles,
    // not results.
    results_[id] = result;
    changed_.notify_all();
}

std::map<std::string, dongle::Error> UpdatingListener::WaitResults(size_t count, std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // On timeout the map is returned as it stands, so callers must check its size.
    changed_.wait_for(lock, limit, [&] { return results_.size() >= count; });
    return results_;
}

}  // namespace farrow_test
