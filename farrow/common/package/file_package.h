// File package: body = operation, name length (both big-endian), name, data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/package/i_pakage.h"
#include "common/package/package_type.h"

namespace dongle {

class FilePackage : public IPakage {
public:
    static constexpr size_t kFixedBodySize = 8;

    FilePackage();
    ~FilePackage() override;

    void SetOperation(uint32_t operation) { operation_ = operation; }
    void SetOperation(FileOperation operation) { operation_ = static_cast<uint32_t>(operation); }
    uint32_t GetOperation() const { return operation_; }
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& GetName() const { return name_; }
    void SetData(std::vector<uint8_t> data) { data_ = std::move(data); }
    const std::vector<uint8_t>& GetData() const { return data_; }

    std::shared_ptr<BasePackage> ToBasePackage() override;
    // None when the body is shorter than 8 bytes or than the name it announces.
    static std::shared_ptr<FilePackage> FromBasePackage(const std::shared_ptr<BasePackage>& base);

private:
    std::shared_ptr<BasePackage> base_;
    uint32_t operation_ = 0;
    std::string name_;
    std::vector<uint8_t> data_;
};

}  // namespace dongle
