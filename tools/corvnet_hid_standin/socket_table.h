// Socket numbers of the stand-in's socket-style interface, each standing for
// a host socket. Numbers start at CORVNET_STANDIN_SOCKET_BASE, so a test can
// make the stack hand out numbers of any size.
#pragma once

#include <map>
#include <mutex>

namespace standin {

class SocketTable {
public:
    static SocketTable& Get();

    // The lowest free number for host_fd; -1 (and host_fd closed) when none.
    int Add(int host_fd);
    // The host socket of s, or -1.
    int Host(int s) const;
    // Forgets s and returns its host socket, or -1.
    int Remove(int s);

private:
    mutable std::mutex mutex_;
    std::map<int, int> sockets_;
};

}  // namespace standin
