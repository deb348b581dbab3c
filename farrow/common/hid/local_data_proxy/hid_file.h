// One raw HID device opened for report transfers: the Windows HID interface
// path with overlapped requests, or on Linux the hidraw node (or a virtual
// device's SOCK_SEQPACKET socket) that an id names. 0 / -1 results; a failed
// transfer closes the file. CloseFile may be called from any thread and makes
// a transfer that is waiting fail at once. LastError says why the last open or
// transfer failed (kind None after one that succeeded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/hid/hid_error.h"

namespace dongle {

class HidFile {
public:
    HidFile();
    ~HidFile();
    HidFile(const HidFile&) = delete;
    HidFile& operator=(const HidFile&) = delete;

    bool OpenFile(const std::string& path);
    bool CloseFile();
    // Opens the last path again; fails once CloseFile has cleared it.
    bool ReOpen();
    // One input report of exactly length bytes whose first byte is 1 or 5,
    // waiting at most limit_ms after a 10 ms pause.
    int Read(uint8_t* buffer, uint32_t length, uint32_t limit_ms);
    // count reports of report_size bytes, report i taken from buffer + i * 2048.
    int Write(const uint8_t* buffer, uint32_t report_size, uint32_t count);
    HidError LastError() const;

    class HidFileImpl;

private:
    std::unique_ptr<HidFileImpl> impl_;
};

}  // namespace dongle
