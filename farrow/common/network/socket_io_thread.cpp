#include "common/network/socket_io_thread.h"

#include "common/farrow_log.h"
#include "fennic/fennic.h"

namespace dongle {

// Starts a named thread that runs io_context until run returns. The context is captured by
// reference, so it must outlive the thread, which the caller joins or detaches.
std::thread StartSocketIoThread(asio::io_context& io_context)
{
    return std::thread([&io_context] {
        fennic::v3::SetCurrentThreadName("dongleTcp");
        FARROW_LOG(Logi, "socket io work thread start");
        io_context.run();
        FARROW_LOG(Logi, "socket io work thread stop");
    });
}

}  // namespace dongle
