/*
 * Drives a dongle through its HID client. It covers information queries, a challenge-response
 * authentication, pairing, and a firmware update that reads the package's update script line by
 * line, turning each line into a text command, a file transfer or a progress value. Every request
 * goes through one of the client's send methods with a timeout, and failures log the client's last
 * error beside the session's own message. Update holds an atomic flag for its whole run so a
 * concurrent second update is refused, and progress_ keeps the last reported value for
 * GetProgress.
 */
#include "client/hid_session/hid_session.h"

#include <chrono>
#include <fstream>

#include "client/hid_session/secret/secret_key_client.h"
#include "common/farrow_log.h"
#include "utils/archive.h"
#include "utils/path_utils.h"
#include "utils/time_utils.h"
#include "utils/update_script.h"

namespace dongle {

namespace {

// Timeouts in ms: 60 s for each text command and each verify step after the first, and 2 s for the
// first verify request.
constexpr uint32_t kCommandLimitMs = 60000;
constexpr uint32_t kVerifyOpenLimitMs = 2000;
constexpr uint32_t kVerifyStepLimitMs = 60000;
// An information query gets a budget between these bounds; a whole version lookup shares
// kVersionBudgetMs.
constexpr int64_t kMinInfoBudgetMs = 200;
constexpr int64_t kMaxInfoBudgetMs = 60000;
constexpr int64_t kVersionBudgetMs = 3000;
// A command containing kEmptyEcho is tried up to ten times with 100 ms between tries, so a total
// failure costs nine pauses, about 900 ms.
constexpr int kEmptyEchoAttempts = 10;
constexpr auto kEmptyEchoPause = std::chrono::milliseconds(100);
constexpr auto kPlatformDelay = std::chrono::milliseconds(1500);

constexpr char kStartUpdate[] = "start update:";
constexpr char kStopUpdate[] = "stop update:";
constexpr char kSync[] = "runcmd:sync";
constexpr char kPairFile[] = "/data/wifi/wpa_supplicant.conf";
constexpr char kGadgetFile[] = "/sys/devices/platform/fsl-usb2-udc/gadget/gadget-lun0/file";
constexpr char kLedLine[] = "echo \"f\" > /proc/brim_led";
constexpr char kEmptyEcho[] = "echo \"\" >";
constexpr char kVideoPath[] = "/tmp/video";
// Identities handed to the secret key context before the exchange in Verify.
constexpr char kClientIdentity[] = "uxeojb_xjrljf_ztdlxf";
constexpr char kServerIdentity[] = "zujygw_rwxfpm_fucglq";
constexpr char kRequest[] = "request";
constexpr char kRequireData[] = "require_data";

struct InfoField {
    const char* name;
    uint8_t id;
};
// Maps each queryable field name to the id sent in the request and expected back as the reply's
// c_code.
constexpr InfoField kInfoFields[] = {
    {"version", 4}, {"date", 5}, {"time", 6}, {"new_version", 21}, {"new_date", 22}, {"new_time", 23},
};

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

const uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

HidSession::HidSession(DongleType type, std::shared_ptr<HidClient> client) : type_(type), client_(std::move(client))
{
    FARROW_LOG(Logi, "HidSession create!");
}

HidSession::~HidSession()
{
    FARROW_LOG(Logi, "HidSession destory!");
}

std::string HidSession::GetDongleInfo(const std::string& field, int64_t budget_ms, int64_t* elapsed_ms)
{
    const int64_t start = NowMs();
    // A destructor does the write so that every early return below still reports the elapsed time;
    // a null elapsed_ms skips it.
    struct ElapsedOut {
        int64_t start;
        int64_t* out;
        ~ElapsedOut()
        {
            if (out != nullptr) {
                *out = NowMs() - start;
            }
        }
    } elapsed{start, elapsed_ms};

    // An out-of-range budget is not clamped to the nearer bound but replaced by the minimum: both
    // 100 ms and 90000 ms become 200 ms, and so does 0.
    if (budget_ms < kMinInfoBudgetMs || budget_ms > kMaxInfoBudgetMs) {
        budget_ms = kMinInfoBudgetMs;
    }
    const InfoField* known = nullptr;
    // The loop does not stop at a match; the names in the table are distinct, so at most one entry
    // matches.
    for (const InfoField& f : kInfoFields) {
        if (field == f.name) {
            known = &f;
        }
    }
    if (known == nullptr) {
        return std::string();
    }
    const std::vector<uint8_t> request = hid::EncodeGetInfoRequest(known->id);
    const HidClient::Report report =
        client_->SendGetInfoCommand(request.data(), request.size(), static_cast<uint32_t>(budget_ms));
    if (!report) {
        FARROW_LOG(Loge, "query dongle info error, field: {}", field);
        LogCause();
        return std::string();
    }
    const hid::InfoReply reply = hid::DecodeInfoReply(*report);
    // A reply counts only when every header field has its expected value and c_code echoes the
    // requested id, so an answer for a different field is rejected.
    if (reply.type != 4 || reply.code != 1 || reply.cid != 0x04 || reply.cos != 0x01 || reply.c_code != known->id) {
        FARROW_LOG(Loge, "response error, code: {}, type: {}, cid: {}, cos: {}, c_code: {}, field: {}", reply.code,
                   reply.type, reply.cid, reply.cos, reply.c_code, field);
        return std::string();
    }
    return reply.value;
}

std::string HidSession::GetDongleVersion()
{
    // Example: the first query gets 3000 ms because spent is 0. If it took 400 ms, the second gets
    // 2600 ms. If that one took all 2600 ms, spent equals left and the third gets 0, which
    // GetDongleInfo raises to 200 ms.
    int64_t left = kVersionBudgetMs;
    int64_t spent = 0;
    // Each query gets what is left of the shared budget once the previous query's time is
    // taken off; when that would leave nothing, the query gets the minimum and the budget stays.
    auto query = [&](const char* field) {
        int64_t budget = 0;
        if (left > spent) {
            left -= spent;
            budget = left;
        }
        return GetDongleInfo(field, budget, &spent);
    };
    std::string date = query("new_date");
    std::string time = query("new_time");
    std::string version = query("new_version");
    // The new_ fields are preferred. The older fields are queried only when all three new ones are
    // empty, and a partial new set fills its gaps with unknown.
    if (date.empty()) {
        if (!time.empty() || !version.empty()) {
            date = "unknown";
        } else {
            date = query("date");
            time = query("time");
            version = query("version");
            if (date.empty()) {
                date = "unknown";
            }
        }
    }
    if (time.empty()) {
        time = "unknown";
    }
    if (version.empty()) {
        version = "unknown";
    }
    // E.g. when no query answers, the result is unknown_unknown_unknown.
    return date + "_" + time + "_" + version;
}

std::string HidSession::GetDongleMacAddr()
{
    return std::string();
}

bool HidSession::SendText(const std::string& text)
{
    const std::vector<uint8_t> message = hid::TextWithZero(text);
    // Success means the client returned a non-null report within the 60 s limit.
    return client_->SendUpdateCommand(message.data(), message.size(), kCommandLimitMs) != nullptr;
}

Error HidSession::Pair(const std::vector<uint8_t>& data)
{
    FARROW_LOG(Logi, "start pair");
    // Pairing runs four steps in a fixed order, and each stops the rest with its own error code:
    // start update, write the data to kPairFile, sync, stop update.
    if (!SendText(kStartUpdate)) {
        FARROW_LOG(Loge, "pari fail");
        LogCause();
        return Error(ErrorCode::HidPairStartError, "hid pair, send cmd [start update] error");
    }
    if (!client_->SendPairData(data, kPairFile)) {
        FARROW_LOG(Loge, "pari fail");
        LogCause();
        return Error(ErrorCode::HidPairWriteError);
    }
    if (!SendText(kSync)) {
        FARROW_LOG(Loge, "pari fail");
        LogCause();
        return Error(ErrorCode::HidPairSyncError);
    }
    if (!SendText(kStopUpdate)) {
        FARROW_LOG(Loge, "pari fail");
        LogCause();
        return Error(ErrorCode::HidPairStopError);
    }
    FARROW_LOG(Logi, "stop pair");
    return Error();
}

Error HidSession::Update(const std::string& dir_in, ProgressCallback progress)
{
    const std::string dir = WithTrailingSeparator(dir_in);
    // This only logs; the update goes on whether or not a callback is set.
    if (!on_start_update_) {
        FARROW_LOG(Logi, "no on_start_update_, not need sip win img");
    }
    const std::string script_path = dir + kUpdateScriptPath;
    std::ifstream script(script_path, std::ios::binary);
    // The script is opened before the flag is taken, so a missing script fails without touching
    // the updating state.
    if (!script) {
        return Error(ErrorCode::HidFileError, fmt::format("open file [{}] error", script_path));
    }
    // exchange sets the flag and returns its earlier value, so of two concurrent calls only the
    // first goes on.
    if (updating_.exchange(true)) {
        FARROW_LOG(Logw, "update is starting");
        return Error(ErrorCode::AlreadyUpdate);
    }
    // Finish clears the flag on every return from here on, including when RunScript fails.
    struct Finish {
        std::atomic<bool>& flag;
        ~Finish() { flag = false; }
    } finish{updating_};
    // progress_ is reset only after this call owns the flag, so a refused second call leaves the
    // running update's progress alone.
    progress_ = 0;
    Error result = RunScript(script, dir, progress);
    // A failure becomes WaitCancelled only when the client was interrupted; any other failure
    // keeps its own code and message.
    if (result.IsError() && client_->Interrupted()) {
        // Nothing more went to the dongle once the stop came: it is left in its update mode.
        FARROW_LOG(Logw, "hid update stopped: {}", result.GetMessage());
        result = Error(ErrorCode::WaitCancelled, fmt::format("update stopped: {}", result.GetMessage()));
    }
    return result;
}

Error HidSession::RunScript(std::istream& script, const std::string& dir, const ProgressCallback& progress)
{
    const int64_t start = NowMs();
    FARROW_LOG(Logi, "start update");
    if (!SendText(kStartUpdate)) {
        FARROW_LOG(Loge, "send start update command fail");
        LogCause();
        return Error(ErrorCode::UnknownError, "hid update, send cmd [start update] error");
    }

    uint64_t video_size = 0;
    std::string line;
    while (std::getline(script, line)) {
        // The 1.5 s pause comes before this line's own step, so the dongle waits before the
        // command naming the gadget file is sent.
        if (Contains(line, kGadgetFile)) {
            FARROW_LOG(Logi, "platform delay 1500ms");
            if (!client_->Pause(kPlatformDelay)) {
                return Error(ErrorCode::WaitCancelled, "platform delay cut");
            }
        }
        if (line.empty()) {
            continue;
        }
        // Lines of one or two characters are skipped with a warning instead of failing the update.
        if (line.size() <= 2) {
            FARROW_LOG(Logw, "invalid script: [{}]", line);
            continue;
        }
        const ScriptLine step = ParseScriptLine(line);
        const std::string& argument = step.argument;
        Error result;
        // Only Command and File steps set result, so a progress line or an unknown kind can never
        // stop the update.
        if (step.kind == ScriptLine::Kind::Command) {
            result = SendCommand(argument, video_size);
        } else if (step.kind == ScriptLine::Kind::File) {
            result = SendFile(argument, dir, &video_size);
        } else if (step.kind == ScriptLine::Kind::Progress) {
            // A progress line with no callback is ignored, so progress_ stays at its last value.
            if (!argument.empty() && progress) {
                int value = 0;
                std::string why;
                if (ParseProgress(argument, &value, &why)) {
                    progress_ = value;
                    progress(value);
                } else {
                    FARROW_LOG(Loge, "string to number error, string: {}, message: {}", argument, why);
                }
            }
        } else {
            FARROW_LOG(Logw, "read unkown script, line: {}", line);
        }
        if (result.IsError()) {
            FARROW_LOG(Loge, "update fail, ec: {}, msg: {}", result.GetCode(), result.GetMessage());
            return result;
        }
        // A successful LED line is followed by two 1.5 s pauses, each followed by a sync whose
        // result is not checked; a cut pause ends the update as WaitCancelled.
        if (Contains(line, kLedLine)) {
            FARROW_LOG(Logi, "first delay 1500ms");
            if (!client_->Pause(kPlatformDelay)) {
                return Error(ErrorCode::WaitCancelled, "first delay cut");
            }
            SendText(kSync);
            FARROW_LOG(Logi, "second delay 1500ms");
            if (!client_->Pause(kPlatformDelay)) {
                return Error(ErrorCode::WaitCancelled, "second delay cut");
            }
            SendText(kSync);
        }
    }

    // Reached only when every script line succeeded and the whole stream was read.
    if (!SendText(kStopUpdate)) {
        FARROW_LOG(Loge, "update fail");
        LogCause();
        return Error(ErrorCode::UnknownError, "hid update, send cmd [stop update] error");
    }
    FARROW_LOG(Logi, "hid stop update, cost {} ms", NowMs() - start);
    return Error();
}

Error HidSession::SendCommand(const std::string& command, uint64_t video_size)
{
    const std::string text = "runcmd:" + command;
    if (Contains(command, kEmptyEcho)) {
        // A pause cut by the client ends the retries early with the same failure as running out of
        // tries.
        for (int attempt = 1; attempt <= kEmptyEchoAttempts; ++attempt) {
            if (SendText(text)) {
                return Error();
            }
            if (attempt < kEmptyEchoAttempts && !client_->Pause(kEmptyEchoPause)) {
                break;
            }
        }
        FARROW_LOG(Loge, "send command fail, cmd: {}", command);
        LogCause();
        return Error(ErrorCode::UnknownError, fmt::format("hid send cmd [{}] fail", command));
    }
    // Commands on /tmp/video get the size recorded by the last file sent there, e.g.
    // "runcmd:<command> 1048576". The size is 0 when no such file came earlier in the script.
    if (Contains(command, kVideoPath)) {
        const std::string video_text = text + " " + std::to_string(video_size);
        const bool ok = SendText(video_text);
        FARROW_LOG(Logi, "enter send video command: {}, video size: {}, send result : {}", video_text, video_size, ok);
        if (!ok) {
            FARROW_LOG(Loge, "send command fail, cmd: {}", command);
            LogCause();
            return Error(ErrorCode::UnknownError, fmt::format("hid rum cmd [{}] fail", command));
        }
        return Error();
    }
    if (!SendText(text)) {
        FARROW_LOG(Loge, "send command fail, cmd: {}", command);
        LogCause();
        return Error(ErrorCode::UnknownError, fmt::format("hid run cmd [{}] fail", command));
    }
    return Error();
}

Error HidSession::SendFile(const std::string& argument, const std::string& dir, uint64_t* video_size)
{
    std::string named;
    std::string destination;
    // The argument must hold a source and a destination separated by ":::"; without that separator
    // the line fails.
    if (!SplitFileArgument(argument, &named, &destination)) {
        FARROW_LOG(Loge, "file line without a destination: {}", argument);
        return Error(ErrorCode::UnknownError, fmt::format("file line [{}] has no \":::\" destination", argument));
    }
    std::string source;
    std::string why;
    // The source is resolved against the package directory and may be refused, which fails the
    // line before any transfer starts.
    if (!ResolvePackageSource(dir, named, &source, &why)) {
        FARROW_LOG(Loge, "source [{}] of a file line refused: {}", named, why);
        FARROW_LOG(Loge, "send file error");
        return Error(ErrorCode::UnknownError, fmt::format("send file [{}] to [{}] fail", named, destination));
    }
    uint64_t* size_out = nullptr;
    // Only a transfer to /tmp/video records its size, and the size is reset to 0 first so no
    // earlier value survives.
    if (Contains(destination, kVideoPath) && video_size != nullptr) {
        *video_size = 0;
        size_out = video_size;
    }
    HidClient::SentCallback on_sent;
    if (transfer_progress_) {
        // Progress reports name the destination path, not the source.
        on_sent = [this, &destination](uint64_t sent, uint64_t total) { transfer_progress_(destination, sent, total); };
    }
    if (!client_->SendUpdateFile(source, destination, size_out, on_sent)) {
        FARROW_LOG(Loge, "send file error");
        LogCause();
        return Error(ErrorCode::UnknownError, fmt::format("send file [{}] to [{}] fail", source, destination));
    }
    return Error();
}

std::string HidSession::LastFailure() const
{
    const HidError cause = client_->LastError();
    return cause.IsError() ? cause.ToString() : std::string();
}

void HidSession::LogCause() const
{
    FARROW_LOG(Loge, "hid failure: {}", client_->LastError().ToString());
}

bool HidSession::Verify()
{
    FARROW_LOG(Logi, "verify dongle");
    const std::string request = kRequest;
    // The short 2 s limit keeps a dongle without authentication from delaying the check for long.
    if (!client_->SendVerifyContinueCommand(Bytes(request), request.size(), kVerifyOpenLimitMs)) {
        // A dongle that does not take part in authentication is accepted.
        FARROW_LOG(Logi, "send verify command error");
        LogCause();
        return true;
    }
    // The exchange runs in stages. The public key and a require_data request gather m1; m1 is
    // signed into m2; m2 plus three more require_data requests gather m3, which must pass
    // VerifySign. A failed step, an empty key or an empty signature rejects the dongle.
    SecretKeyClient secret;
    secret.CreateSecretKeyContext(kClientIdentity, kServerIdentity);
    const std::string m0 = secret.GetClientPublicKey();
    if (m0.empty()) {
        return false;
    }
    const std::string require = kRequireData;
    // Each step appends its report's verify data to the given buffer, so replies from consecutive
    // steps are concatenated.
    auto step = [&](const std::string& data, std::string* collected) {
        const HidClient::Report report = client_->SendVerifyCommand(Bytes(data), data.size(), kVerifyStepLimitMs);
        if (!report) {
            LogCause();
            return false;
        }
        *collected += hid::VerifyData(*report);
        return true;
    };
    std::string m1;
    if (!step(m0, &m1) || !step(require, &m1)) {
        return false;
    }
    const std::string m2 = secret.GetClientSign(m1);
    if (m2.empty()) {
        return false;
    }
    std::string m3;
    if (!step(m2, &m3)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!step(require, &m3)) {
            return false;
        }
    }
    if (secret.VerifySign(m3)) {
        FARROW_LOG(Logi, "verify success");
        return true;
    }
    FARROW_LOG(Logi, "verify failed");
    return false;
}

int HidSession::GetProgress()
{
    return progress_;
}

// Neither command execution nor file writing is available over HID; both calls return
// NoSupportFunction.
Error HidSession::RunCmdInDongle(const std::string& /*cmd*/)
{
    return Error(ErrorCode::NoSupportFunction);
}

Error HidSession::WriteFileToDongle(const std::vector<uint8_t>& /*data*/, const std::string& /*remote_path*/)
{
    return Error(ErrorCode::NoSupportFunction);
}

void HidSession::SetTransferProgress(TransferProgressCallback cb)
{
    transfer_progress_ = std::move(cb);
}

void HidSession::SetOnStartUpdate(StartUpdateCallback callback)
{
    on_start_update_ = std::move(callback);
}

void HidSession::Disconnect()
{
    // Only this dongle's device closes; the shared proxy serves the others on.
    client_->Disconnect();
}

void HidSession::Interrupt()
{
    client_->Interrupt();
}

}  // namespace dongle
