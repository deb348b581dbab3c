// Decides whether a dongle's customer (field 0 of its manufacturer descriptor) is one
// this program may update.
#pragma once

#include <string>
#include <vector>

#include "farrow/dongle_type.h"

namespace dongle {

class CustomerFilter {
public:
    CustomerFilter();
    ~CustomerFilter();

    // Replaces the customer list. An empty list accepts every customer.
    void SetCustomers(std::vector<std::string> customers);
    const std::vector<std::string>& GetCustomers() const { return customers_; }

    bool IsSupport(DongleType type, const std::string& customer) const;

private:
    std::vector<std::string> customers_;
};

}  // namespace dongle
