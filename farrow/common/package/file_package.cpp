/*
 * Encodes a file step into the body of a carrier typed File: operation, name length, name, then
 * data. FromBasePackage decodes such a body back and refuses one too short for its two fixed words
 * or for the name it announces.
 */
#include "common/package/file_package.h"

#include "common/farrow_log.h"
#include "common/package/byte_order.h"

namespace dongle {

FilePackage::FilePackage() : base_(std::make_shared<BasePackage>())
{
    base_->SetType(static_cast<uint32_t>(PackageType::File));
    FARROW_LOG(Logt, "FilePackage create!");
}

FilePackage::~FilePackage()
{
    FARROW_LOG(Logt, "FilePackage destory!");
}

std::shared_ptr<BasePackage> FilePackage::ToBasePackage()
{
    std::vector<uint8_t> body;
    body.reserve(kFixedBodySize + name_.size() + data_.size());
    wire::AppendBe32(body, operation_);
    wire::AppendBe32(body, static_cast<uint32_t>(name_.size()));
    body.insert(body.end(), name_.begin(), name_.end());
    body.insert(body.end(), data_.begin(), data_.end());
    base_->UpdateData(std::move(body));
    return base_;
}

std::shared_ptr<FilePackage> FilePackage::FromBasePackage(const std::shared_ptr<BasePackage>& base)
{
    // The 8-byte check must come first, because the name length is then read at offset 4.
    if (!base || base->DataSize() < kFixedBodySize) {
        return nullptr;
    }
    const auto& body = base->Data();
    const uint32_t name_length = wire::ReadBe32(body, 4);
    // Compared without adding, so a huge announced length cannot wrap around.
    if (body.size() - kFixedBodySize < name_length) {
        return nullptr;
    }
    auto package = std::make_shared<FilePackage>();
    package->operation_ = wire::ReadBe32(body, 0);
    const auto name_begin = body.begin() + kFixedBodySize;
    // For a 12-byte body announcing a 3-byte name, the name is bytes 8 to 10 and the data is byte
    // 11 alone.
    const auto name_end = name_begin + name_length;
    package->name_.assign(name_begin, name_end);
    package->data_.assign(name_end, body.end());
    return package;
}

}  // namespace dongle
