// Library-wide result codes of the dongle update library.
#pragma once

#include <cstdint>

namespace dongle {

enum class ErrorCode : int32_t {
    Success = 0,
    HidFileError = 1002,
    UnknownError = 1004,
    AlreadyUpdate = 1007,
    HidPairStartError = 1101,
    HidPairWriteError = 1102,
    HidPairSyncError = 1103,
    HidPairStopError = 1104,
    SocketNotConnect = 2000,
    PackageSendFail = 2001,
    PackageSendTimeout = 2002,
    ReceiveErrorPackage = 2003,
    PackageReceiveTimeout = 2004,
    ParsePackageFail = 2005,
    SocketBroken = 2006,
    SocketNotOpen = 2007,
    ResponsePackageEmpty = 2008,
    ConnectTimeout = 2009,
    IdentityVerifyFail = 2100,
    RemoteBusyRetry = 2200,
    RemoteBusyNextPackage = 2201,
    // The dongle stayed busy for longer than the host waits for one package.
    RemoteBusyTimeout = 2202,
    // A wait of the host was cut: the dongle went away during a busy dongle's delay, or
    // the work was stopped (the update API closing: Stop, leaving the update page, closing
    // the window, Ctrl-C). An update cut so, or never begun, and a dongle still waited for
    // end with it; the message says which ("update stopped: ...").
    WaitCancelled = 2203,
    UnzipFail = 3000,
    OpenFileFail = 3001,
    OpenScriptFileFail = 3002,
    LocalFileVerifyFail = 3003,
    JsonError = 3004,
    FileNameEmpty = 3005,
    AlreadyUpdating = 3006,
    SendFailDongleNotFound = 3007,
    SessionNotFound = 3008,
    JniNullptr = 3009,
    NoSupportFunction = 3010,
    RunCommandFail = 3100,
    RemoteFileVerifyFail = 3101,
    RemoteFileOpenFail = 3102,
    RemoteFileWriteFail = 3103,
    RemoteParsePackageFail = 3104,
    QueryRequestNotSupport = 3105,
    SameFile = 3106,
    // Carries update progress; not a failure.
    Progress = 3200,
};

// The fixed message of a code; "Unexpected error" for a code outside the table.
const char* ErrorCodeMessage(int32_t code);

}  // namespace dongle
