// A dongle that a program talks to directly (marlix-cli, tools), without the USB
// monitor: open it within a wait limit, then work through its session. The links
// differ only in how they reach the dongle.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "farrow/error.h"
#include "farrow/i_session.h"

namespace dongle {

class DongleLink {
public:
    virtual ~DongleLink() = default;

    // Reaches the dongle within limit and makes it fit for session work, as the update
    // client does before it reports a dongle ready. keep_waiting, when given, can end the
    // wait early. The error's message says why it failed.
    virtual Error Open(std::chrono::milliseconds limit, const std::function<bool()>& keep_waiting = nullptr) = 0;
    // Empty before a successful Open. It needs the link: use it only while the link lives.
    virtual std::shared_ptr<ISession> Session() const = 0;
    // Why the session's last exchange failed, "" when the link cannot tell.
    virtual std::string LastFailure() const { return std::string(); }
};

}  // namespace dongle
