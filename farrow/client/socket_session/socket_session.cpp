/*
 * Speaks to a socket dongle through a shared TcpClient: field queries, shell commands, file
 * transfers made of start, content and end packages, a scripted update, and pairing. Every package
 * goes through SendBasePackage. For RemoteBusyRetry answers it waits and resends the same package
 * until busy_limit_ runs out, and for RemoteBusyNextPackage it waits before returning. Those waits
 * sleep on wait_cut_, and Interrupt or Disconnect, called from another thread, sets waits_cut_ to
 * end them. updating_ lets only one Update run at a time, and last_query_error_ records how the
 * latest query ended under query_mutex_.
 */
#include "client/socket_session/socket_session.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/farrow_log.h"
#include "common/package/command_package.h"
#include "common/package/file_package.h"
#include "common/package/package_type.h"
#include "common/package/query_package.h"
#include "utils/archive.h"
#include "utils/dir_utils.h"
#include "utils/package_checks.h"
#include "utils/update_script.h"

namespace dongle {

namespace {

// These four strings are sent as ordinary commands, marking where the update and pairing phases
// begin and end.
constexpr char kStartUpdateCommand[] = "echo 'start update'";
constexpr char kStopUpdateCommand[] = "echo 'stop update'";
constexpr char kStartPairCommand[] = "echo 'start pair'";
constexpr char kStopPairCommand[] = "echo 'stop pair'";
constexpr uint32_t kDefaultBusyDelayMs = 1000;

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The wait a busy dongle asks for: a 4-byte big-endian payload, else one second.
uint32_t BusyDelay(const ResponsePackage& response)
{
    const auto& payload = response.GetPayload();
    if (payload.size() != 4) {
        return kDefaultBusyDelayMs;
    }
    // The four bytes are read most significant first: payload 00 00 01 F4 gives 500 ms.
    return (static_cast<uint32_t>(payload[0]) << 24) | (static_cast<uint32_t>(payload[1]) << 16)
           | (static_cast<uint32_t>(payload[2]) << 8) | static_cast<uint32_t>(payload[3]);
}

// What the host waits for a busy answer: the dongle's delay between the floor (no resend
// storm for a delay of 0) and the cap (no wait of weeks for 0xffffffff). The cap is
// logged at warning for the first answer of a package, at trace after that.
std::chrono::milliseconds HostBusyDelay(const ResponsePackage& response, bool first)
{
    // A dongle asking for 0 ms gets kBusyDelayFloor, and one asking for more than kBusyDelayCap
    // gets the cap.
    const std::chrono::milliseconds asked(BusyDelay(response));
    if (asked > SocketSession::kBusyDelayCap) {
        if (first) {
            FARROW_LOG(Logw, "busy delay {} ms capped at {} ms", asked.count(), SocketSession::kBusyDelayCap.count());
        } else {
            FARROW_LOG(Logt, "busy delay {} ms capped at {} ms", asked.count(), SocketSession::kBusyDelayCap.count());
        }
        return SocketSession::kBusyDelayCap;
    }
    return std::max(asked, SocketSession::kBusyDelayFloor);
}

std::string Md5Hex(const std::vector<uint8_t>& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Any failure returns an empty string, which SizeDigestJson then leaves out of the JSON.
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        // Each byte becomes two lowercase hex digits, high nibble first: 0xA5 gives "a5".
        text += kHex[digest[i] & 15];
    }
    return text;
}

// {"fileSize":"N","md5":"..."} with "md5" only when known; empty (logged) if it cannot be written.
std::vector<uint8_t> SizeDigestJson(uint64_t size, const std::string& digest)
{
    try {
        nlohmann::json doc;
        // The size is sent as text, not as a JSON number: 1048576 becomes "1048576".
        doc["fileSize"] = std::to_string(size);
        if (!digest.empty()) {
            doc["md5"] = digest;
        }
        const std::string text = doc.dump();
        return std::vector<uint8_t>(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        FARROW_LOG(Loge, "dump file end json error: {}", e.what());
        return std::vector<uint8_t>();
    }
}

bool EndsWithSeparator(const std::string& path)
{
    // Both slash kinds count, so a Windows-style directory gets no extra separator.
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

Error WithTimeoutMessage(Error result, const std::string& what)
{
    // Only a receive timeout gets the new message; its code is kept, and other results pass
    // through untouched.
    if (result.GetCode() == static_cast<int32_t>(ErrorCode::PackageReceiveTimeout)) {
        return Error(result.GetCode(), what);
    }
    return result;
}

}  // namespace

SocketSession::SocketSession(std::shared_ptr<TcpClient> client) : client_(std::move(client))
{
    FARROW_LOG(Logi, "SocketSession create!");
}

SocketSession::~SocketSession()
{
    FARROW_LOG(Logi, "SocketSession destory!");
}

std::shared_ptr<ResponsePackage> SocketSession::Query(const std::string& field)
{
    auto query = std::make_shared<QueryPackage>();
    query->SetText(nlohmann::json{{"field", field}}.dump());
    // Send's answer is returned as is, so it may be null; callers check for that.
    return client_->Send(query->ToBasePackage());
}

void SocketSession::NoteQuery(const std::shared_ptr<ResponsePackage>& response)
{
    // A response with code 0 leaves failure default-constructed, so a successful query replaces an
    // earlier error.
    Error failure;
    if (!response) {
        failure = Error(ErrorCode::UnknownError, "no response");
    } else if (response->GetCode() != 0) {
        const std::string text = response->GetPayloadText();
        // The payload text, when there is one, becomes the message; otherwise the bare code is
        // kept.
        failure = text.empty() ? Error(response->GetCode()) : Error(response->GetCode(), text);
    }
    // The mutex orders this write against LastQueryError reading from another thread.
    std::lock_guard<std::mutex> lock(query_mutex_);
    last_query_error_ = failure;
}

Error SocketSession::LastQueryError() const
{
    std::lock_guard<std::mutex> lock(query_mutex_);
    return last_query_error_;
}

std::string SocketSession::GetDongleMacAddr()
{
    const auto response = Query("macAddr");
    NoteQuery(response);
    if (!response) {
        FARROW_LOG(Loge, "get macAddr fail, response is null");
        return std::string();
    }
    if (response->GetCode() != 0) {
        FARROW_LOG(Loge, "response code: {}", response->GetCode());
        return std::string();
    }
    // The payload text is returned unchecked and unparsed.
    return response->GetPayloadText();
}

std::string SocketSession::GetDongleVersion()
{
    const auto response = Query("buildInfo");
    NoteQuery(response);
    if (!response) {
        FARROW_LOG(Loge, "get version fail, response is null");
        return std::string();
    }
    if (response->GetCode() != 0) {
        FARROW_LOG(Loge, "response code: {}", response->GetCode());
        return std::string();
    }
    return VersionFromBuildInfo(response->GetPayloadText());
}

std::string SocketSession::VersionFromBuildInfo(const std::string& payload)
{
    try {
        // value() throws for a document that is no object, or a member that is no text.
        const auto info = nlohmann::json::parse(payload);
        // Missing members fall back to "unknown": {"new_date":"d","new_time":"t"} gives
        // "d_t_unknown", while a payload that is no JSON gives an empty string.
        const std::string date = info.value("new_date", std::string("unknown"));
        const std::string time = info.value("new_time", std::string("unknown"));
        const std::string version = info.value("new_version", std::string("unknown"));
        return date + "_" + time + "_" + version;
    } catch (const nlohmann::json::exception& e) {
        FARROW_LOG(Loge, "get dongle version fail, dump send json error: {}", e.what());
        return std::string();
    }
}

bool SocketSession::WaitBusy(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(wait_mutex_);
    // wait_for with a predicate returns that predicate, so this is true only when the full delay
    // passes uncut; if waits_cut_ is already set it returns false at once, even for a delay of 0.
    return !wait_cut_.wait_for(lock, delay, [this] { return waits_cut_; });
}

Error SocketSession::SendBasePackage(const std::shared_ptr<BasePackage>& base, const std::string& what)
{
    if (!base) {
        FARROW_LOG(Loge, "send null package");
        return Error(ErrorCode::PackageSendFail, "send null package");
    }
    const std::string name = !what.empty() ? what : fmt::format("package of type {}", base->GetType());
    const auto first_sent = Clock::now();
    // The busy time limit counts from this first send, so resends do not restart it.
    auto response = client_->Send(base);
    // 2200 answers to this package and the time spent waiting for them, told once at the end.
    int busy = 0;
    std::chrono::milliseconds waited{0};
    const auto summary = [&] {
        // A single busy answer was already logged at warning, so the summary appears only for
        // repeats.
        if (busy > 1) {
            FARROW_LOG(Logw, "{} was busy {} times, {} ms waited in all, data size: {}", name, busy, waited.count(),
                       base->DataSize());
        }
    };
    while (true) {
        if (!response) {
            summary();
            FARROW_LOG(Loge, "response is null");
            return Error(ErrorCode::ResponsePackageEmpty);
        }
        const int32_t code = response->GetCode();
        // This code asks for the same package again, so the loop resends base after the wait
        // instead of returning.
        if (code == static_cast<int32_t>(ErrorCode::RemoteBusyRetry)) {
            ++busy;
            const auto delay = HostBusyDelay(*response, busy == 1);
            if (busy == 1) {
                FARROW_LOG(Logw, "send package delay {} ms, data size: {}", delay.count(), base->DataSize());
            } else {
                FARROW_LOG(Logt, "send package delay {} ms, data size: {}", delay.count(), base->DataSize());
            }
            const auto left =
                busy_limit_ - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first_sent);
            // The wait never runs past busy_limit_: with a 1000 ms delay and 400 ms of the limit
            // left, it waits 400 ms and the check below then ends the send.
            const auto wait = std::max(std::chrono::milliseconds(0), std::min(delay, left));
            if (!WaitBusy(wait)) {
                summary();
                FARROW_LOG(Logw, "{}: busy wait cut", name);
                return Error(ErrorCode::WaitCancelled,
                             fmt::format("{} not sent, the wait for the busy dongle was cut", name));
            }
            waited += wait;
            // The limit is checked after the wait and before the resend, so a dongle still busy at
            // that point gets no further package.
            if (Clock::now() - first_sent >= busy_limit_) {
                summary();
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(busy_limit_).count();
                FARROW_LOG(Loge, "{} still busy after {} s", name, seconds);
                return Error(ErrorCode::RemoteBusyTimeout, fmt::format("{} still busy after {} s", name, seconds));
            }
            response = client_->Send(base);
            continue;
        }
        // The summary is written here too, since any code other than busy-retry ends the loop.
        summary();
        // Here the dongle has answered this package; the host pauses before returning so the
        // caller's next package waits. A cut wait reports WaitCancelled even though this package
        // went out.
        if (code == static_cast<int32_t>(ErrorCode::RemoteBusyNextPackage)) {
            const auto delay = HostBusyDelay(*response, true);
            FARROW_LOG(Logw, "send file delay {} ms", delay.count());
            if (!WaitBusy(delay)) {
                FARROW_LOG(Logw, "{}: busy wait cut", name);
                return Error(ErrorCode::WaitCancelled,
                             fmt::format("{} sent, the wait for the busy dongle was cut", name));
            }
        }
        break;
    }
    // A non-empty payload becomes the message of the result, whatever the code is.
    if (!response->GetPayload().empty()) {
        return Error(response->GetCode(), response->GetPayloadText());
    }
    return Error(response->GetCode());
}

Error SocketSession::SendCommand(const std::string& command)
{
    if (command.empty()) {
        // An empty command is only logged; it is still wrapped and sent.
        FARROW_LOG(Logw, "command is null");
    }
    auto package = std::make_shared<CommandPackage>();
    package->SetText(command);
    return WithTimeoutMessage(SendBasePackage(package->ToBasePackage(), fmt::format("cmd [{}]", command)),
                              fmt::format("send cmd [{}] fail, receive result timeout", command));
}

Error SocketSession::RunCmdInDongle(const std::string& cmd)
{
    FARROW_LOG(Logi, "run customer command: {}", cmd);
    return SendCommand(cmd);
}

Error SocketSession::SendFileStart(const std::string& name, uint64_t size, const std::string& digest)
{
    auto package = std::make_shared<FilePackage>();
    package->SetOperation(FileOperation::Start);
    package->SetName(name);
    // An oversized file is only logged; the start package still goes out.
    if (size >= kTooLargeFile) {
        FARROW_LOG(Loge, "file is too large");
    }
    // At or below the threshold the start package carries no data; above it the dongle gets the
    // size and digest as JSON.
    if (size > kStartJsonThreshold) {
        package->SetData(SizeDigestJson(size, digest));
    }
    return WithTimeoutMessage(SendBasePackage(package->ToBasePackage(), fmt::format("file [{}] start", name)),
                              fmt::format("send file [{}] fail, receive result timeout", name));
}

Error SocketSession::SendFileContent(const std::string& local_path, const std::string& name)
{
    // A directory would open and read as an empty file, a pipe or device block or never end.
    uint64_t size = 0;
    int open_error = 0;
    // Opening also reports the size used below for progress; fclose runs on every return through
    // the unique_ptr.
    std::unique_ptr<FILE, int (*)(FILE*)> file(dir::OpenRegularFileForRead(local_path, size, open_error), &std::fclose);
    if (!file) {
        FARROW_LOG(Loge, "open file fail, file: {}, error: {}", local_path, open_error);
        return Error(ErrorCode::OpenScriptFileFail,
                     fmt::format("open file [{}] fail: {}", local_path, dir::ErrorText(open_error)));
    }
    // One package for every chunk: the buffer is reused, so memory stays at one chunk.
    FilePackage package;
    package.SetOperation(FileOperation::Content);
    package.SetName(name);
    const uint64_t total = size;
    uint64_t sent = 0;
    if (transfer_progress_) {
        transfer_progress_(name, 0, total);
    }
    Error result;
    while (true) {
        // A new vector is made each time because SetData takes the previous one by move.
        std::vector<uint8_t> chunk(kFileChunkSize);
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        chunk.resize(got);
        package.SetData(std::move(chunk));
        result = WithTimeoutMessage(SendBasePackage(package.ToBasePackage(), fmt::format("file [{}] content", name)),
                                    fmt::format("send file [{}] fail, receive result timeout", name));
        sent += got;
        // An empty last chunk (a size that is a multiple of the chunk) has nothing new to tell.
        if (transfer_progress_ && !result.IsError() && (got > 0 || sent == 0)) {
            // For a file of two full chunks the reads give a chunk, a chunk, then 0; the empty
            // third package is sent but reported no further. An empty file reports (0, 0).
            // max(total, sent) keeps the total at least as large as sent when the file grew after
            // opening.
            transfer_progress_(name, sent, std::max(total, sent));
        }
        // A short read is the end of the file, or an error, which fails the transfer.
        if (result.IsError() || got < kFileChunkSize) {
            // Ending here also stops after an empty chunk, so a size that is a multiple of the
            // chunk sends exactly one empty content package.
            break;
        }
    }
    // ferror tells a read error from end of file, and is checked only when every send succeeded.
    if (!result.IsError() && std::ferror(file.get()) != 0) {
        FARROW_LOG(Loge, "read file fail, file: {}, {} bytes sent", local_path, sent);
        return Error(ErrorCode::OpenScriptFileFail, fmt::format("read file [{}] fail", local_path));
    }
    return result;
}

Error SocketSession::SendFileEnd(const std::string& name, uint64_t size, const std::string& digest)
{
    auto package = std::make_shared<FilePackage>();
    package->SetOperation(FileOperation::End);
    package->SetName(name);
    package->SetData(SizeDigestJson(size, digest));
    auto result = WithTimeoutMessage(SendBasePackage(package->ToBasePackage(), fmt::format("file [{}] end", name)),
                                     fmt::format("send file [{}] fail, receive result timeout", name));
    // On a failed check on the dongle side, the digest and size the host sent are logged for
    // comparison.
    if (result.GetCode() == static_cast<int32_t>(ErrorCode::RemoteFileVerifyFail)) {
        FARROW_LOG(Loge, "{} md5: {}, size: {}", name, digest, size);
    }
    return result;
}

Error SocketSession::SendFile(const std::string& dir, const std::string& data)
{
    if (data.empty()) {
        FARROW_LOG(Loge, "read null script");
        return Error(ErrorCode::FileNameEmpty);
    }
    std::string source;
    std::string destination;
    // An argument that cannot be split, or has an empty side, counts as a missing file name.
    if (!SplitFileArgument(data, &source, &destination) || source.empty() || destination.empty()) {
        FARROW_LOG(Loge, "filename is null");
        return Error(ErrorCode::FileNameEmpty);
    }
    // Nothing goes out until the source is known to be a readable file of the package.
    std::string local;
    std::string why;
    if (!ResolvePackageSource(dir, source, &local, &why)) {
        FARROW_LOG(Loge, "source [{}] of a file line refused: {}", source, why);
        return Error(ErrorCode::OpenScriptFileFail, fmt::format("open file [{}] fail: {}", source, why));
    }
    uint64_t size = 0;
    int open_error = 0;
    // The file is opened here only to confirm it is a regular readable file and to learn its size;
    // SendFileContent reopens it.
    if (std::FILE* file = dir::OpenRegularFileForRead(local, size, open_error)) {
        std::fclose(file);
    } else {
        FARROW_LOG(Loge, "open file fail, file: {}, error: {}", local, open_error);
        return Error(ErrorCode::OpenScriptFileFail,
                     fmt::format("open file [{}] fail: {}", local, dir::ErrorText(open_error)));
    }
    // An empty digest is taken as a failed read, so no package goes out.
    const std::string digest = GetFileMd5(local);
    if (digest.empty()) {
        FARROW_LOG(Loge, "read file fail, file: {}", local);
        return Error(ErrorCode::OpenScriptFileFail, fmt::format("read file [{}] fail", local));
    }
    auto result = SendFileStart(destination, size, digest);
    // SameFile means the dongle already holds this content, so the skip counts as success.
    if (result.GetCode() == static_cast<int32_t>(ErrorCode::SameFile)) {
        FARROW_LOG(Logi, "same file: {}, skip send", destination);
        // Nothing goes out, yet the file is complete on the dongle.
        if (transfer_progress_) {
            transfer_progress_(destination, size, size);
        }
        return Error();
    }
    if (result.IsError()) {
        return result;
    }
    result = SendFileContent(local, destination);
    if (result.IsError()) {
        return result;
    }
    return SendFileEnd(destination, size, digest);
}

Error SocketSession::Update(const std::string& dir, ProgressCallback progress)
{
    FARROW_LOG(Logi, "call update");
    // progress_ is reset before any check, so even a failed call starts back at 0.
    progress_ = 0;
    std::string directory = dir;
    // Makes "pkg" into "pkg/" so the script path and file sources join correctly; an empty
    // directory stays empty.
    if (!directory.empty() && !EndsWithSeparator(directory)) {
        directory += "/";
    }
    const std::string script_path = directory + kUpdateScriptPath;
    // The script is opened before updating_ is claimed, so a missing script does not leave an
    // update marked as running.
    std::ifstream script(script_path, std::ios::binary);
    if (!script) {
        FARROW_LOG(Loge, "open update script fail, file: {}", script_path);
        return Error(ErrorCode::OpenScriptFileFail, fmt::format("open script file [{}] fail", script_path));
    }
    // exchange returns the old value, so true means another Update holds the flag and this one
    // leaves without touching it.
    if (updating_.exchange(true)) {
        FARROW_LOG(Logw, "update already started");
        return Error(ErrorCode::AlreadyUpdating);
    }
    // Clearing in a destructor resets updating_ on every return below, including the early error
    // returns.
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{updating_};

    FARROW_LOG(Logi, "start update");
    const auto update_start = Clock::now();
    auto result = SendCommand(kStartUpdateCommand);
    FARROW_LOG(Logi, "[{}] cost {}ms", kStartUpdateCommand, MillisecondsSince(update_start));
    if (result.IsError()) {
        result = Error(result.GetCode(), fmt::format("{} cmd: [{}]", result.GetMessage(), kStartUpdateCommand));
        FARROW_LOG(Loge, "send start update command fail, ret: {}", result.GetMessage());
        return result;
    }
    // The callback runs only after the dongle has accepted the start command.
    if (on_start_update_) {
        on_start_update_();
    }

    for (std::string line; std::getline(script, line, '\n');) {
        const ScriptLine step = ParseScriptLine(line);
        if (step.kind == ScriptLine::Kind::Empty) {
            continue;
        }
        const std::string& data = step.argument;
        const char* op_name = nullptr;
        const auto step_start = Clock::now();
        if (step.kind == ScriptLine::Kind::Command) {
            op_name = "Command";
            result = SendCommand(data);
            FARROW_LOG(Logi, "[{}] cost {}ms", data, MillisecondsSince(step_start));
        } else if (step.kind == ScriptLine::Kind::File) {
            op_name = "File";
            result = SendFile(directory, data);
            FARROW_LOG(Logi, "[{}] cost {}ms", data, MillisecondsSince(step_start));
        } else if (step.kind == ScriptLine::Kind::Progress) {
            // Progress lines are ignored when there is no callback or no value, and progress_ then
            // keeps its last value.
            if (progress && !data.empty()) {
                int value = 0;
                std::string why;
                if (ParseProgress(data, &value, &why)) {
                    progress_ = value;
                    progress(value);
                } else {
                    FARROW_LOG(Loge, "string to number error, string: {}, message: {}", data, why);
                }
            }
            continue;
        } else {
            FARROW_LOG(Logw, "read unkown script, line: {}", line);
            continue;
        }
        // The first failing command or file ends the update, and the stop command is not sent.
        if (result.IsError()) {
            FARROW_LOG(Loge, "update error, operator: {}, data: {}, ret: {}", op_name, data, result.GetCode());
            return result;
        }
    }

    const auto stop_start = Clock::now();
    // The stop command's result becomes the result of the whole update.
    result = SendCommand(kStopUpdateCommand);
    FARROW_LOG(Logi, "[{}] cost {}ms", kStopUpdateCommand, MillisecondsSince(stop_start));
    FARROW_LOG(Logi, "[{}] cost {}ms", "update all time", MillisecondsSince(update_start));
    FARROW_LOG(Logi, "stop update, result: {}", result.GetCode());
    return result;
}

Error SocketSession::WriteFileToDongle(const std::vector<uint8_t>& data, const std::string& remote_path)
{
    FARROW_LOG(Logi, "write file to dongle, remote_path: {}", remote_path);
    // Size 0 and no digest keep the start package free of JSON data whatever kStartJsonThreshold
    // is.
    auto result = SendFileStart(remote_path, 0, std::string());
    if (result.IsError()) {
        FARROW_LOG(Loge, "write file to dongle fail, result: {}", result.GetCode());
        return result;
    }
    auto package = std::make_shared<FilePackage>();
    package->SetOperation(FileOperation::Content);
    package->SetName(remote_path);
    package->SetData(data);
    // The whole buffer goes out as one content package, unlike the chunked SendFileContent, and
    // without the timeout message rewrite.
    result = SendBasePackage(package->ToBasePackage());
    if (result.IsError()) {
        FARROW_LOG(Loge, "send file fail, result: {}", result.GetCode());
        return result;
    }
    package->SetOperation(FileOperation::End);
    package->SetData(SizeDigestJson(data.size(), Md5Hex(data)));
    result = SendBasePackage(package->ToBasePackage());
    if (result.IsError()) {
        FARROW_LOG(Loge, "write file to dongle fail, result: {}", result.GetCode());
    } else {
        FARROW_LOG(Logi, "stop write file");
    }
    return result;
}

Error SocketSession::Pair(const std::vector<uint8_t>& data)
{
    FARROW_LOG(Logi, "start pair");
    auto result = SendCommand(kStartPairCommand);
    if (result.IsError()) {
        FARROW_LOG(Loge, "send pair file fail, result: {}", result.GetMessage());
        return result;
    }
    // The pairing data is written to kPairFilePath between the start and stop pair commands.
    result = WriteFileToDongle(data, kPairFilePath);
    if (result.IsError()) {
        FARROW_LOG(Loge, "send pair file fail, result: {}", result.GetMessage());
        return result;
    }
    // The stop command's result is returned whether or not it failed; it is only logged as
    // finished.
    result = SendCommand(kStopPairCommand);
    FARROW_LOG(Logi, "stop pair");
    return result;
}

void SocketSession::SetOnStartUpdate(StartUpdateCallback callback)
{
    on_start_update_ = std::move(callback);
}

void SocketSession::Disconnect()
{
    // The busy waits are cut first, so a send blocked waiting on another thread wakes before the
    // socket closes.
    Interrupt();
    client_->Close();
}

void SocketSession::Interrupt()
{
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        // Setting the flag under the mutex keeps a waiter from missing it between its predicate
        // check and its sleep.
        waits_cut_ = true;
    }
    wait_cut_.notify_all();
}

}  // namespace dongle
