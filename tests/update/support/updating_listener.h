// A listener that updates every dongle that becomes ready, as the update page does,
// and keeps each dongle's result (the update's, or the error that kept it from one).
// For the station's tests and benchmark.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "farrow/error.h"
#include "farrow_api/update_api.h"

namespace farrow_test {

class UpdatingListener : public dongle::IDongleEventListener {
public:
    UpdatingListener(dongle::DongleUpdateApi* api, std::string package);

    void OnInsert(const std::string& id, int) override;
    void OnReady(const std::string& id, int) override;
    void OnRemoved(const std::string&, int) override {}
    void OnError(const std::string& id, const dongle::Error& error) override;

    // Once count dongles have a result, or the limit has passed.
    std::map<std::string, dongle::Error> WaitResults(size_t count, std::chrono::seconds limit);
    // How many dongles have been found (OnInsert) so far.
    size_t Found();

private:
    void Record(const std::string& id, const dongle::Error& result);

    dongle::DongleUpdateApi* api_;
    const std::string package_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, dongle::Error> results_;
    size_t found_ = 0;
};

}  // namespace farrow_test
