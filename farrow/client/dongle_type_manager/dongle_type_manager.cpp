/*
 * Classifies USB devices by vendor id, product id and a semicolon-separated manufacturer string
 * whose field 1 is read as the model name and field 2 as the communication mode.
 * RegisterKnownDongles fills the product-id set and the model-to-type map that GetType consults. A
 * device with a registered product id and a registered model gets the mapped type; otherwise
 * GetType falls back to the fixed table in QueryOldDongle. GetMode and GetName read the same
 * fields without consulting any registration.
 */
#include "client/dongle_type_manager/dongle_type_manager.h"

#include "common/farrow_log.h"
#include "utils/string_utils.h"

namespace dongle {

DongleTypeManager::DongleTypeManager()
{
    FARROW_LOG(Logi, "DongleTypeManager create!");
}

DongleTypeManager::~DongleTypeManager()
{
    FARROW_LOG(Logi, "DongleTypeManager destory!");
}

void DongleTypeManager::RegisterPid(uint16_t pid)
{
    pids_.insert(pid);
}

void DongleTypeManager::RegisterDongleType(const std::string& name, DongleType type)
{
    // Registering a name that is already present overwrites its earlier type.
    types_[name] = type;
    FARROW_LOG(Logi, "register dongle, {}: {}", DongleTypeText(type), name);
}

void DongleTypeManager::RegisterKnownDongles()
{
    RegisterPid(0x0F52);
    RegisterPid(0x0F57);
    // Several names can map to one type: DX39 and DX40 both give DX40, and DX40S gives DX43.
    RegisterDongleType("DX39", DongleType::DX40);
    RegisterDongleType("DX40", DongleType::DX40);
    RegisterDongleType("DX41", DongleType::DX41);
    RegisterDongleType("DX43", DongleType::DX43);
    RegisterDongleType("DX40S", DongleType::DX43);
    RegisterDongleType("DX44", DongleType::DX44);
    RegisterDongleType("DX45", DongleType::DX45);
}

DongleType DongleTypeManager::GetType(const UsbInfo& info) const
{
    if (info.vid != kDongleVendorId) {
        return DongleType::Unknow;
    }
    // The model is field 1 of the split, e.g. "a;DX41;b" gives DX41. With fewer than two fields
    // the model is empty.
    const auto fields = Split(info.manufacturer, ';');
    const std::string model = fields.size() >= 2 ? fields[1] : std::string();
    const bool pid_known = pids_.count(info.pid) != 0;
    if (pid_known) {
        const auto it = types_.find(model);
        if (it != types_.end()) {
            FARROW_LOG(Logi, "parse dongle type: {}, info: {}", DongleTypeText(it->second), info.ToString());
            return it->second;
        }
    }
    // A type from the legacy table takes precedence. Failing that, a registered product id whose
    // model is not registered gives Other, and an unregistered one gives Unknow.
    const DongleType fallback = pid_known ? DongleType::Other : DongleType::Unknow;
    const DongleType legacy = QueryOldDongle(info);
    if (legacy == DongleType::Unknow) {
        if (fallback == DongleType::Other) {
            FARROW_LOG(Logi, "parse dongle type: {}, info: {}", DongleTypeText(fallback), info.ToString());
        }
        return fallback;
    }
    FARROW_LOG(Logi, "parse dongle type: {}, info: {}", DongleTypeText(legacy), info.ToString());
    return legacy;
}

CommunicationMode DongleTypeManager::GetMode(const UsbInfo& info) const
{
    const auto fields = Split(info.manufacturer, ';');
    // Field 2 exists only when the split yields at least three fields; with fewer, Hid is assumed
    // and an error is logged.
    if (fields.size() >= 3) {
        return CommunicationModeFromWord(fields[2]);
    }
    FARROW_LOG(Loge, "parese communication mode fail, will return hid");
    return CommunicationMode::Hid;
}

std::string DongleTypeManager::GetName(const UsbInfo& info) const
{
    const auto fields = Split(info.manufacturer, ';');
    return fields.size() >= 2 ? fields[1] : std::string();
}

DongleType DongleTypeManager::QueryOldDongle(const UsbInfo& info)
{
    if (info.vid != kDongleVendorId) {
        return DongleType::Unknow;
    }
    switch (info.pid) {
        // For this product id the product string is checked before the serial, so a DX34 product
        // wins regardless of serial, and a serial that matches neither pair still gives DX11.
        case 0x0200:
            if (info.product == "DX34") {
                return DongleType::DX34;
            }
            if (info.serial == "B5B2EA26F730" || info.serial == "B5B2EA26F731") {
                return DongleType::DX11;
            }
            if (info.serial == "B5B2EA26F732" || info.serial == "B5B2EA26F733") {
                return DongleType::DX29;
            }
            FARROW_LOG(Logi, "return default dx11, {}", info.ToString());
            return DongleType::DX11;
        case 0x0F06: return DongleType::DX29;
        case 0x0F0B: return DongleType::DX32;
        case 0x0F10: return DongleType::DX30;
        default: return DongleType::Unknow;
    }
}

}  // namespace dongle
