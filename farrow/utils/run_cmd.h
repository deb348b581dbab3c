// Running a console command with captured output (linux/run_cmd.cpp, windows/run_cmd.cpp).
#pragma once

#include <string>
#include <vector>

namespace dongle {

// Standard output and error of the command line (UTF-8), "" on failure.
std::string RunCmd(const std::string& command);

// The commands that show the host's network configuration on this platform.
std::vector<std::string> HostNetworkCommands();

// Logs the host's network configuration; used when a dongle cannot be reached.
void PrintHostNetworkInfo();

}  // namespace dongle
