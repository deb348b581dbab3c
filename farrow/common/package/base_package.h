// Untyped package: header fields plus the body as raw bytes. Sockets only ever send and
// receive these; the typed packages are views built on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/package/package_header.h"

namespace dongle {

class BasePackage {
public:
    static constexpr size_t kHeaderSize = 16;

    BasePackage();
    // Takes sequence, type and reserved; the body stays empty.
    explicit BasePackage(const PackageHeader& header);
    ~BasePackage();

    uint32_t GetSequence() const { return sequence_; }
    void SetSequence(uint32_t sequence) { sequence_ = sequence; }
    uint32_t GetType() const { return type_; }
    void SetType(uint32_t type) { type_ = type; }
    uint32_t GetReserved() const { return reserved_; }
    std::vector<uint8_t> GetData() const { return data_; }
    // Read-only view for callers that only compare or copy out.
    const std::vector<uint8_t>& Data() const { return data_; }
    void SetData(std::vector<uint8_t> data) { data_ = std::move(data); }
    size_t DataSize() const { return data_.size(); }
    // Replaces the body only when it differs; true when it was replaced.
    bool UpdateData(std::vector<uint8_t> data);

    // Header (length = DataSize()) followed by the body.
    std::vector<uint8_t> Serialize() const;
    // None for fewer than 16 bytes. The length word is not checked: the body is every
    // byte after the header.
    static std::shared_ptr<BasePackage> Deserialize(const std::vector<uint8_t>& bytes);
    // All zero (and a logged error) for fewer than 16 bytes.
    static PackageHeader DeserializeHeader(const std::vector<uint8_t>& bytes);

private:
    uint32_t sequence_;
    uint32_t type_;
    uint32_t reserved_;
    std::vector<uint8_t> data_;
};

}  // namespace dongle
