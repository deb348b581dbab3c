#include "bridge_loader.h"

#include <dlfcn.h>

#include <cstdlib>

namespace lwip_bridge {

void* OpenBridgeLibrary()
{
    const char* path = std::getenv("MARLIX_CORVNET_HID");
    if (path == nullptr || *path == '\0') {
        path = "libcorvnet_hid.so";
    }
    // Local binding: the library's own symbols must not resolve ours.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* FindBridgeEntry(void* library, const char* name)
{
    return dlsym(library, name);
}

}  // namespace lwip_bridge
