/*
 * Maps each FtpError to the fixed lower-case name that manifests and scripts match on, such as the
 * "server_refused_transfer" that Summarize tests for.
 */
#include "cpp/logget/ftp_error.h"

const char* FtpErrorName(FtpError error)
{
    // Every enumerator has a case and there is no default, so a compiler can warn when a new value
    // is left out. "unknown" covers an integer cast to the enum outside its enumerators.
    switch (error) {
        case FtpError::kNone: return "none";
        case FtpError::kBadArgument: return "bad_argument";
        case FtpError::kNameNotResolved: return "name_not_resolved";
        case FtpError::kConnectRefused: return "connect_refused";
        case FtpError::kConnectFailed: return "connect_failed";
        case FtpError::kTimedOut: return "timed_out";
        case FtpError::kAborted: return "aborted";
        case FtpError::kGreetingRefused: return "greeting_refused";
        case FtpError::kNotConnected: return "not_connected";
        case FtpError::kConnectionLost: return "connection_lost";
        case FtpError::kLoginRefused: return "login_refused";
        case FtpError::kCommandRefused: return "command_refused";
        case FtpError::kLocalFileNotWritable: return "local_file_not_writable";
        case FtpError::kPassiveReplyMalformed: return "passive_reply_malformed";
        case FtpError::kDataConnectionFailed: return "data_connection_failed";
        case FtpError::kServerRefusedTransfer: return "server_refused_transfer";
        case FtpError::kTransferCut: return "transfer_cut";
    }
    return "unknown";
}
