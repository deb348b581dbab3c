// Query package: the body is the text, nothing else.
#pragma once

#include <memory>
#include <string>

#include "common/package/i_pakage.h"

namespace dongle {

class QueryPackage : public IPakage {
public:
    QueryPackage();
    ~QueryPackage() override;

    void SetText(std::string text) { text_ = std::move(text); }
    const std::string& GetText() const { return text_; }

    std::shared_ptr<BasePackage> ToBasePackage() override;
    // Never none: any body is a valid text. The received sequence is not copied.
    static std::shared_ptr<QueryPackage> FromBasePackage(const std::shared_ptr<BasePackage>& base);

private:
    std::shared_ptr<BasePackage> base_;
    std::string text_;
};

}  // namespace dongle
