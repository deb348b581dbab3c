// The stand-in's TCP/TLS stack: handles on host sockets and OpenSSL, driven
// by one thread of the library, on which every callback of every handle runs.
#pragma once

#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lwip_bridge/lwip_types.h"
#include "tls_tcp.h"

namespace standin {

class Stack {
public:
    static Stack& Get();
    ~Stack();

    int Start();
    // Aborts every live handle (their error callbacks run) and stops the thread.
    void Stop();
    void SetLog(LwipLogFunc log);
    LwipLogFunc Log();

    TlsTcp* Create(SSL_CTX* ctx);
    int InitTcp(TlsTcp* tcp, const LwipTcpCallbacks* callbacks);
    int8_t Connect(TlsTcp* tcp, const char* ip, uint16_t port);
    uint16_t SendBufferFree(TlsTcp* tcp);
    int8_t Write(TlsTcp* tcp, const void* data, uint16_t length);
    void GetAddr(TlsTcp* tcp, int local, char* text, uint16_t* port);
    void Abort(TlsTcp* tcp);
    int8_t Close(TlsTcp* tcp);

private:
    Stack();
    void Run();
    void Wake();
    bool Known(TlsTcp* tcp) const;  // under mutex_
    // Steps one handle; the callbacks to fire are collected, not called.
    void Step(TlsTcp* tcp, short revents, std::vector<std::function<void()>>* fire);
    void Kill(TlsTcp* tcp, int8_t error, std::vector<std::function<void()>>* fire);  // under mutex_
    void Handshake(TlsTcp* tcp, std::vector<std::function<void()>>* fire);
    void Receive(TlsTcp* tcp, std::vector<std::function<void()>>* fire);
    void Transmit(TlsTcp* tcp, std::vector<std::function<void()>>* fire);
    void LogLine(int level, const std::string& text, std::vector<std::function<void()>>* fire);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<TlsTcp>> handles_;
    std::thread thread_;
    bool running_ = false;
    bool stopping_ = false;
    int wake_[2] = {-1, -1};
    LwipLogFunc log_ = nullptr;
};

}  // namespace standin
