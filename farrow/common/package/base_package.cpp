/*
 * Encodes and decodes the untyped package as four big-endian 32-bit words (sequence, type,
 * reserved, body length) followed by the body. Serialize takes the length word from the body it
 * holds. Deserialize and DeserializeHeader first check for a full 16-byte header, then read the
 * words at offsets 0, 4, 8 and 12.
 */
#include "common/package/base_package.h"

#include "common/farrow_log.h"
#include "common/package/byte_order.h"

namespace dongle {

BasePackage::BasePackage() : sequence_(0), type_(0), reserved_(0)
{
    FARROW_LOG(Logt, "BasePackage create!");
}

BasePackage::BasePackage(const PackageHeader& header)
    : sequence_(header.sequence), type_(header.type), reserved_(header.reserved)
{
    FARROW_LOG(Logt, "BasePackage create!");
}

BasePackage::~BasePackage()
{
    FARROW_LOG(Logt, "BasePackage destory!");
}

bool BasePackage::UpdateData(std::vector<uint8_t> data)
{
    // An equal body leaves data_ untouched, so re-encoding unchanged typed fields copies nothing
    // into the carrier and returns false.
    if (data == data_) {
        return false;
    }
    data_ = std::move(data);
    return true;
}

std::vector<uint8_t> BasePackage::Serialize() const
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + data_.size());
    wire::AppendBe32(out, sequence_);
    wire::AppendBe32(out, type_);
    wire::AppendBe32(out, reserved_);
    // The body size goes out as one 32-bit word: a 5-byte body gives 00 00 00 05, and 21 bytes in
    // all.
    wire::AppendBe32(out, static_cast<uint32_t>(data_.size()));
    out.insert(out.end(), data_.begin(), data_.end());
    return out;
}

std::shared_ptr<BasePackage> BasePackage::Deserialize(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < kHeaderSize) {
        return nullptr;
    }
    PackageHeader header;
    header.sequence = wire::ReadBe32(bytes, 0);
    header.type = wire::ReadBe32(bytes, 4);
    header.reserved = wire::ReadBe32(bytes, 8);
    // The length word is not stored; the body set on the next line defines the size.
    auto package = std::make_shared<BasePackage>(header);
    package->SetData(std::vector<uint8_t>(bytes.begin() + kHeaderSize, bytes.end()));
    return package;
}

PackageHeader BasePackage::DeserializeHeader(const std::vector<uint8_t>& bytes)
{
    PackageHeader header;
    if (bytes.size() < kHeaderSize) {
        FARROW_LOG(Loge, "DeserializeHeader fail");
        return header;
    }
    header.sequence = wire::ReadBe32(bytes, 0);
    header.type = wire::ReadBe32(bytes, 4);
    header.reserved = wire::ReadBe32(bytes, 8);
    header.length = wire::ReadBe32(bytes, 12);
    return header;
}

}  // namespace dongle
