/*
 * Wraps one HidFile and remembers its path. OpenDevice closes any file it holds before opening the
 * new path. SendData reopens the remembered path when nothing is open, but RecvData never opens,
 * so it fails unless an open or send came first. not_open_ marks a transfer that failed before
 * reaching the file, and LastError then reports NotOpen for the path instead of the file's own
 * error.
 */
#include "common/hid/local_data_proxy/hid_postman.h"

#include "common/farrow_log.h"
#include "common/hid/local_data_proxy/hid_file.h"

namespace dongle {

HidPostman::HidPostman() : file_(std::make_unique<HidFile>())
{
    FARROW_LOG(Logi, "HidPostman create!");
}

HidPostman::~HidPostman()
{
    if (open_) {
        file_->CloseFile();
    }
    FARROW_LOG(Logi, "HidPostman destory!");
}

bool HidPostman::OpenDevice(const std::string& path)
{
    if (open_) {
        file_->CloseFile();
    }
    path_ = path;
    not_open_ = false;
    open_ = file_->OpenFile(path);
    if (!open_) {
        FARROW_LOG(Loge, "open device fail, device: {}", path);
    }
    return open_;
}

int HidPostman::SendData(const uint8_t* data, uint32_t report_size, uint32_t count)
{
    if (!open_) {
        OpenDevice(path_);
        if (!open_) {
            FARROW_LOG(Loge, "send fail, hid device not open");
            return -1;
        }
    }
    not_open_ = false;
    return file_->Write(data, report_size, count);
}

int HidPostman::RecvData(uint8_t* buffer, uint32_t length, uint32_t limit_ms)
{
    if (!open_) {
        FARROW_LOG(Loge, "send fail, hid device not open");
        not_open_ = true;
        return -1;
    }
    not_open_ = false;
    return file_->Read(buffer, length, limit_ms);
}

void HidPostman::Close()
{
    if (open_) {
        file_->CloseFile();
        open_ = false;
    }
}

// Unlike Close, this leaves open_ true, so SendData skips OpenDevice. The file's CloseFile also
// clears its remembered path, so its own reopen fails as well.
void HidPostman::Abort()
{
    file_->CloseFile();
}

HidError HidPostman::LastError() const
{
    if (not_open_) {
        return HidError(HidErrorKind::NotOpen, path_);
    }
    return file_->LastError();
}

}  // namespace dongle
