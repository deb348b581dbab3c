// Thread names through SetThreadDescription and the debugger's naming exception.
#pragma once

#include "../i_thread_namer.h"

namespace fennic {

class WindowsThreadNamer : public IThreadNamer {
public:
    // The description gets at most this many bytes of the name.
    static constexpr unsigned kOsMax = 63;
    // Raised for debuggers that read thread names from it.
    static constexpr unsigned long kNameException = 0x406D1388;

    void SetOsThreadName(const char* name) override;
    // The description from GetThreadDescription, "" when there is none.
    bool ReadOsThreadName(std::string& name) override;
};

}  // namespace fennic
