/*
 * Prints the thread name for the "N" flag. The first line a thread formats takes the name from the
 * OS where the namer can read it, and from ThreadName otherwise. That name passes through
 * DisplayName and is cached per thread, so a later rename does not show on the thread's lines.
 */
#include "thread_name_flag_formatter.h"

#include <cstring>

#include "platform_factory.h"
#include "thread_name.h"

namespace fennic {

namespace {
struct CachedName {
    bool filled;
    std::size_t len;
    char text[ThreadNameFlagFormatter::kMaxShown];
};
thread_local CachedName t_cache = {};
}  // namespace

void ThreadNameFlagFormatter::DisplayName(const char* recorded, char* out, std::size_t& out_len)
{
    std::size_t n = std::strlen(recorded);
    bool usable = n > 0;
    for (std::size_t i = 0; usable && i < n; ++i) {
        auto c = static_cast<unsigned char>(recorded[i]);
        // Control characters make the name unusable; bytes of UTF-8 sequences pass.
        if (c < 0x20 || c == 0x7F)
            usable = false;
    }
    if (!usable) {
        recorded = "None";
        n = 4;
    }
    // The name is cut to 32 bytes, so a 40-byte name shows only its first 32. out is not
    // NUL-terminated, which is why out_len carries the length.
    out_len = n < kMaxShown ? n : kMaxShown;
    std::memcpy(out, recorded, out_len);
}

void ThreadNameFlagFormatter::format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest)
{
    if (!t_cache.filled) {
        std::string os_name;
        const bool from_os = PlatformFactory::ThreadNamer().ReadOsThreadName(os_name);
        DisplayName(from_os ? os_name.c_str() : ThreadName::Current(), t_cache.text, t_cache.len);
        t_cache.filled = true;
    }
    dest.append(t_cache.text, t_cache.text + t_cache.len);
}

std::unique_ptr<spdlog::custom_flag_formatter> ThreadNameFlagFormatter::clone() const
{
    // A fresh instance is enough because the object holds no state and the cache is per thread.
    return std::make_unique<ThreadNameFlagFormatter>();
}

}  // namespace fennic
