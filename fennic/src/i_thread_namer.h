// Gives the calling thread a name the operating system shows.
#pragma once

namespace fennic {

class IThreadNamer {
public:
    virtual ~IThreadNamer() = default;
    virtual void SetOsThreadName(const char* name) = 0;
};

}  // namespace fennic
