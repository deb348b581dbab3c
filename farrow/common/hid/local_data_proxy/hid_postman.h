// Owns one HidFile and remembers whether it opened it. When the file closes
// itself after a failed transfer the flag stays set, so every later transfer
// fails until the postman is closed and opened again (path change or Reset).
// LastError gives the cause of the last failed open or transfer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/hid/hid_error.h"

namespace dongle {

class HidFile;

class HidPostman {
public:
    HidPostman();
    ~HidPostman();
    HidPostman(const HidPostman&) = delete;
    HidPostman& operator=(const HidPostman&) = delete;

    bool OpenDevice(const std::string& path);
    bool IsOpen() const { return open_; }
    // count reports of report_size bytes, 2048 bytes apart in data. 0 / -1.
    int SendData(const uint8_t* data, uint32_t report_size, uint32_t count);
    // One input report of length bytes within limit_ms. 0 / -1.
    int RecvData(uint8_t* buffer, uint32_t length, uint32_t limit_ms);
    void Close();
    // From any thread, beside a running transfer: closes the file, so that transfer fails
    // at once. The open flag stays, so nothing opens it again (see above).
    void Abort();
    HidError LastError() const;

private:
    bool open_ = false;
    bool not_open_ = false;  // the last transfer failed before reaching the file
    std::string path_;
    std::unique_ptr<HidFile> file_;
};

}  // namespace dongle
