#include "bridge_loader.h"

#include <windows.h>

#include <cstdlib>

namespace lwip_bridge {

void* OpenBridgeLibrary()
{
    const char* path = std::getenv("MARLIX_CORVNET_HID");
    if (path != nullptr && *path != '\0') {
        // Named by the user: its own folder is searched for what it needs.
        return reinterpret_cast<void*>(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    }
    // Beside the program or in the system folder, never the current directory.
    return reinterpret_cast<void*>(
        LoadLibraryExA("corvnet_hid.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
}

void* FindBridgeEntry(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace lwip_bridge
