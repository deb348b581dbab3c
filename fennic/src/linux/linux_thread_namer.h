// Thread names through pthread_setname_np.
#pragma once

#include "../i_thread_namer.h"

namespace fennic {

class LinuxThreadNamer : public IThreadNamer {
public:
    // Linux keeps 15 bytes and a terminating NUL.
    static constexpr unsigned kOsMax = 15;

    void SetOsThreadName(const char* name) override;
};

}  // namespace fennic
