#include "linux_thread_namer.h"

#include <pthread.h>

#include <cstring>

namespace fennic {

void LinuxThreadNamer::SetOsThreadName(const char* name)
{
    char buf[kOsMax + 1];
    std::size_t n = strnlen(name, kOsMax);
    // Do not cut a UTF-8 sequence in half.
    if (name[n] != '\0') {
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(buf, name, n);
    buf[n] = '\0';
    pthread_setname_np(pthread_self(), buf);
}

}  // namespace fennic
