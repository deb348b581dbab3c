#include "farrow_api/update_api.h"

#include <fmt/format.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <thread>

#include "client/update_client/update_client.h"
#include "common/farrow_log.h"
#include "farrow/error_code.h"
#include "farrow/update_package.h"
#include "fennic/fennic.h"

namespace dongle {

namespace {

constexpr char kFarrowRelease[] = "D.4.7.0";
constexpr char kFarrowRevision[] = "37951e7";

}  // namespace

class DongleUpdateApi::DongleUpdateApiPimpl {
public:
    DongleUpdateApiPimpl()
    {
        FARROW_LOG(Logi, "farrow version: {}", fmt::format("{}_{}", kFarrowRelease, kFarrowRevision));
        worker_ = std::thread([this] {
            fennic::v3::SetCurrentThreadName("dongleApi");
            context_.run();
        });
    }

    // Before the object goes: the client's threads call back into the facade until the
    // client is gone.
    void Shutdown()
    {
        // Tasks already queued still run; the client's threads may still ask for updates
        // until it is gone, and those are dropped.
        accepting_ = false;
        work_.reset();
        worker_.join();
        client_.reset();
    }

    void RunUpdate(const std::string& id, const std::string& file, const std::string& unzip_dir,
                   const ResultCallback& cb, const ISession::TransferProgressCallback& transfer);

    std::unique_ptr<UpdateClient> client_ = std::make_unique<UpdateClient>();
    std::atomic<bool> accepting_{true};
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    std::thread worker_;
};

void DongleUpdateApi::DongleUpdateApiPimpl::RunUpdate(const std::string& id, const std::string& file,
                                                      const std::string& unzip_dir, const ResultCallback& cb,
                                                      const ISession::TransferProgressCallback& transfer)
{
    // Checks the signature before anything is unpacked, then unpacks and checks the files;
    // the unpacked directory goes when `package` does, whatever the result.
    std::unique_ptr<UpdatePackage> package;
    const Error prepared = UpdatePackage::Prepare(id, file, unzip_dir, package);
    if (prepared.IsError()) {
        cb(prepared, 0);
        return;
    }
    const std::shared_ptr<ISession> session = client_->GetSession(id);
    if (!session) {
        FARROW_LOG(Loge, "dongle not found, id: {}", id);
        package.reset();
        cb(Error(ErrorCode::SessionNotFound, fmt::format("id [{}] no exist", id)), 0);
        return;
    }
    // Tasks run one at a time, so the session's transfer observer is this task's alone.
    session->SetTransferProgress(transfer);
    Error result = session->Update(package->Directory(), [&cb](int p) {
        if (p < 100) {
            cb(Error(ErrorCode::Progress, fmt::format("progess: {}", p)), p);
        }
    });
    session->SetTransferProgress(nullptr);
    int progress = 100;
    if (result.IsError()) {
        FARROW_LOG(Loge, "update fail, ec: {}, msg: {}", result.GetCode(), result.GetMessage());
        const std::shared_ptr<ISession> still = client_->GetSession(id);
        if (!still && result.GetCode() != static_cast<int32_t>(ErrorCode::SessionNotFound)) {
            result = Error(ErrorCode::SessionNotFound);
            FARROW_LOG(Logw, "dongle session not exist, maybe remove, reset error code: {}", result.GetCode());
        }
        progress = still ? still->GetProgress() : 0;
    }
    package.reset();
    cb(result, progress);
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

void DongleUpdateApi::Update(const std::string& id, const std::string& file, const std::string& unzip_dir,
                             ResultCallback cb, ISession::TransferProgressCallback transfer)
{
    if (!pimpl_->accepting_) {
        FARROW_LOG(Logw, "update api is closing, update of {} dropped", id);
        return;
    }
    asio::post(pimpl_->context_,
               [pimpl = pimpl_.get(), id, file, unzip_dir, cb = std::move(cb), transfer = std::move(transfer)] {
                   pimpl->RunUpdate(id, file, unzip_dir, cb, transfer);
               });
}

}  // namespace dongle
