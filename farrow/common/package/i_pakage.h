// Typed package: encodes its own fields into the body of a shared BasePackage.
#pragma once

#include <memory>

#include "common/package/base_package.h"

namespace dongle {

class IPakage {
public:
    virtual ~IPakage() = default;
    // Rebuilds the body from the typed fields (stored only when it changed) and returns
    // the shared carrier.
    virtual std::shared_ptr<BasePackage> ToBasePackage() = 0;
};

}  // namespace dongle
