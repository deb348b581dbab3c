/*
 * Query package whose body is its text's bytes, held in a carrier typed Query from construction.
 * ToBasePackage stores the current text only when it differs from the body already there.
 */
#include "common/package/query_package.h"

#include "common/farrow_log.h"
#include "common/package/package_type.h"

namespace dongle {

QueryPackage::QueryPackage() : base_(std::make_shared<BasePackage>())
{
    base_->SetType(static_cast<uint32_t>(PackageType::Query));
    FARROW_LOG(Logt, "QueryPackage create!");
}

QueryPackage::~QueryPackage()
{
    FARROW_LOG(Logt, "QueryPackage destory!");
}

std::shared_ptr<BasePackage> QueryPackage::ToBasePackage()
{
    base_->UpdateData(std::vector<uint8_t>(text_.begin(), text_.end()));
    return base_;
}

std::shared_ptr<QueryPackage> QueryPackage::FromBasePackage(const std::shared_ptr<BasePackage>& base)
{
    // Built fresh, so a null base leaves the text empty.
    auto package = std::make_shared<QueryPackage>();
    if (base) {
        const auto& body = base->Data();
        package->text_.assign(body.begin(), body.end());
    }
    return package;
}

}  // namespace dongle
