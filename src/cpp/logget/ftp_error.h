// Why a call of the FTP client failed: one named value per failure path, so
// callers decide on the value and people read the name, never a log line.
#pragma once

#include <string>

enum class FtpError {
    kNone,
    kBadArgument,            // a missing, overlong or multi-line argument; nothing was sent
    kNameNotResolved,        // the host or service name could not be looked up
    kConnectRefused,         // nothing listens at the address
    kConnectFailed,          // unreachable, or another connect error
    kTimedOut,               // the system gave up waiting for the peer
    kAborted,                // Abort() ended the session
    kGreetingRefused,        // the server's first reply was not 2xx
    kNotConnected,           // there is no control connection
    kConnectionLost,         // the control connection broke while a reply was due
    kLoginRefused,           // USER or PASS was not accepted
    kCommandRefused,         // TYPE, PASV, REST or QUIT was not accepted
    kLocalFileNotWritable,   // the local file could not be created or written
    kPassiveReplyMalformed,  // the PASV reply names no usable address and port
    kDataConnectionFailed,   // the data connection could not be made
    kServerRefusedTransfer,  // RETR was not answered with 1xx (a missing file, say)
    kTransferCut,            // the transfer began but did not end whole and confirmed
};

// A stable lower-case name for files and scripts, e.g. "connect_refused".
const char* FtpErrorName(FtpError error);

struct FtpFailure {
    FtpError error = FtpError::kNone;
    // The system's text when a system call failed (errno, resolver); else empty.
    std::string system_error;
};
