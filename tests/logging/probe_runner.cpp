/*
 * Printed scans the probe's stdout line by line and returns what follows "key=" on the first line
 * that starts with it. If no line does, it returns "".
 */
#include "probe_runner.h"

#include <sstream>

std::string ProbeRunner::Printed(const Result& result, const std::string& key)
{
    std::istringstream in(result.out);
    std::string line;
    while (std::getline(in, line)) {
        // Windows writes text lines with a carriage return.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return "";
}
