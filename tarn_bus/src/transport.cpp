#include "transport.h"

#include <mosquitto.h>

#include "log.h"

namespace Mq {
namespace {

// Only the platform sockets exist so far; the USB network bridge joins here
// as a second kind, decided before the library is initialised.
Transport::Kind g_kind = Transport::Kind::Platform;

}  // namespace

int Transport::Init()
{
    g_kind = Kind::Platform;
    return mosquitto_lib_init();
}

void Transport::Cleanup()
{
    mosquitto_lib_cleanup();
}

Transport::Kind Transport::Current()
{
    return g_kind;
}

}  // namespace Mq
