// The dongle update library's one entry point for the rest of the program: watches for
// dongles (through the update client), reports them to a listener, and updates a dongle
// from an update file on a worker thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "farrow/error.h"
#include "farrow/i_dongle_event_listener.h"
#include "farrow/i_session.h"

namespace dongle {

class DongleUpdateApi {
public:
    // Called on the worker thread: with code 3200 and the progress below 100 while the
    // update runs, then once with the final result (100 on success).
    using ResultCallback = std::function<void(const Error& error, int progress)>;

    // Ready to be configured; USB monitoring starts with the listener.
    DongleUpdateApi();
    // Lets queued tasks finish (a running update included), then stops monitoring.
    ~DongleUpdateApi();
    DongleUpdateApi(const DongleUpdateApi&) = delete;
    DongleUpdateApi& operator=(const DongleUpdateApi&) = delete;

    // Customers whose dongles are updated; empty accepts every customer.
    void SetManufacturers(const std::vector<std::string>& customers);
    // Starts USB monitoring (the first time): every supported dongle already plugged in
    // is reported like one that arrives, then the arrivals. Set the customers before.
    void SetDongleEventListener(std::shared_ptr<IDongleEventListener> listener);
    // Queues the update of dongle `id` from `file`; unzip_dir empty: a private temporary
    // directory. Returns at once. transfer (optional) sees each update file's bytes go out,
    // on the worker thread.
    void Update(const std::string& id, const std::string& file, const std::string& unzip_dir, ResultCallback cb,
                ISession::TransferProgressCallback transfer = nullptr);

    class DongleUpdateApiPimpl;

private:
    std::unique_ptr<DongleUpdateApiPimpl> pimpl_;
};

}  // namespace dongle
