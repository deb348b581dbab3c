/*
 * Intercepts connect() and shutdown() for the whole process, so a test can hold one outgoing IPv4
 * connect to an armed address and port until that socket is shut down, the hold is disarmed, or a
 * cap passes. Arm sets the target and clears the flags. The first matching connect records its fd
 * and waits on the condition variable. A shutdown of that fd sets the flag and wakes it, and then
 * the real connect runs. Entered and ShutDownWhileHeld report what happened.
 */
#include "connect_hold.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace connect_hold {
namespace {

// Upper bound on a hold, so a held connect still goes on after 20 seconds if no shutdown or Disarm
// arrives.
constexpr auto kCap = std::chrono::seconds(20);

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_armed = false;
in_addr g_addr{};
std::uint16_t g_port = 0;
bool g_entered = false;
int g_held_fd = -1;
bool g_shut_down = false;

// A sanitizer runtime may wrap these calls itself; go through its wrapper then.
template <typename Fn>
Fn Next(const char* wrapper, const char* name)
{
    void* fn = dlsym(RTLD_DEFAULT, wrapper);
    if (fn == nullptr) {
        fn = dlsym(RTLD_NEXT, name);
    }
    return reinterpret_cast<Fn>(fn);
}

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
using ShutdownFn = int (*)(int, int);

ConnectFn RealConnect()
{
    static const ConnectFn fn = Next<ConnectFn>("__interceptor_connect", "connect");
    return fn;
}

ShutdownFn RealShutdown()
{
    static const ShutdownFn fn = Next<ShutdownFn>("__interceptor_shutdown", "shutdown");
    return fn;
}

// IPv6 and too-short addresses never match; only AF_INET with an equal address and host-order port
// does.
bool Matches(const sockaddr* addr, socklen_t len)
{
    if (addr == nullptr || len < sizeof(sockaddr_in) || addr->sa_family != AF_INET) {
        return false;
    }
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof(in));
    return in.sin_addr.s_addr == g_addr.s_addr && ntohs(in.sin_port) == g_port;
}

}  // namespace

void Arm(const std::string& ipv4, std::uint16_t port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    inet_pton(AF_INET, ipv4.c_str(), &g_addr);
    g_port = port;
    g_armed = true;
    g_entered = false;
    g_shut_down = false;
    g_held_fd = -1;
}

void Disarm()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_armed = false;
    g_changed.notify_all();
}

bool Entered()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_entered;
}

bool ShutDownWhileHeld()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_shut_down;
}

}  // namespace connect_hold

using namespace connect_hold;

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len)
{
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        // Only the first matching connect after Arm is held; g_entered stays true, so later
        // matching calls pass straight through.
        if (g_armed && !g_entered && Matches(addr, len)) {
            g_entered = true;
            g_held_fd = fd;
            g_changed.wait_for(lock, kCap, [] { return g_shut_down || !g_armed; });
            g_held_fd = -1;
        }
    }
    // The real connect runs outside the lock, so other threads' connect and shutdown calls are not
    // blocked behind it.
    return RealConnect()(fd, addr, len);
}

// The held connect goes on only after the shutdown has taken effect.
extern "C" int shutdown(int fd, int how) noexcept
{
    // The real shutdown runs before the waiter is woken, so the held connect resumes on an already
    // shut-down socket.
    const int rc = RealShutdown()(fd, how);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_held_fd >= 0 && fd == g_held_fd) {
        g_shut_down = true;
        g_changed.notify_all();
    }
    return rc;
}
