/*
 * A small FTP client that downloads one remote file at a time over a passive data connection. Each
 * public call first clears failure_ and keeps only the first failure it meets, while replies come
 * through an FtpReplyReader fed from the control socket. Connect and then Login must succeed
 * before Get. Get sends TYPE, PASV, an optional REST and RETR, streams the data into a local file,
 * and reads the closing reply. Abort may run on another thread: sock_mutex_ guards aborted_ and
 * both socket handles, so no socket is adopted after an abort and none is shut down after it was
 * closed.
 */
#include "cpp/logget/ftplib.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cpp/common/app_log.h"
#include "cpp/common/own_file.h"

namespace {

// A reply line for a log line, without its line feed.
std::string Shown(const char* reply)
{
    // Replies from the reader end in a line feed, and dropping it keeps each log line on one line.
    std::string text(reply);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

FtpError ConnectFailure(ftpsock::ConnectResult result)
{
    // kFailed, and any result not listed, maps to kConnectFailed.
    switch (result) {
        case ftpsock::ConnectResult::kRefused: return FtpError::kConnectRefused;
        case ftpsock::ConnectResult::kTimedOut: return FtpError::kTimedOut;
        case ftpsock::ConnectResult::kCancelled: return FtpError::kAborted;
        default: return FtpError::kConnectFailed;
    }
}

std::string Dotted(std::uint32_t addr)
{
    // Formats a host-order address most significant byte first, e.g. 0xC0A80101 as 192.168.1.1.
    return std::to_string((addr >> 24) & 0xFF) + "." + std::to_string((addr >> 16) & 0xFF) + "."
           + std::to_string((addr >> 8) & 0xFF) + "." + std::to_string(addr & 0xFF);
}

}  // namespace

// The reader reads whatever control_ holds at the moment of each read, so replacing control_ needs
// no new reader.
ftplib::ftplib()
    : reader_(
        [this](char* buf, std::size_t len, std::string* error) { return ftpsock::Receive(control_, buf, len, error); })
{
    MLOGI("ftplib create!");
    std::string error;
    // A failed startup is only logged, and construction goes on.
    if (!ftpsock::Startup(&error)) {
        MLOGE("socket library startup failed: {}", error);
    }
    abort_event_ = ftpsock::OpenAbortEvent(&error);
    if (abort_event_ == ftpsock::kInvalid) {
        // Abort still shuts the sockets down; only a connect in progress may then go on.
        MLOGE("abort event: {}", error);
    }
}

ftplib::~ftplib()
{
    // Both sockets go through Release, so a concurrent Abort sees them as invalid rather than as
    // closed numbers.
    Release(&data_);
    Release(&control_);
    if (abort_event_ != ftpsock::kInvalid) {
        ftpsock::CloseAbortEvent(abort_event_);
    }
    MLOGI("ftplib destory!");
}

// Returns 1 once connected and greeted with a 2xx reply, else 0 with failure_ set. Any earlier
// control connection is closed and the reader's buffered bytes are dropped first, so leftovers
// from an old session cannot be read as the greeting.
int ftplib::Connect(const char* host)
{
    Begin();
    if (host == nullptr) {
        Fail(FtpError::kBadArgument);
        return 0;
    }
    Release(&control_);
    reader_.Reset();

    std::string address(host);
    std::string service = "ftp";
    const std::size_t colon = address.find(':');
    if (colon != std::string::npos) {
        service = address.substr(colon + 1);
        address.resize(colon);
    }
    ftpsock::Endpoint server;
    std::string error;
    // A service that starts with a digit is read as a port from 1 to 65535. A value of 0, or one
    // that is too large, is kBadArgument.
    if (!service.empty() && std::isdigit(static_cast<unsigned char>(service[0]))) {
        const char* p = service.c_str();
        std::uint64_t port = 0;
        if (!FtpReplyReader::ParseNumber(&p, 65535, &port) || port == 0) {
            MLOGE("bad port in {}", host);
            Fail(FtpError::kBadArgument);
            return 0;
        }
        server.port = static_cast<std::uint16_t>(port);
    } else if (!ftpsock::ServicePort(service.c_str(), &server.port, &error)) {
        if (service != "ftp") {
            MLOGE("getservbyname: {}", error);
            Fail(FtpError::kNameNotResolved, error);
            return 0;
        }
        // A system without a services database still knows where FTP lives.
        server.port = 21;
    }
    if (!ftpsock::ResolveHost(address.c_str(), &server.addr, &error)) {
        MLOGE("gethostbyname: {}: {}", address, error);
        Fail(FtpError::kNameNotResolved, error);
        return 0;
    }

    const ftpsock::Handle sock = ftpsock::OpenTcp(&error);
    if (sock == ftpsock::kInvalid) {
        MLOGE("socket: {}", error);
        Fail(FtpError::kConnectFailed, error);
        return 0;
    }
    // When Abort has already run, Adopt closes the new socket and the call ends with kAborted.
    if (!Adopt(&control_, sock)) {
        return 0;
    }
    // The connect has no time limit of its own: only the system's timeout or the abort event ends
    // an attempt that hangs.
    const ftpsock::ConnectResult connected = ftpsock::Connect(control_, server, abort_event_, &error);
    if (connected != ftpsock::ConnectResult::kConnected) {
        MLOGE("connect: {}:{}: {}", Dotted(server.addr), server.port, error);
        Fail(ConnectFailure(connected), error);
        Release(&control_);
        return 0;
    }
    // The peer address is kept so that Retrieve sends the data connection back to the same host.
    if (!ftpsock::PeerEndpoint(control_, &peer_, &error)) {
        MLOGE("getpeername: {}", error);
        Fail(FtpError::kConnectFailed, error);
        Release(&control_);
        return 0;
    }
    // When the read itself failed, the failure recorded by ReadResp stands, because Fail keeps
    // only the first one.
    if (!ReadResp('2')) {
        MLOGE("server greeting refused: {}", Shown(LastResponse()));
        Fail(FtpError::kGreetingRefused);
        Release(&control_);
        return 0;
    }
    return 1;
}

int ftplib::Login(const char* user, const char* pass)
{
    Begin();
    // Credentials longer than kMaxCredential are refused before anything is sent. SendCmd also
    // refuses one that holds a CR or LF.
    if (user == nullptr || pass == nullptr || std::strlen(user) > kMaxCredential
        || std::strlen(pass) > kMaxCredential) {
        Fail(FtpError::kBadArgument);
        return 0;
    }
    // USER must get a 3xx to go on to PASS.
    if (SendCmd(std::string("USER ") + user, '3')) {
        if (!SendCmd(std::string("PASS ") + pass, '2')) {
            MLOGE("password refused: {}", Shown(LastResponse()));
            Fail(FtpError::kLoginRefused);
            return 0;
        }
        return 1;
    }
    // Some servers let a user in without a password.
    if (LastResponse()[0] != '2') {
        MLOGE("user refused: {}", Shown(LastResponse()));
        Fail(FtpError::kLoginRefused);
        return 0;
    }
    return 1;
}

// Returns 1 only when the data arrived whole, the server confirmed it and the local file closed
// cleanly. byte_count_ and transfer_began_ are reset first, so after a failure they show how far
// this transfer got.
int ftplib::Get(const char* outputfile, const char* path, transfermode mode, long offset)
{
    Begin();
    byte_count_ = 0;
    transfer_began_ = false;
    if (outputfile == nullptr || path == nullptr) {
        Fail(FtpError::kBadArgument);
        return 0;
    }
    offset_ = offset;
    // Never through a link, never onto a pipe or device: only a regular file of its own.
    int err = 0;
    std::FILE* local = ownfile::OpenForWrite(outputfile, &err, mode != image);
    if (local == nullptr) {
        const std::string why = ownfile::ErrorText(err);
        // The system's reason is put into the response, so LastResponse shows it as it would a
        // server reply.
        reader_.SetResponse(why);
        MLOGE("cannot open {}: {}", outputfile, LastResponse());
        Fail(FtpError::kLocalFileNotWritable, why);
        return 0;
    }
    bool ok = Retrieve(path, mode, local);
    // fclose runs even after a failed retrieve. Its own error is recorded only when all else went
    // well, since an earlier failure would be kept anyway.
    if (std::fclose(local) != 0 && ok) {
        const int err = errno;
        MLOGE("localfile write: {}: {}", outputfile, std::strerror(err));
        Fail(FtpError::kLocalFileNotWritable, std::strerror(err));
        ok = false;
    }
    return ok ? 1 : 0;
}

bool ftplib::Retrieve(const char* path, transfermode mode, std::FILE* local)
{
    // The order is TYPE, the length check, PASV, REST, the data connection and then RETR, so the
    // data socket is up before the server starts sending.
    if (!SendCmd(std::string("TYPE ") + static_cast<char>(mode), '2')) {
        MLOGE("TYPE refused: {}", Shown(LastResponse()));
        Fail(FtpError::kCommandRefused);
        return false;
    }
    const std::string retr = std::string("RETR ") + path;
    // Checked before PASV, so an overlong path fails without a passive port being opened.
    if (retr.size() > kMaxCommandLine) {
        MLOGE("remote path too long: {}", path);
        Fail(FtpError::kBadArgument);
        return false;
    }
    if (!SendCmd("PASV", '2')) {
        MLOGE("PASV refused: {}", Shown(LastResponse()));
        Fail(FtpError::kCommandRefused);
        return false;
    }
    ftpsock::Endpoint named;
    if (!FtpReplyReader::ParsePasv(LastResponse(), &named.addr, &named.port)) {
        MLOGE("unusable PASV reply: {}", Shown(LastResponse()));
        Fail(FtpError::kPassiveReplyMalformed);
        return false;
    }
    // The data connection always goes to the host we are already talking to:
    // a server must not be able to point the client at another host.
    const ftpsock::Endpoint target{peer_.addr, named.port};
    if (named.addr != peer_.addr) {
        MLOGI("PASV names {}, connecting to {} instead", Dotted(named.addr), Dotted(peer_.addr));
    }
    // REST is sent only for a non-zero offset and must be answered with a 3xx.
    if (offset_ != 0 && !SendCmd("REST " + std::to_string(offset_), '3')) {
        MLOGE("REST refused: {}", Shown(LastResponse()));
        Fail(FtpError::kCommandRefused);
        return false;
    }

    std::string error;
    const ftpsock::Handle sock = ftpsock::OpenTcp(&error);
    if (sock == ftpsock::kInvalid) {
        MLOGE("socket: {}", error);
        Fail(FtpError::kDataConnectionFailed, error);
        return false;
    }
    if (!Adopt(&data_, sock)) {
        return false;
    }
    // Connecting before RETR leaves nothing pending on the control connection
    // when the data connection cannot be made.
    const ftpsock::ConnectResult connected = ftpsock::Connect(data_, target, abort_event_, &error);
    if (connected != ftpsock::ConnectResult::kConnected) {
        MLOGE("connect: {}:{}: {}", Dotted(target.addr), target.port, error);
        Fail(FtpError::kDataConnectionFailed, error);
        Release(&data_);
        return false;
    }
    if (!SendCmd(retr, '1')) {
        MLOGE("RETR {} refused: {}", path, Shown(LastResponse()));
        Fail(FtpError::kServerRefusedTransfer);
        Release(&data_);
        return false;
    }
    // RETR was accepted, so transfer_began_ now marks that the server has started the transfer.
    transfer_began_ = true;
    long long announced = -1;
    // A size is looked for only when offset_ is 0. Without a size, announced stays -1 and the
    // length checks below are skipped.
    if (offset_ == 0 && !FtpReplyReader::AnnouncedSize(LastResponse(), &announced)) {
        announced = -1;
    }

    bool ok = ReceiveData(local);
    Release(&data_);
    if (Aborted()) {
        // The data stream ended because we cut it, not because it was complete.
        Fail(FtpError::kAborted);
        ok = false;
    }
    if (std::fflush(local) != 0 && ok) {
        const int err = errno;
        MLOGE("localfile write: {}", std::strerror(err));
        Fail(FtpError::kLocalFileNotWritable, std::strerror(err));
        ok = false;
    }
    // Read the final reply even after a failure, to stay in step with the server.
    if (!ReadResp('2', FtpError::kTransferCut)) {
        MLOGE("transfer of {} not confirmed: {}", path, Shown(LastResponse()));
        Fail(FtpError::kTransferCut);
        ok = false;
    }
    // A log that grows while it is fetched delivers more than was announced
    // and is still whole; fewer bytes mean the transfer was cut.
    if (ok && announced >= 0 && byte_count_ < announced) {
        MLOGE("transfer of {} ended after {} of {} bytes", path, byte_count_, announced);
        Fail(FtpError::kTransferCut);
        ok = false;
    }
    if (ok && announced >= 0 && byte_count_ > announced) {
        MLOGI("{} grew while it was fetched: {} bytes, {} announced", path, byte_count_, announced);
    }
    return ok;
}

// The block is allocated on first use and kept for later transfers. Each chunk is written and then
// added to byte_count_ until end of stream. A read error gives kTransferCut and a short write
// gives kLocalFileNotWritable.
bool ftplib::ReceiveData(std::FILE* local)
{
    if (!data_block_) {
        data_block_.reset(new char[kDataBlockSize]);
    }
    std::string error;
    for (;;) {
        const long n = ftpsock::Receive(data_, data_block_.get(), kDataBlockSize, &error);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            MLOGE("read: {}", error);
            Fail(FtpError::kTransferCut, error);
            return false;
        }
        if (std::fwrite(data_block_.get(), 1, static_cast<std::size_t>(n), local) != static_cast<std::size_t>(n)) {
            const int err = errno;
            MLOGE("localfile write: {}", std::strerror(err));
            Fail(FtpError::kLocalFileNotWritable, std::strerror(err));
            return false;
        }
        byte_count_ += n;
    }
}

int ftplib::Quit()
{
    Begin();
    // Without a control connection, an error text is set as the response and kNotConnected is
    // recorded.
    if (control_ == ftpsock::kInvalid) {
        reader_.SetResponse("error: no anwser from server\n");
        Fail(FtpError::kNotConnected);
        return 0;
    }
    const int rc = SendCmd("QUIT", '2');
    if (!rc) {
        Fail(FtpError::kCommandRefused);
    }
    // The control socket is closed whether or not QUIT got a 2xx.
    Release(&control_);
    return rc;
}

void ftplib::Abort()
{
    // Runs while another thread may be blocked in a call. The lock stops a handle from being
    // closed and reused between the check and the shutdown. Sockets are only shut down here, and
    // the blocked call's own Release closes them. Nothing here clears aborted_, so from then on
    // every Adopt refuses its socket and every Fail records kAborted.
    std::lock_guard<std::mutex> lock(sock_mutex_);
    aborted_ = true;
    // Raised first: a socket shut down before its connect began does not
    // stop that connect, the event does.
    if (abort_event_ != ftpsock::kInvalid) {
        ftpsock::RaiseAbortEvent(abort_event_);
    }
    if (control_ != ftpsock::kInvalid) {
        ftpsock::Shutdown(control_);
    }
    if (data_ != ftpsock::kInvalid) {
        ftpsock::Shutdown(data_);
    }
    MLOGI("ftp session aborted");
}

int ftplib::SendCmd(const std::string& cmd, char expected)
{
    // A command that never reaches the server must not leave the previous
    // reply behind for the caller to mistake as its answer.
    reader_.SetResponse("");
    // Returns 1 only when the reply's first digit equals expected. A line, CRLF included, may be
    // at most kMaxCommandLine bytes.
    if (control_ == ftpsock::kInvalid) {
        Fail(FtpError::kNotConnected);
        return 0;
    }
    // A line break inside would smuggle a second command to the server.
    if (cmd.size() + 2 > kMaxCommandLine || cmd.find_first_of("\r\n") != std::string::npos) {
        MLOGE("refusing command line of {} bytes", cmd.size());
        Fail(FtpError::kBadArgument);
        return 0;
    }
    const std::string line = cmd + "\r\n";
    std::string error;
    if (!ftpsock::SendAll(control_, line.data(), line.size(), &error)) {
        MLOGE("write: {}", error);
        Fail(FtpError::kConnectionLost, error);
        return 0;
    }
    return ReadResp(expected);
}

int ftplib::ReadResp(char expected, FtpError broken)
{
    // A reply that cannot be read records broken with the read error text. A reply with another
    // first digit returns 0 and records nothing, so the caller names the failure.
    if (!reader_.ReadReply()) {
        if (!reader_.ReadError().empty()) {
            MLOGE("read: {}", reader_.ReadError());
        }
        MLOGE("Control socket read failed");
        Fail(broken, reader_.ReadError());
        return 0;
    }
    return LastResponse()[0] == expected ? 1 : 0;
}

void ftplib::Begin()
{
    // Clears only the failure, while the last response and the transfer counters stay.
    failure_ = FtpFailure();
}

void ftplib::Fail(FtpError error, const std::string& system_error)
{
    // Only the first failure of a call is kept, so a cause such as a lost connection is not
    // overwritten by the caller's broader reason.
    if (failure_.error != FtpError::kNone) {
        return;
    }
    if (Aborted()) {
        error = FtpError::kAborted;
    }
    failure_.error = error;
    failure_.system_error = system_error;
}

bool ftplib::Aborted()
{
    std::lock_guard<std::mutex> lock(sock_mutex_);
    return aborted_;
}

bool ftplib::Adopt(ftpsock::Handle* slot, ftpsock::Handle sock)
{
    std::lock_guard<std::mutex> lock(sock_mutex_);
    // Because this check and Abort take the same lock, a socket is either stored before Abort
    // runs, and then shut down by it, or closed here. failure_ is set directly and, unlike Fail,
    // replaces any earlier failure.
    if (aborted_) {
        ftpsock::Close(sock);
        MLOGE("session was aborted");
        failure_.error = FtpError::kAborted;
        return false;
    }
    *slot = sock;
    return true;
}

// Closing happens under the lock so that Abort() never shuts down a socket
// number the system has already handed to someone else.
void ftplib::Release(ftpsock::Handle* slot)
{
    std::lock_guard<std::mutex> lock(sock_mutex_);
    // A slot that is already invalid is left alone, so Release may be called twice.
    if (*slot != ftpsock::kInvalid) {
        ftpsock::Close(*slot);
        *slot = ftpsock::kInvalid;
    }
}
