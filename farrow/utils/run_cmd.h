// Running a console command with captured output (linux/run_cmd.cpp, windows/run_cmd.cpp).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace dongle {

// The host's network commands finish in seconds; a hung one must not hold the update.
constexpr std::chrono::milliseconds kRunCmdLimit{30000};
// More than any of them prints; the rest is dropped.
constexpr size_t kRunCmdOutputLimit = 4 * 1024 * 1024;

// Standard output and error of the command line (UTF-8), "" on failure. A command
// still running after limit is killed with everything it started; what it wrote
// until then is returned.
std::string RunCmd(const std::string& command, std::chrono::milliseconds limit = kRunCmdLimit);

// The commands that show the host's network configuration on this platform.
std::vector<std::string> HostNetworkCommands();

// Logs the host's network configuration; used when a dongle cannot be reached.
void PrintHostNetworkInfo();

}  // namespace dongle
