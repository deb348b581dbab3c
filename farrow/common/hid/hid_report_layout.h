// Byte layouts of the dongle's raw HID protocol: the 2048-byte output reports
// of a message (the data flag package) and of a status request, the 64-byte
// input report, and the payloads of the file transfer commands. Plain
// functions over byte buffers, so the layouts can be checked without a device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dongle {

enum class DataFlagType : uint32_t {
    PingMessage = 3,
    GetInfoMessage = 4,
    UpdateCommandMessage = 6,
    ProbeMessage = 7,
    VerifyMessage = 8,
    VerifyContinueMessage = 10,
};

namespace hid {

constexpr size_t kOutputReportSize = 2048;
constexpr size_t kInputReportSize = 64;
constexpr uint8_t kReportId = 1;
constexpr uint32_t kMagic = 0xA57A828A;
constexpr size_t kHeaderSize = 40;
constexpr size_t kFirstReportData = kOutputReportSize - kHeaderSize;  // 2008
constexpr size_t kNextReportData = kOutputReportSize - 2;             // 2046
// A message of this many data bytes or more is refused.
constexpr size_t kMessageLimit = 2097121;

// Input report fields.
constexpr size_t kAnswerOkOffset = 1;  // 1 in a message's own answer
constexpr size_t kLostMarkOffset = 2;  // 108 in a message's own answer, lost or not
constexpr uint8_t kAnswerOk = 1;
constexpr uint8_t kLostMark = 108;
constexpr size_t kBufferFlagsOffset = 16;
constexpr size_t kDevStatusOffset = 17;
constexpr size_t kResponseStatusOffset = 32;
constexpr size_t kVerifyDataOffset = 48;
constexpr size_t kVerifyDataSize = 16;
constexpr size_t kInfoReplyOffset = 50;
constexpr uint32_t kResponseWorking = 0;
constexpr uint32_t kResponseOk = 1;  // APP_RET_OK
// dev_status thresholds: probes are answered from the first, data from the second.
constexpr int kDevStatusAnswers = 2;
constexpr int kDevStatusReady = 5;

using InputReport = std::array<uint8_t, kInputReportSize>;

// Reports an n-byte message occupies.
size_t ReportCount(size_t n);
// Data bytes of an n-byte message that its first `reports` reports carry.
size_t MessageBytesIn(size_t reports, size_t n);

// All reports of one message, back to back. n must be 1 .. kMessageLimit - 1.
std::vector<uint8_t> EncodeMessage(const uint8_t* data, size_t n, uint32_t sequence, uint32_t limit_ms,
                                   DataFlagType type);
// Request flag 0: a plain query; 1: the host gives up on a message (or first contact).
std::vector<uint8_t> EncodeStatusRequest(uint8_t flag);

// A message's own answer saying the dongle did not take the message.
bool SignalsLostMessage(const InputReport& report);
uint8_t BufferFlags(const InputReport& report);
// Bit 0 of the buffer flags: the buffer is empty and a result is available.
bool ResultAvailable(const InputReport& report);
int8_t DevStatus(const InputReport& report);
uint32_t ResponseStatus(const InputReport& report);
// Bytes 48-63.
std::string VerifyData(const InputReport& report);

// Get-info exchange: the 16-byte request and the reply in the final report.
std::vector<uint8_t> EncodeGetInfoRequest(uint8_t field_id);
struct InfoReply {
    uint8_t type = 0;
    uint8_t code = 0;
    uint8_t cid = 0;
    uint8_t cos = 0;
    uint8_t c_code = 0;
    std::string value;  // up to 8 characters, ends at the first zero byte
};
InfoReply DecodeInfoReply(const InputReport& report);

// File transfer commands (update command payloads). Texts are NUL-terminated at offset 0.
constexpr size_t kFileDataOffset = 10;
constexpr size_t kFileFrameBuffer = 0x200000;
// File bytes per data frame (1019 reports' worth); with its prefix the frame stays below the limit.
constexpr size_t kFileChunkSize = 2086912;
// sendfile: size at 16, the NUL-terminated remote name at 32; name length + 33 bytes.
std::vector<uint8_t> EncodeFileStart(uint32_t size, const std::string& remote_name);
// filedata: the data bytes from offset 10.
std::vector<uint8_t> EncodeFileData(const uint8_t* data, size_t n);
// filedone: size at 16, checksum at 20, the remote name at 32; name length + 33 bytes.
std::vector<uint8_t> EncodeFileDone(uint32_t size, uint32_t checksum, const std::string& remote_name);
// Sum of the bytes as unsigned values, wrapping in 32 bits; continues from `sum`.
uint32_t AdditiveChecksum(const uint8_t* data, size_t n, uint32_t sum = 0);

// A text command with its terminating zero ("start update:" is 14 bytes).
std::vector<uint8_t> TextWithZero(const std::string& text);

}  // namespace hid
}  // namespace dongle
