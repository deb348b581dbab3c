// Dongle ids where the system has no Windows HID interface paths. An id keeps
// the shape of a lower-case Windows path, so every rule that reads one
// ("col01", "vid_", "pid_", "mi") holds, and names the device node or virtual
// device socket between its last two '#':
//   \\?\hid#vid_2b9d&pid_0f52&mi_00&col01#/dev/hidraw3#{4d1e55b2-f16f-11cf-88cb-001111000030}
//   \\?\hid#vid_2b9d&pid_0f52&mi_01#/dev/hidraw4#{4d1e55b2-f16f-11cf-88cb-001111000030}
// Bytes of the node other than a-z 0-9 / . _ - are written %hh (lower-case
// hex), so lower-casing the id changes nothing and any path survives.
#pragma once

#include <cstdint>
#include <string>

namespace dongle {

// with_collection: the interface has several top-level collections, so the id names its
// first ("&col01", the collection the update client acts on); an interface with one
// collection has none, as on Windows.
std::string MakeHidDeviceId(uint16_t vid, uint16_t pid, uint8_t interface_number, const std::string& node,
                            bool with_collection = true);

// The node named by an id found anywhere in text (an event text too); false
// when the text holds no id of this form.
bool FindHidDeviceNode(const std::string& text, std::string& node);

// The node an id names; a text that is no such id is a node itself
// ("/dev/hidraw3", a socket path).
std::string HidDeviceNode(const std::string& id);

}  // namespace dongle
