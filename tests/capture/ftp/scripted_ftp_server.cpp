/*
 * Runs a script supplied by the test on its own thread against exactly one client. The constructor
 * binds a listener on a free loopback port and starts Run, which waits for a control connection,
 * marks it accepted and passes a Session to the script. The Session buffers CR LF command lines
 * and records each one under the owner's mutex, so the test thread can call Commands while the
 * script runs; the Session can also open extra listeners for data connections. After the script
 * returns, Run closes the data socket, every listener the script opened and the control socket.
 * The destructor unblocks a Run that is still waiting to accept, joins the thread and closes the
 * main listener.
 */
#include "scripted_ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

namespace {

// Long enough for a loaded machine; it only ends a script whose client hangs.
constexpr int kWaitMs = 30000;

// poll returns 1 when the descriptor is ready, whether readable, hung up or in error; on a
// listener, readable means a connection is queued. A time-out or a poll failure gives false, so
// callers treat a silent peer like a closed one. A timeout of 0 only checks and never blocks.
bool WaitReadable(int fd, int timeout_ms = kWaitMs)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// Port 0 lets the kernel pick a free port, and getsockname then reads back the port that was
// really bound into *bound. On any failure the socket is closed, -1 is returned and *bound is left
// untouched.
int ListenOn(const char* addr, std::uint16_t port, std::uint16_t* bound)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    socklen_t len = sizeof(sa);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 4) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(sa.sin_port);
    return fd;
}

// Setting the descriptor to -1 makes a second call a no-op, so Run can close sockets that the
// script may already have closed itself.
void CloseFd(int* fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

}  // namespace

// Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE. An empty string sends nothing and returns true.
bool ScriptedFtpServer::Session::Send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(control_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Hands out a line as soon as pending_ holds a CR LF, so bytes after it stay buffered for the next
// call; only when there is no CR LF does it wait up to kWaitMs and read more. A lone LF never ends
// a line.
bool ScriptedFtpServer::Session::ReadCommand(std::string* line)
{
    for (;;) {
        const std::size_t lf = pending_.find("\r\n");
        if (lf != std::string::npos) {
            *line = pending_.substr(0, lf);
            pending_.erase(0, lf + 2);
            std::lock_guard<std::mutex> lock(owner_->mutex_);
            owner_->commands_.push_back(*line);
            return true;
        }
        if (!WaitReadable(control_)) {
            return false;
        }
        char buf[512];
        const ssize_t n = recv(control_, buf, sizeof(buf), 0);
        if (n <= 0) {
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

// Fails without replying when no line arrives or the line does not start with prefix; an empty
// prefix accepts any line.
bool ScriptedFtpServer::Session::Expect(const std::string& prefix, const std::string& reply)
{
    std::string line;
    if (!ReadCommand(&line) || line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return Reply(reply);
}

// Listeners are numbered by the order of Listen calls, starting at 0, and AcceptData and
// PendingConnection take that index. Port 0 asks for a free port, and the returned value is the
// port actually bound.
std::uint16_t ScriptedFtpServer::Session::Listen(const char* addr, std::uint16_t port)
{
    std::uint16_t bound = 0;
    const int fd = ListenOn(addr, port, &bound);
    if (fd < 0) {
        return 0;
    }
    listeners_.push_back(fd);
    return bound;
}

// An unknown index, or no client within kWaitMs, gives -1. Otherwise the accepted socket becomes
// the session's single data socket.
int ScriptedFtpServer::Session::AcceptData(std::size_t listener)
{
    if (listener >= listeners_.size() || !WaitReadable(listeners_[listener])) {
        return -1;
    }
    data_ = accept4(listeners_[listener], nullptr, nullptr, SOCK_CLOEXEC);
    return data_;
}

bool ScriptedFtpServer::Session::SendData(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(data_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ScriptedFtpServer::Session::CloseData(bool reset)
{
    if (reset && data_ >= 0) {
        // Linger on with a zero timeout makes close drop unsent data and send RST.
        const struct linger lg = {1, 0};
        setsockopt(data_, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    }
    CloseFd(&data_);
}

bool ScriptedFtpServer::Session::PendingConnection(std::size_t listener) const
{
    return listener < listeners_.size() && WaitReadable(listeners_[listener], 0);
}

// Drains and discards input until end of stream, a recv error, or kWaitMs with nothing arriving.
void ScriptedFtpServer::Session::WaitClientGone()
{
    char buf[512];
    while (WaitReadable(control_) && recv(control_, buf, sizeof(buf), 0) > 0) {
    }
}

void ScriptedFtpServer::Session::CloseControl()
{
    CloseFd(&control_);
}

ScriptedFtpServer::ScriptedFtpServer(Script script)
{
    // If binding fails, listener_ stays -1 and Run returns at once, so the script never runs.
    listener_ = ListenOn("127.0.0.1", 0, &port_);
    thread_ = std::thread(&ScriptedFtpServer::Run, this, std::move(script));
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    // Wakes a script still waiting for a client that never came.
    if (listener_ >= 0 && !Accepted()) {
        // Shutting the listener makes the poll in Run return, so the thread can finish instead of
        // waiting out kWaitMs.
        shutdown(listener_, SHUT_RDWR);
    }
    Join();
    CloseFd(&listener_);
}

void ScriptedFtpServer::Join()
{
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<std::string> ScriptedFtpServer::Commands()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

bool ScriptedFtpServer::Accepted()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

// accepted_ is set under the mutex only after a control connection exists, and the destructor
// reads it to decide whether to shut the listener.
void ScriptedFtpServer::Run(Script script)
{
    if (listener_ < 0 || !WaitReadable(listener_)) {
        return;
    }
    Session session;
    session.owner_ = this;
    session.control_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (session.control_ < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accepted_ = true;
    }
    script(session);
    // Cleanup happens here and not in the Session, so sockets the script leaves open are closed
    // when it returns.
    CloseFd(&session.data_);
    for (int& fd : session.listeners_) {
        CloseFd(&fd);
    }
    CloseFd(&session.control_);
}
