#include "socket_table.h"

#include <unistd.h>

#include <climits>

#include "faults.h"

namespace standin {

SocketTable& SocketTable::Get()
{
    static SocketTable table;
    return table;
}

int SocketTable::Add(int host_fd)
{
    if (host_fd < 0) {
        return -1;
    }
    const int base = Faults::SocketBase();
    std::lock_guard<std::mutex> lock(mutex_);
    // Linear scan: with base 3 and numbers 3 and 4 taken, the result is 5; after Remove(3), the
    // next Add gets 3 again.
    for (int s = base; s < INT_MAX; ++s) {
        if (sockets_.count(s) == 0) {
            sockets_[s] = host_fd;
            return s;
        }
    }
    ::close(host_fd);
    return -1;
}

int SocketTable::Host(int s) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sockets_.find(s);
    return it == sockets_.end() ? -1 : it->second;
}

int SocketTable::Remove(int s)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sockets_.find(s);
    if (it == sockets_.end()) {
        return -1;
    }
    const int host_fd = it->second;
    sockets_.erase(it);
    return host_fd;
}

}  // namespace standin
