#include "system_info.h"

#include <fmt/format.h>

#include "platform_factory.h"

namespace fennic {

std::string SystemInfo::Format(const SystemFields& f)
{
    // A float printed with "{}" is the shortest text that reads back the same.
    const float gb = static_cast<float>(static_cast<double>(f.total_memory_bytes) / (1024.0 * 1024.0 * 1024.0));
    return fmt::format("os = {}, arch = {}, hostname = {}, username = {}, account name = {}, CPU = {}, RAM size = {}",
                       f.os, f.arch, f.hostname, f.username, f.account_name, f.cpu, fmt::format("{} GB", gb));
}

std::string SystemInfo::CollectSystemInfo()
{
    return Format(PlatformFactory::SystemProbe().Collect());
}

}  // namespace fennic
