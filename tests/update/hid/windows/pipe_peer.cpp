/*
 * Acts as the device end of a message-mode named pipe for tests. The constructor creates the
 * single pipe instance and starts an overlapped connect, Accept waits for that connect, and
 * Receive and Send each issue one overlapped read or write and wait for it through Finish. The
 * pending connect request lives in connect_ so it keeps a fixed address until it completes or the
 * destructor cancels it, and connected_ records whether it has completed. Receive and Send call
 * Accept first, so either can be the first call a test makes.
 */
#include "pipe_peer.h"

#include <windows.h>

namespace farrow_test {

namespace {

// Size of each direction's pipe buffer and the most bytes a single Receive reads.
constexpr DWORD kPipeBuffer = 64 * 1024;

// Waits for one overlapped request on the pipe; one that does not finish is
// cancelled and waited for, so its block is free when this returns.
bool Finish(HANDLE pipe, OVERLAPPED& request, int limit_ms, DWORD& transferred)
{
    // A time-out or failed wait leaves the request in flight; cancelling and then waiting with
    // TRUE ensures nothing more is written into the caller's OVERLAPPED or buffer once they go out
    // of scope.
    if (WaitForSingleObject(request.hEvent, static_cast<DWORD>(limit_ms)) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &request);
        GetOverlappedResult(pipe, &request, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &request, &transferred, FALSE) != 0;
}

}  // namespace

PipePeer::PipePeer(const std::string& name) : path_("\\\\.\\pipe\\" + name), connect_(sizeof(OVERLAPPED), 0)
{
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name already exists, and the
    // instance count of 1 allows a single host connection.
    pipe_ = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kPipeBuffer, kPipeBuffer, 0,
                             nullptr);
    connect_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* request = reinterpret_cast<OVERLAPPED*>(connect_.data());
    request->hEvent = connect_event_;
    // On an overlapped handle ConnectNamedPipe returns zero: ERROR_IO_PENDING leaves connected_
    // false for Accept to wait on, while ERROR_PIPE_CONNECTED means the host opened the pipe
    // between creation and this call, and no event is signalled.
    if (pipe_ != INVALID_HANDLE_VALUE && !ConnectNamedPipe(pipe_, request)) {
        const DWORD error = GetLastError();
        connected_ = error == ERROR_PIPE_CONNECTED;
    }
}

PipePeer::~PipePeer()
{
    if (pipe_ != INVALID_HANDLE_VALUE) {
        // Only a connect that never finished is still pending; it is cancelled and waited out
        // before the handle and its OVERLAPPED go away.
        if (!connected_) {
            DWORD ignored = 0;
            CancelIoEx(pipe_, reinterpret_cast<OVERLAPPED*>(connect_.data()));
            GetOverlappedResult(pipe_, reinterpret_cast<OVERLAPPED*>(connect_.data()), &ignored, TRUE);
        }
        CloseHandle(pipe_);
    }
    if (connect_event_ != nullptr) {
        CloseHandle(connect_event_);
    }
}

bool PipePeer::Accept(int limit_ms)
{
    if (connected_) {
        return true;
    }
    if (pipe_ == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD ignored = 0;
    // Waits on the stored connect request; once it succeeds, later calls return at the check
    // above.
    connected_ = Finish(pipe_, *reinterpret_cast<OVERLAPPED*>(connect_.data()), limit_ms, ignored);
    return connected_;
}

std::optional<std::vector<uint8_t>> PipePeer::Receive(int limit_ms)
{
    if (!Accept(limit_ms)) {
        return std::nullopt;
    }
    std::vector<uint8_t> message(kPipeBuffer);
    OVERLAPPED request{};
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    // An overlapped ReadFile returns false with ERROR_IO_PENDING while the read is in progress, so
    // that case still goes on to wait; got ends as the message length, to which the vector is
    // trimmed.
    bool ok = ReadFile(pipe_, message.data(), kPipeBuffer, nullptr, &request) || GetLastError() == ERROR_IO_PENDING;
    ok = ok && Finish(pipe_, request, limit_ms, got);
    CloseHandle(request.hEvent);
    if (!ok) {
        return std::nullopt;
    }
    message.resize(got);
    return message;
}

bool PipePeer::Send(const std::vector<uint8_t>& message)
{
    if (!Accept()) {
        return false;
    }
    OVERLAPPED request{};
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD sent = 0;
    bool ok = WriteFile(pipe_, message.data(), static_cast<DWORD>(message.size()), nullptr, &request)
              || GetLastError() == ERROR_IO_PENDING;
    // Send takes no limit and always waits 5000 ms; a write shorter than the message counts as
    // failure.
    ok = ok && Finish(pipe_, request, 5000, sent);
    CloseHandle(request.hEvent);
    return ok && sent == message.size();
}

}  // namespace farrow_test
