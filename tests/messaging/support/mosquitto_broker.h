// A real mosquitto broker on a free loopback port, with the dongle's
// credentials ("root" and its password) and anonymous access refused.
#pragma once

#include <filesystem>
#include <string>

#include "child_process.h"

namespace testsupport {

class MosquittoBroker {
public:
    explicit MosquittoBroker(std::string address = "127.0.0.1");
    // Stops the broker and removes its files.
    ~MosquittoBroker();

    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker and waits until it accepts connections. The first
    // start picks the port; a start after Stop reuses it.
    bool Start();
    void Stop();

    const std::string& address() const { return address_; }
    int port() const { return port_; }
    // What the broker printed so far.
    std::string Output() const;

private:
    bool WriteFiles();

    std::string address_;
    int port_ = 0;
    std::filesystem::path dir_;
    ChildProcess process_;
};

}  // namespace testsupport
