// Small blocking FTP client: one control connection per object, one passive
// data connection per transfer. Results are 1 (success) or 0 (failure); why
// the last call failed is LastFailure(), and the last server reply line stays
// readable through LastResponse().
//
// One thread drives an object at a time. Abort() is the exception: any thread
// may call it to end the session while another is blocked inside a call.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "cpp/logget/ftp_error.h"
#include "cpp/logget/ftp_reply_reader.h"
#include "cpp/logget/ftp_socket.h"

class ftplib {
public:
    enum transfermode { ascii = 'A', image = 'I' };

    ftplib();
    ~ftplib();
    ftplib(const ftplib&) = delete;
    ftplib& operator=(const ftplib&) = delete;

    // host: address or name, optionally ":port" or ":service"; default port 21.
    int Connect(const char* host);
    int Login(const char* user, const char* pass);
    // Stores the remote file in outputfile (created or truncated first, so a
    // failed transfer may leave an empty or partial file behind).
    int Get(const char* outputfile, const char* path, transfermode mode, long offset = 0);
    int Quit();

    // Shuts the control and data sockets down and ends a connect in progress,
    // so that blocked calls fail and return; every later call on this object
    // fails as well.
    void Abort();

    const char* LastResponse() const { return reader_.Response(); }
    // Why the last Connect, Login, Get or Quit failed; kNone after a success.
    const FtpFailure& LastFailure() const { return failure_; }
    // Bytes received by the last Get.
    long long BytesTransferred() const { return byte_count_; }
    // The server answered the last Get's RETR with 1xx: when that Get failed,
    // the local file holds at most the start of the remote one.
    bool TransferBegan() const { return transfer_began_; }

private:
    static constexpr std::size_t kMaxCommandLine = 255;
    static constexpr std::size_t kDataBlockSize = 256 * 1024;
    static constexpr std::size_t kMaxCredential = 57;

    int SendCmd(const std::string& cmd, char expected);
    // A reply that cannot be read records `broken` as the failure.
    int ReadResp(char expected, FtpError broken = FtpError::kConnectionLost);
    // Records why the current call fails; the first reason of a call stands,
    // and anything after Abort() counts as aborted.
    void Fail(FtpError error, const std::string& system_error = std::string());
    // A call begins: no failure yet.
    void Begin();
    bool Retrieve(const char* path, transfermode mode, std::FILE* local);
    bool ReceiveData(std::FILE* local);
    bool Aborted();
    bool Adopt(ftpsock::Handle* slot, ftpsock::Handle sock);
    void Release(ftpsock::Handle* slot);

    // Guards the two socket slots and the abort flag against Abort().
    std::mutex sock_mutex_;
    ftpsock::Handle control_ = ftpsock::kInvalid;
    ftpsock::Handle data_ = ftpsock::kInvalid;
    bool aborted_ = false;
    // Raised by Abort(); a connect waits on it beside its socket.
    ftpsock::Handle abort_event_ = ftpsock::kInvalid;

    ftpsock::Endpoint peer_;
    long offset_ = 0;
    long long byte_count_ = 0;
    bool transfer_began_ = false;
    FtpFailure failure_;

    FtpReplyReader reader_;
    std::unique_ptr<char[]> data_block_;
};
