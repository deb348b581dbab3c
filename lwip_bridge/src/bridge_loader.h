// Opening the bridge library and finding its entries; one file per OS.
#pragma once

namespace lwip_bridge {

// The library named by MARLIX_CORVNET_HID, or the platform's file name looked
// up the usual way. Null when it cannot be loaded.
void* OpenBridgeLibrary();
// Null when the library has no such entry.
void* FindBridgeEntry(void* library, const char* name);

}  // namespace lwip_bridge
