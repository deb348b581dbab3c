/*
 * Turns numeric error codes into message text and defines Error's constructors and moves. An Error
 * holds a code, a message and an optional cause. Constructors given only a code take the message
 * from ErrorCodeMessage, while those given a message keep it as written. Every ErrorCode overload
 * forwards to its int32_t form.
 */
#include "farrow/error.h"

#include <utility>

namespace dongle {

const char* ErrorCodeMessage(int32_t code)
{
    // Any int is cast to the enum, so codes with no case fall through to "Unexpected error".
    switch (static_cast<ErrorCode>(code)) {
        case ErrorCode::Success: return "Success";
        case ErrorCode::HidFileError: return "hid file error";
        case ErrorCode::UnknownError: return "unknown error";
        case ErrorCode::AlreadyUpdate: return "already update";
        case ErrorCode::HidPairStartError: return "hit pair, send start update error";
        case ErrorCode::HidPairWriteError: return "hid write pair info fail";
        case ErrorCode::HidPairSyncError: return "hid runcmd:sync fail";
        case ErrorCode::HidPairStopError: return "hid pair, runcmd:stop update: fail";
        case ErrorCode::SocketNotConnect: return "socket not connect";
        case ErrorCode::PackageSendFail: return "package send fail";
        case ErrorCode::PackageSendTimeout: return "package send timeout";
        case ErrorCode::ReceiveErrorPackage: return "receive error package";
        case ErrorCode::PackageReceiveTimeout: return "package receive timeout";
        case ErrorCode::ParsePackageFail: return "parse package fail";
        case ErrorCode::SocketBroken: return "socket broken";
        case ErrorCode::SocketNotOpen: return "socket not open";
        case ErrorCode::ResponsePackageEmpty: return "response package is empty";
        case ErrorCode::ConnectTimeout: return "connet timeout";
        case ErrorCode::IdentityVerifyFail: return "identity verify fail";
        case ErrorCode::RemoteBusyRetry: return "remote busy, please wait and retry";
        case ErrorCode::RemoteBusyNextPackage: return "remote busy, please next package wait";
        case ErrorCode::RemoteBusyTimeout: return "remote busy too long";
        case ErrorCode::WaitCancelled: return "wait cancelled";
        case ErrorCode::UnzipFail: return "unzip fail";
        case ErrorCode::OpenFileFail: return "open file fail";
        case ErrorCode::OpenScriptFileFail: return "open Script file fail";
        case ErrorCode::LocalFileVerifyFail: return "local file verify fail";
        case ErrorCode::JsonError: return "json error";
        case ErrorCode::FileNameEmpty: return "file name is empty";
        case ErrorCode::AlreadyUpdating: return "already updating";
        case ErrorCode::SendFailDongleNotFound: return "send fail, dongle not fount";
        case ErrorCode::SessionNotFound: return "Communication failure, seesion not found";
        case ErrorCode::JniNullptr: return "jni nullptr";
        case ErrorCode::NoSupportFunction: return "no support function";
        case ErrorCode::RunCommandFail: return "run command fail";
        case ErrorCode::RemoteFileVerifyFail: return "remote file verify fail";
        case ErrorCode::RemoteFileOpenFail: return "remote file open fail";
        case ErrorCode::RemoteFileWriteFail: return "remote file write fail";
        case ErrorCode::RemoteParsePackageFail: return "remote parse pacakge fail";
        case ErrorCode::QueryRequestNotSupport: return "query request not support";
        case ErrorCode::SameFile: return "same file";
        // Progress has an empty message.
        case ErrorCode::Progress: return "";
    }
    return "Unexpected error";
}

// The default Error carries code 0 and the table text for 0.
Error::Error() : code_(0), message_(ErrorCodeMessage(0)) {}

Error::Error(int32_t code) : code_(code), message_(ErrorCodeMessage(code)) {}

Error::Error(ErrorCode code) : Error(static_cast<int32_t>(code)) {}

// The given message replaces the table text, and the cause stays empty.
Error::Error(int32_t code, std::string message) : code_(code), message_(std::move(message)) {}

Error::Error(ErrorCode code, std::string message) : Error(static_cast<int32_t>(code), std::move(message)) {}

Error::Error(int32_t code, std::string message, std::string cause)
    : code_(code), message_(std::move(message)), cause_(std::move(cause))
{}

Error::Error(ErrorCode code, std::string message, std::string cause)
    : Error(static_cast<int32_t>(code), std::move(message), std::move(cause))
{}

// The source is left with code 0 and an empty cause. Its message is moved from, so its contents
// are not relied on afterwards.
Error::Error(Error&& other) noexcept
    : code_(other.code_), message_(std::move(other.message_)), cause_(std::move(other.cause_))
{
    other.code_ = 0;
    other.cause_.clear();
}

Error& Error::operator=(Error&& other) noexcept
{
    // A self-move would otherwise clear the object's own code and cause.
    if (this != &other) {
        code_ = other.code_;
        message_ = std::move(other.message_);
        cause_ = std::move(other.cause_);
        other.code_ = 0;
        other.cause_.clear();
    }
    return *this;
}

}  // namespace dongle
