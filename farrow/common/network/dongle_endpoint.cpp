/*
 * Splits endpoint text into host and port: "host", "host:port", "[host]" and "[host]:port" are
 * accepted, and text with two or more colons and no brackets is taken whole as the host. Without a
 * port, kDonglePackagePort is used; an empty host fails, and address and port are written only on
 * success.
 */
#include "farrow/dongle_endpoint.h"

#include <algorithm>

namespace dongle {

bool ParseDongleEndpoint(const std::string& text, std::string& address, uint16_t& port)
{
    std::string host = text;
    std::string port_text;
    bool has_port = false;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port_text = rest.substr(1);
            has_port = true;
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        has_port = true;
    }
    if (host.empty()) {
        return false;
    }
    uint16_t value = kDonglePackagePort;
    if (has_port) {
        // Digits only and at most five of them, so stoul can neither throw nor overflow; "65536"
        // passes this check and is refused below, as is "0".
        if (port_text.empty() || port_text.size() > 5
            || port_text.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const unsigned long n = std::stoul(port_text);
        if (n == 0 || n > 65535) {
            return false;
        }
        value = static_cast<uint16_t>(n);
    }
    address = host;
    port = value;
    return true;
}

}  // namespace dongle
