// Answers requests that the dongle sends to the host. Nothing in the program installs
// one, so such requests are dropped; tests use it to see what a socket dispatches.
#pragma once

#include <cstdint>
#include <memory>

#include "common/package/command_package.h"
#include "common/package/file_package.h"
#include "common/package/query_package.h"
#include "common/package/response_package.h"

namespace dongle {

class IRequestHandler {
public:
    virtual ~IRequestHandler() = default;
    // An answer (may be none) goes back with the request's sequence as its request sequence.
    virtual std::shared_ptr<ResponsePackage> OnQuery(std::shared_ptr<QueryPackage> query) = 0;
    virtual std::shared_ptr<ResponsePackage> OnCommand(std::shared_ptr<CommandPackage> command) = 0;
    virtual std::shared_ptr<ResponsePackage> OnFile(std::shared_ptr<FilePackage> file) = 0;
    // Reading stopped; code is the read error's value (or an ErrorCode for a refused frame).
    virtual void OnReceiveError(int32_t code) = 0;
};

}  // namespace dongle
