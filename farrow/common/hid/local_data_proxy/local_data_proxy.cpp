#include "common/hid/local_data_proxy/local_data_proxy.h"

#include "common/farrow_log.h"
#include "common/hid/local_data_proxy/hid_postman.h"

namespace dongle {

namespace {

constexpr uint32_t kReportStride = 2048;
constexpr uint32_t kReadLimitMs = 5000;

}  // namespace

LocalDataProxy::LocalDataProxy() : postman_(std::make_unique<HidPostman>())
{
    FARROW_LOG(Logi, "LocalDataProxy create!");
}

LocalDataProxy::~LocalDataProxy()
{
    FARROW_LOG(Logi, "LocalDataProxy destory!");
}

void LocalDataProxy::Reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    postman_ = std::make_unique<HidPostman>();
}

bool LocalDataProxy::ServeLocked(const std::string& path)
{
    if (path != path_) {
        path_ = path;
        postman_->Close();
    }
    if (postman_->IsOpen() || postman_->OpenDevice(path)) {
        return true;
    }
    FARROW_LOG(Loge, "devece [{}] open fail", path);
    return false;
}

int LocalDataProxy::SendData(const std::string& path, const std::vector<uint8_t>& data, uint32_t report_size)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Report i is taken from offset i * 2048 whatever the report size, so the
    // last one must still lie inside the data.
    const uint32_t count = report_size == 0 ? 0 : static_cast<uint32_t>(data.size() / report_size);
    if (count == 0 || static_cast<size_t>(count - 1) * kReportStride + report_size > data.size()) {
        FARROW_LOG(Loge, "refuse to send {} bytes as reports of {} bytes", data.size(), report_size);
        return -1;
    }
    if (!ServeLocked(path)) {
        return -1;
    }
    return postman_->SendData(data.data(), report_size, count);
}

int LocalDataProxy::RecvData(const std::string& path, std::vector<uint8_t>& data)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!ServeLocked(path)) {
        return -1;
    }
    return postman_->RecvData(data.data(), static_cast<uint32_t>(data.size()), kReadLimitMs);
}

std::unique_lock<std::recursive_mutex> LocalDataProxy::LockExchange()
{
    return std::unique_lock<std::recursive_mutex>(mutex_);
}

}  // namespace dongle
