// Gives the calling thread a name the operating system shows.
#pragma once

#include <string>

namespace fennic {

class IThreadNamer {
public:
    virtual ~IThreadNamer() = default;
    virtual void SetOsThreadName(const char* name) = 0;
    // The calling thread's name as the system keeps it, for the log lines. False
    // where lines show the name recorded by SetCurrentThreadName instead.
    virtual bool ReadOsThreadName(std::string& name)
    {
        (void)name;
        return false;
    }
};

}  // namespace fennic
