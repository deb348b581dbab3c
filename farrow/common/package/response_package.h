// Response package: body = request sequence, result code (both big-endian), payload.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/package/i_pakage.h"

namespace dongle {

// Typed view of a Response carrier. The setters change only these fields; the carrier's body
// follows them only when ToBasePackage re-encodes.
class ResponsePackage : public IPakage {
public:
    // The request sequence and the result code, four bytes each, ahead of the payload.
    static constexpr size_t kFixedBodySize = 8;

    ResponsePackage();
    ~ResponsePackage() override;

    void SetCode(int32_t code) { code_ = code; }
    int32_t GetCode() const { return code_; }
    void SetRequestSequence(uint32_t sequence) { request_sequence_ = sequence; }
    uint32_t GetRequestSequence() const { return request_sequence_; }
    void SetPayload(std::vector<uint8_t> payload) { payload_ = std::move(payload); }
    // Copies the text's bytes as they are, with no terminator added.
    void SetPayload(const std::string& payload) { payload_.assign(payload.begin(), payload.end()); }
    const std::vector<uint8_t>& GetPayload() const { return payload_; }
    // Turns the bytes into chars one for one, so a payload that is not text still comes back
    // whole.
    std::string GetPayloadText() const { return std::string(payload_.begin(), payload_.end()); }

    std::shared_ptr<BasePackage> ToBasePackage() override;
    // None when the body is shorter than 8 bytes.
    static std::shared_ptr<ResponsePackage> FromBasePackage(const std::shared_ptr<BasePackage>& base);

private:
    // Kept for the package's whole life, so every ToBasePackage call returns the same object with
    // its sequence intact.
    std::shared_ptr<BasePackage> base_;
    // Signed here, but carried on the wire as the bit pattern of a 32-bit word.
    int32_t code_ = 0;
    uint32_t request_sequence_ = 0;
    std::vector<uint8_t> payload_;
};

}  // namespace dongle
