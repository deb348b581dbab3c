// A child program whose standard output and error the test reads as they come,
// for programs that run until told to stop or until something happens.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class PipedChild {
public:
    // argv[0] is the program path; the child gets this process's environment.
    explicit PipedChild(std::vector<std::string> argv);
    // Kills the child if it still runs.
    ~PipedChild();

    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // Waits until the text has appeared on stdout (or stderr).
    bool WaitFor(const std::string& text, bool on_stderr = false,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Interrupts the child and returns its exit status (-1 if it did not exit normally).
    int Interrupt();
    // Waits for the child to exit by itself; its exit status, -1 if it did not exit
    // normally, -2 when the limit passed (the child is killed then).
    int WaitExit(std::chrono::milliseconds limit);

    const std::string& Out() const { return out_text_; }
    const std::string& Err() const { return err_text_; }

private:
    bool ReadSome(int limit_ms);
    int Reap(int status);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_text_;
    std::string err_text_;
};

}  // namespace testsupport
