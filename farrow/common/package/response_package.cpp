/*
 * Encodes a response into the body of a carrier typed Response: request sequence, result code,
 * then payload. FromBasePackage decodes such a body into a new package with a fresh carrier.
 */
#include "common/package/response_package.h"

#include "common/farrow_log.h"
#include "common/package/byte_order.h"
#include "common/package/package_type.h"

namespace dongle {

ResponsePackage::ResponsePackage() : base_(std::make_shared<BasePackage>())
{
    base_->SetType(static_cast<uint32_t>(PackageType::Response));
    FARROW_LOG(Logt, "ResponsePackage create!");
}

ResponsePackage::~ResponsePackage()
{
    FARROW_LOG(Logt, "ResponsePackage destory!");
}

std::shared_ptr<BasePackage> ResponsePackage::ToBasePackage()
{
    std::vector<uint8_t> body;
    body.reserve(kFixedBodySize + payload_.size());
    wire::AppendBe32(body, request_sequence_);
    // The signed code goes out as its bit pattern: -1 is written FF FF FF FF and read back as -1.
    wire::AppendBe32(body, static_cast<uint32_t>(code_));
    body.insert(body.end(), payload_.begin(), payload_.end());
    base_->UpdateData(std::move(body));
    return base_;
}

std::shared_ptr<ResponsePackage> ResponsePackage::FromBasePackage(const std::shared_ptr<BasePackage>& base)
{
    if (!base || base->DataSize() < kFixedBodySize) {
        return nullptr;
    }
    const auto& body = base->Data();
    auto package = std::make_shared<ResponsePackage>();
    package->request_sequence_ = wire::ReadBe32(body, 0);
    package->code_ = static_cast<int32_t>(wire::ReadBe32(body, 4));
    package->payload_.assign(body.begin() + kFixedBodySize, body.end());
    return package;
}

}  // namespace dongle
