// The virtual dongle (tools/virtual_dongle) as a plain child process, for tests
// and benchmarks without Qt: its own loopback address, a throw-away data
// folder, faults switched through its control socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"

namespace testsupport {

class VirtualDongleChild {
public:
    VirtualDongleChild();
    // Stops the dongle and removes its data folder.
    ~VirtualDongleChild();

    VirtualDongleChild(const VirtualDongleChild&) = delete;
    VirtualDongleChild& operator=(const VirtualDongleChild&) = delete;

    // Runs it through a launcher, e.g. {"ip", "netns", "exec", NAME} to start it in a
    // network namespace. Before Start.
    void SetLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
    // Starts it on `address` with `args` and waits for its READY line; false with a
    // reason in *error.
    bool Start(const std::string& address, const std::vector<std::string>& args, std::string* error,
               std::chrono::seconds timeout = std::chrono::seconds(60));
    // Only the package server (no broker, no FTP), on a free port; more options in `args`.
    bool StartPackageServer(const std::string& address, const std::vector<std::string>& args, std::string* error);
    void Stop();

    const std::string& Address() const { return address_; }
    const std::string& DataDir() const { return data_dir_; }
    long Pid() const { return process_.Pid(); }
    // A field of the READY line ("package" gives "ADDR:PORT"); "" when absent.
    std::string ReadyField(const std::string& name) const;
    uint16_t PackagePort() const;
    // Host path of a file of the dongle's file system.
    std::string HostPath(const std::string& remote_path) const;
    // One control-channel command; the answer line ("OK ..." / "ERR ...").
    std::string Control(const std::string& line) const;
    // The lines of a record in the data folder ("package.log", "commands.log").
    std::vector<std::string> RecordLines(const std::string& name) const;
    // The update commands its HID face took, in order (file frames by their word).
    std::vector<std::string> HidUpdateCommands() const;
    // What it printed so far (standard output and error), for failure messages.
    std::string Output() const;

private:
    ChildProcess process_;
    std::vector<std::string> launcher_;
    std::string address_;
    std::string data_dir_;
    std::string output_path_;
    std::map<std::string, std::string> ready_;
};

}  // namespace testsupport
