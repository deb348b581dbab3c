#include "bridge_loader.h"

#include <windows.h>

#include <cstdlib>

namespace lwip_bridge {

void* OpenBridgeLibrary()
{
    const char* path = std::getenv("MARLIX_CORVNET_HID");
    if (path == nullptr || *path == '\0') {
        path = "corvnet_hid.dll";
    }
    return reinterpret_cast<void*>(LoadLibraryA(path));
}

void* FindBridgeEntry(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace lwip_bridge
