/*
 * Decides whether a dongle may be updated. Types 1 to 4 always pass. Otherwise the customer "any"
 * passes, every customer passes while the list is empty, and any other customer passes only when
 * it is in the list.
 */
#include "client/customer_filter/customer_filter.h"

#include <algorithm>
#include <utility>

#include "common/farrow_log.h"

namespace dongle {

CustomerFilter::CustomerFilter()
{
    FARROW_LOG(Logi, "CustomerFilter create!");
}

CustomerFilter::~CustomerFilter()
{
    FARROW_LOG(Logi, "CustomerFilter destory!");
}

void CustomerFilter::SetCustomers(std::vector<std::string> customers)
{
    customers_ = std::move(customers);
}

bool CustomerFilter::IsSupport(DongleType type, const std::string& customer) const
{
    // Older models carry no customer field; they are always ours.
    const auto value = static_cast<int32_t>(type);
    // This check comes before the list, so these types pass whatever customers_ holds.
    if (value >= 1 && value <= 4) {
        return true;
    }
    if (customers_.empty()) {
        FARROW_LOG(Logi, "customer list is null, default support all manufacturer");
    }
    if (customer == "any") {
        FARROW_LOG(Logi, "dongle customer is any");
        return true;
    }
    if (customers_.empty()) {
        FARROW_LOG(Logi, "customers is empty, support all");
        return true;
    }
    // An exact, case-sensitive string match against the list entries.
    if (std::find(customers_.begin(), customers_.end(), customer) != customers_.end()) {
        return true;
    }
    FARROW_LOG(Logw, "type: {}, manufacturer: {}, not support", DongleTypeText(type), customer);
    return false;
}

}  // namespace dongle
