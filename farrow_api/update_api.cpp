#include "farrow_api/update_api.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "client/update_client/update_client.h"
#include "common/farrow_log.h"
#include "farrow/error_code.h"
#include "farrow_api/update_task.h"
#include "fennic/fennic.h"

namespace dongle {

namespace {

constexpr char kFarrowRelease[] = "D.4.7.0";
constexpr char kFarrowRevision[] = "37951e7";

}  // namespace

// Update tasks run on workers of their own, at most max_parallel at once, so a slow or
// failing dongle never holds up another; a dongle's tasks run one after the other, in
// the order asked for. Workers are made when a task finds none idle and last until the
// facade goes.
class DongleUpdateApi::DongleUpdateApiPimpl {
public:
    DongleUpdateApiPimpl()
    {
        FARROW_LOG(Logi, "farrow version: {}", fmt::format("{}_{}", kFarrowRelease, kFarrowRevision));
    }

    // Before the object goes: the client's threads call back into the facade until the
    // client is gone.
    void Shutdown();
    // drop reports the task as stopped, instead of run, once the facade is closing.
    void Queue(const std::string& id, std::function<void()> job, std::function<void()> drop);
    void SetMaxParallel(size_t count);
    void RunUpdate(const std::string& id, const std::string& file, const std::string& unzip_dir,
                   const ResultCallback& cb, const ISession::TransferProgressCallback& transfer);
    // The final report of an update that never ran: stopped (2203).
    void DropUpdate(const std::string& id, const ResultCallback& cb);

    std::unique_ptr<UpdateClient> client_ = std::make_unique<UpdateClient>();

private:
    struct Job {
        std::string id;
        std::function<void()> run;
        std::function<void()> drop;
    };

    void Work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    // Dongles whose task runs now.
    std::set<std::string> running_;
    std::vector<std::thread> workers_;
    size_t idle_ = 0;
    size_t max_parallel_ = kDefaultMaxParallel;
    bool accepting_ = true;
    bool closing_ = false;
    // From the start of Shutdown: tasks that fail from then on were stopped.
    std::atomic<bool> stopping_{false};
};

void DongleUpdateApi::DongleUpdateApiPimpl::Shutdown()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Queued tasks are reported as stopped by the workers, without touching their
        // dongles; the client's threads may still ask for updates until it is gone, and
        // those are dropped the same way.
        stopping_ = true;
        accepting_ = false;
        closing_ = true;
        workers.swap(workers_);
    }
    changed_.notify_all();
    // Running updates fail at once, whatever they wait for (a report going out, an
    // answer, a busy dongle); dongles still waited for end with 2203.
    client_->Stop();
    for (std::thread& worker : workers) {
        worker.join();
    }
    client_.reset();
}

void DongleUpdateApi::DongleUpdateApiPimpl::SetMaxParallel(size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    max_parallel_ = count == 0 ? 1 : count;
}

void DongleUpdateApi::DongleUpdateApiPimpl::Queue(const std::string& id, std::function<void()> job,
                                                  std::function<void()> drop)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!accepting_) {
            lock.unlock();
            FARROW_LOG(Logw, "update api is closing, update of {} dropped", id);
            drop();
            return;
        }
        queue_.push_back({id, std::move(job), std::move(drop)});
        if (idle_ == 0 && workers_.size() < max_parallel_) {
            const size_t number = workers_.size() + 1;
            workers_.emplace_back([this, number] {
                fennic::v3::SetCurrentThreadName(fmt::format("dongleApi{}", number).c_str());
                Work();
            });
        }
    }
    changed_.notify_all();
}

void DongleUpdateApi::DongleUpdateApiPimpl::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The first task whose dongle has none running.
        auto next = queue_.end();
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (running_.count(it->id) == 0) {
                next = it;
                break;
            }
        }
        if (next == queue_.end()) {
            if (closing_ && queue_.empty()) {
                return;
            }
            ++idle_;
            changed_.wait(lock);
            --idle_;
            continue;
        }
        Job job = std::move(*next);
        queue_.erase(next);
        running_.insert(job.id);
        const bool drop = closing_;
        lock.unlock();
        if (drop) {
            FARROW_LOG(Logw, "update api is closing, queued update of {} dropped", job.id);
            job.drop();
        } else {
            job.run();
        }
        lock.lock();
        running_.erase(job.id);
        changed_.notify_all();
    }
}

void DongleUpdateApi::DongleUpdateApiPimpl::RunUpdate(const std::string& id, const std::string& file,
                                                      const std::string& unzip_dir, const ResultCallback& cb,
                                                      const ISession::TransferProgressCallback& transfer)
{
    // Timed from when the dongle was found, even once it is gone.
    DongleDescription description;
    const auto found_at = client_->Describe(id, description) ? description.found_at : std::chrono::steady_clock::now();
    const auto notify = [this, &id, found_at](DongleState state, const Error& result) {
        DongleStatus status;
        status.state = state;
        status.result = result;
        status.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - found_at);
        client_->NotifyStatus(id, status);
    };
    notify(DongleState::Updating, Error());
    // The state the end leaves the dongle in goes out before the final report, so whoever
    // waits for the report has both.
    const auto report = [this, &cb, &notify](const Error& reported, int p) {
        Error error = reported;
        if (error.GetCode() == static_cast<int32_t>(ErrorCode::Progress)) {
            cb(error, p);
            return;
        }
        // Whatever failed once the stop came (the cut transfer, the closed socket, the
        // dongle's session going) was stopped.
        if (error.IsError() && stopping_ && error.GetCode() != static_cast<int32_t>(ErrorCode::WaitCancelled)) {
            error = Error(ErrorCode::WaitCancelled, fmt::format("update stopped: {}", error.GetMessage()));
        }
        notify(error.IsError() ? DongleState::Failed : DongleState::Done, error);
        cb(error, p);
    };
    UpdateTask task(id, file, unzip_dir, report, transfer, [this, id] { return client_->GetSession(id); });
    // A large package takes a while to unpack: the stop ends that too.
    if (!task.Prepare(&stopping_)) {
        return;
    }
    if (stopping_) {
        task.Cancel(Error(ErrorCode::WaitCancelled, "update stopped before it began"));
        return;
    }
    task.Run(client_->GetSession(id));
}

void DongleUpdateApi::DongleUpdateApiPimpl::DropUpdate(const std::string& id, const ResultCallback& cb)
{
    const Error stopped(ErrorCode::WaitCancelled, "update stopped before it began");
    DongleStatus status;
    status.state = DongleState::Failed;
    status.result = stopped;
    DongleDescription description;
    if (client_->Describe(id, description)) {
        status.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                               - description.found_at);
    }
    client_->NotifyStatus(id, status);
    cb(stopped, 0);
}

DongleUpdateApi::DongleUpdateApi() : pimpl_(std::make_unique<DongleUpdateApiPimpl>()) {}

DongleUpdateApi::~DongleUpdateApi()
{
    pimpl_->Shutdown();
}

void DongleUpdateApi::SetManufacturers(const std::vector<std::string>& customers)
{
    if (customers.empty()) {
        FARROW_LOG(Logw, "set manufacturers, but is empty");
    }
    std::string names;
    for (const std::string& name : customers) {
        names += name + ", ";
    }
    FARROW_LOG(Logi, "set manufacturers: {}", names);
    pimpl_->client_->SetManufacturers(customers);
}

void DongleUpdateApi::SetDongleEventListener(std::shared_ptr<IDongleEventListener> listener)
{
    FARROW_LOG(Logi, "set event listener: {}", listener != nullptr);
    pimpl_->client_->SetDongleEventListener(std::move(listener));
}

void DongleUpdateApi::SetMaxParallel(size_t count)
{
    FARROW_LOG(Logi, "update tasks at once: {}", count);
    pimpl_->SetMaxParallel(count);
}

bool DongleUpdateApi::Describe(const std::string& id, DongleDescription& out) const
{
    return pimpl_->client_->Describe(id, out);
}

void DongleUpdateApi::Update(const std::string& id, const std::string& file, const std::string& unzip_dir,
                             ResultCallback cb, ISession::TransferProgressCallback transfer)
{
    auto shared_cb = std::make_shared<ResultCallback>(std::move(cb));
    pimpl_->Queue(
        id,
        [pimpl = pimpl_.get(), id, file, unzip_dir, shared_cb, transfer = std::move(transfer)] {
            pimpl->RunUpdate(id, file, unzip_dir, *shared_cb, transfer);
        },
        [pimpl = pimpl_.get(), id, shared_cb] { pimpl->DropUpdate(id, *shared_cb); });
}

}  // namespace dongle
