#include "linux_thread_namer.h"

#include <pthread.h>

#include <cstring>

namespace fennic {

void LinuxThreadNamer::SetOsThreadName(const char* name)
{
    char buf[kOsMax + 1];
    std::size_t n = strnlen(name, kOsMax);
    std::memcpy(buf, name, n);
    buf[n] = '\0';
    pthread_setname_np(pthread_self(), buf);
}

}  // namespace fennic
