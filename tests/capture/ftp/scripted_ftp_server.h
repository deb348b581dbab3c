// A one-connection FTP server on 127.0.0.1 that plays a script written in the
// test, so the client can be shown replies no well-behaved server sends.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedFtpServer {
public:
    class Session {
    public:
        // Raw bytes on the control connection.
        bool Send(const std::string& bytes);
        bool Reply(const std::string& line) { return Send(line + "\r\n"); }
        // Next command line without its CR LF; false on end of stream or time-out.
        bool ReadCommand(std::string* line);
        // Reads a command and checks it begins with prefix; answers with reply.
        bool Expect(const std::string& prefix, const std::string& reply);

        // Listens for a data connection on addr; 0 on failure. Keeps the
        // listener so that Accept and PendingConnection can use it.
        std::uint16_t Listen(const char* addr, std::uint16_t port = 0);
        int AcceptData(std::size_t listener = 0);
        bool SendData(const std::string& bytes);
        // Ends the data connection; reset=true sends a TCP reset instead of FIN.
        void CloseData(bool reset = false);
        // True when a connection is waiting on listener number i.
        bool PendingConnection(std::size_t listener) const;
        // Blocks until the client closes the control connection.
        void WaitClientGone();
        void CloseControl();

    private:
        friend class ScriptedFtpServer;
        int control_ = -1;
        int data_ = -1;
        std::vector<int> listeners_;
        std::string pending_;
        ScriptedFtpServer* owner_ = nullptr;
    };

    using Script = std::function<void(Session&)>;

    explicit ScriptedFtpServer(Script script);
    ~ScriptedFtpServer();

    std::uint16_t Port() const { return port_; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits for the script to end.
    void Join();
    // Every command line the client sent, in order.
    std::vector<std::string> Commands();
    bool Accepted();

private:
    void Run(Script script);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> commands_;
    bool accepted_ = false;
};
