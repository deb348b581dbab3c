/*
 * Logs each host network command and its captured output in turn. Any exception from listing or
 * running them stops the remaining commands and is logged instead of escaping.
 */
#include "utils/run_cmd.h"

#include <system_error>

#include "common/farrow_log.h"

namespace dongle {

void PrintHostNetworkInfo()
{
    try {
        for (const auto& command : HostNetworkCommands()) {
            FARROW_LOG(Logi, "run [{}]", command);
            FARROW_LOG(Logi, "\n{}", RunCmd(command));
        }
    } catch (const std::system_error& e) {
        FARROW_LOG(Loge, "run cmd crashed, ec: {}", e.code().value());
    } catch (...) {
        FARROW_LOG(Loge, "run cmd crashed");
    }
}

}  // namespace dongle
