// The data proxy of every HID-mode dongle: it serves one device path at a
// time, opening it on the first transfer and switching (close, open) when a
// transfer names another path. A recursive mutex serialises each transfer;
// LockExchange hands the same mutex to a protocol client that must keep a
// request and its answer together.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/hid/i_data_proxy.h"

namespace dongle {

class HidPostman;

class LocalDataProxy : public IDataProxy {
public:
    LocalDataProxy();
    ~LocalDataProxy() override;
    LocalDataProxy(const LocalDataProxy&) = delete;
    LocalDataProxy& operator=(const LocalDataProxy&) = delete;

    void Reset() override;
    int SendData(const std::string& path, const std::vector<uint8_t>& data, uint32_t report_size) override;
    int RecvData(const std::string& path, std::vector<uint8_t>& data) override;
    std::unique_lock<std::recursive_mutex> LockExchange() override;

private:
    // Switches to path if it is another one; true when the postman is open.
    bool ServeLocked(const std::string& path);

    std::recursive_mutex mutex_;
    std::string path_;
    std::unique_ptr<HidPostman> postman_;
};

}  // namespace dongle
