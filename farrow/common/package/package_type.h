// Kinds of packages on the dongle socket protocol, and file transfer steps.
#pragma once

#include <cstdint>

namespace dongle {

enum class PackageType : uint32_t {
    Query = 0,
    Response = 1,
    File = 2,
    Command = 3,
};

enum class FileOperation : uint32_t {
    Start = 0,
    Content = 1,
    End = 2,
};

}  // namespace dongle
