// Runs the probe program as a child with exactly the given environment.
#pragma once

#include <string>
#include <vector>

class ProbeRunner {
public:
    struct Result {
        int exit_code = -1;
        std::string out;
        std::string err;
    };

    static Result Run(const std::vector<std::string>& env, const std::vector<std::string>& steps);
    // Starts the probe with its output discarded; the caller ends it with Stop.
    static int Start(const std::vector<std::string>& env, const std::vector<std::string>& steps);
    static void Stop(int pid);
    // Value printed by the probe as "key=value", or "".
    static std::string Printed(const Result& result, const std::string& key);
};
