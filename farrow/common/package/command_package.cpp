/*
 * Command package whose body is just its text bytes. The constructor types the carrier Command,
 * ToBasePackage writes the current text into it, and FromBasePackage copies any body back as text.
 */
#include "common/package/command_package.h"

#include "common/farrow_log.h"
#include "common/package/package_type.h"

namespace dongle {

CommandPackage::CommandPackage() : base_(std::make_shared<BasePackage>())
{
    base_->SetType(static_cast<uint32_t>(PackageType::Command));
    FARROW_LOG(Logt, "CommandPackage create!");
}

CommandPackage::~CommandPackage()
{
    FARROW_LOG(Logt, "CommandPackage destory!");
}

std::shared_ptr<BasePackage> CommandPackage::ToBasePackage()
{
    base_->UpdateData(std::vector<uint8_t>(text_.begin(), text_.end()));
    return base_;
}

std::shared_ptr<CommandPackage> CommandPackage::FromBasePackage(const std::shared_ptr<BasePackage>& base)
{
    // A fresh carrier, so the received sequence and reserved words are not taken over; a null base
    // gives an empty text.
    auto package = std::make_shared<CommandPackage>();
    if (base) {
        const auto& body = base->Data();
        package->text_.assign(body.begin(), body.end());
    }
    return package;
}

}  // namespace dongle
