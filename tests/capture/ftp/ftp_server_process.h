// Debian's pyftpdlib serving a folder anonymously on 127.0.0.1, started and
// stopped by the owner of this object.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

class FtpServerProcess {
public:
    // script: the serve_ftp.py fixture; root: the folder to serve.
    FtpServerProcess(const std::string& script, const std::string& root);
    ~FtpServerProcess();
    FtpServerProcess(const FtpServerProcess&) = delete;
    FtpServerProcess& operator=(const FtpServerProcess&) = delete;

    bool Running() const { return port_ != 0; }
    std::uint16_t Port() const { return port_; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};
