#include "faults.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace standin {
namespace {

long Number(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    // Base 0 accepts decimal, 0x-prefixed hex or 0-prefixed octal; text with no leading digits
    // gives 0, not the fallback.
    return std::strtol(value, nullptr, 0);
}

}  // namespace

Faults Faults::FromEnvironment()
{
    Faults faults;
    if (const char* list = std::getenv("CORVNET_STANDIN_FAULTS")) {
        std::stringstream in(list);
        std::string item;
        // Items are compared whole, so an unknown or space-padded name is ignored and a repeated
        // one changes nothing.
        while (std::getline(in, item, ',')) {
            faults.connect_refused |= item == "connect-refused";
            faults.sndbuf_full |= item == "sndbuf-full";
            faults.write_fail |= item == "write-fail";
        }
    }
    const long drop = Number("CORVNET_STANDIN_DROP_AFTER", 0);
    faults.drop_after = drop > 0 ? static_cast<uint64_t>(drop) : 0;
    const long sndbuf = Number("CORVNET_STANDIN_SNDBUF", 8192);
    // Clamped to fit uint16_t: 100000 gives 65535, while 0 or a negative value gives 1.
    faults.sndbuf = static_cast<uint16_t>(sndbuf < 1 ? 1 : (sndbuf > 65535 ? 65535 : sndbuf));
    return faults;
}

int Faults::ValidAnswer()
{
    return static_cast<int>(Number("CORVNET_STANDIN_VALID", 0));
}

int Faults::SocketBase()
{
    const long base = Number("CORVNET_STANDIN_SOCKET_BASE", 3);
    return base < 0 ? 0 : static_cast<int>(base);
}

}  // namespace standin
