// The dongle update library's one entry point for the rest of the program: watches for
// dongles (through the update client), reports them to a listener, and updates dongles
// from update files, each dongle's task on a worker of its own, several at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "farrow/dongle_description.h"
#include "farrow/error.h"
#include "farrow/i_dongle_event_listener.h"
#include "farrow/i_session.h"
#include "farrow_api/update_task.h"

namespace dongle {

class DongleUpdateApi {
public:
    // Called on the task's worker: with code 3200 and the progress below 100 while the
    // update runs, then once with the final result (100 on success). An update asked for
    // while the facade closes gets its final report (2203) on the asking thread.
    using ResultCallback = UpdateTask::ResultCallback;
    // How many dongles are updated at once unless SetMaxParallel says otherwise.
    static constexpr size_t kDefaultMaxParallel = 8;

    // Ready to be configured; USB monitoring starts with the listener.
    DongleUpdateApi();
    // Stops: monitoring ends, running updates are cut at once (whatever they wait for)
    // and queued ones never start; each of those reports 2203 (stopped) as its final
    // result, and so does a dongle still waited for (OnError). Returns once every report
    // has been made, within moments: it never waits on a dongle.
    ~DongleUpdateApi();
    DongleUpdateApi(const DongleUpdateApi&) = delete;
    DongleUpdateApi& operator=(const DongleUpdateApi&) = delete;

    // Customers whose dongles are updated; empty accepts every customer.
    void SetManufacturers(const std::vector<std::string>& customers);
    // Starts USB monitoring (the first time): every supported dongle already plugged in
    // is reported like one that arrives, then the arrivals. Set the customers before.
    void SetDongleEventListener(std::shared_ptr<IDongleEventListener> listener);
    // Who the dongle is (label, model, connection, when it was found) while it is plugged
    // in; false for an id that is not (any more). With IDongleEventListener::OnStateChanged
    // this is all a row per dongle needs.
    bool Describe(const std::string& id, DongleDescription& out) const;
    // At most this many update tasks at once (1: one after another); 0 counts as 1.
    void SetMaxParallel(size_t count);
    // Queues the update of dongle `id` from `file`; unzip_dir empty: a private temporary
    // directory. Returns at once. The task runs on a worker of its own as soon as one is
    // free; a second update of the same dongle waits until the first has ended (its final
    // report), then runs. Worker threads are named "dongleApi1", "dongleApi2", ...
    // transfer (optional) sees each update file's bytes go out, on the task's worker.
    void Update(const std::string& id, const std::string& file, const std::string& unzip_dir, ResultCallback cb,
                ISession::TransferProgressCallback transfer = nullptr);

    class DongleUpdateApiPimpl;

private:
    std::unique_ptr<DongleUpdateApiPimpl> pimpl_;
};

}  // namespace dongle
