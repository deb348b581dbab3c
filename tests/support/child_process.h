// A child program started by a test, with its output sent to a file.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess() = default;
    // Kills the child if it still runs.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program path. Standard output and error go to output_path.
    bool Start(const std::vector<std::string>& argv, const std::string& output_path);
    bool Running();
    // Process id while it runs, else -1.
    long Pid() const { return pid_; }
    // Asks the child to end and waits for it.
    void Terminate();
    // Ends the child at once, giving it no chance to clean up.
    void Kill();

private:
    void Reap();

    long pid_ = -1;
};

}  // namespace testsupport
