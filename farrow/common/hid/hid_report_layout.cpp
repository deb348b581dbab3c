/*
 * Builds and reads the byte layouts of the dongle's HID protocol. EncodeMessage splits a message
 * into 2048-byte output reports: the first has a 40-byte header and 2008 data bytes, and each
 * later one has a 2-byte prefix and 2046 data bytes. ReportCount and MessageBytesIn give that same
 * split as plain arithmetic. Small accessors read fields of the 64-byte input report, and the file
 * encoders build text-prefixed update command frames. Multi-byte fields go through PutLe32 and
 * GetLe32 low byte first, except the report count, which sits high byte first in bytes 1 to 3.
 */
#include "common/hid/hid_report_layout.h"

#include <algorithm>
#include <cstring>

namespace dongle {
namespace hid {

namespace {

void PutLe32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLe32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16)
           | (static_cast<uint32_t>(at[3]) << 24);
}

// Shared frame of sendfile and filedone: the word at 0, size at 16, checksum at 20 and the name at
// 32, in a zeroed buffer of name length + 33 bytes. So the name keeps a terminating zero, and the
// 9-character words used here keep theirs before offset 16.
std::vector<uint8_t> FileFrame(const char* word, uint32_t size, uint32_t checksum, const std::string& remote_name)
{
    std::vector<uint8_t> frame(remote_name.size() + 33, 0);
    std::memcpy(frame.data(), word, std::strlen(word));
    PutLe32(frame.data() + 16, size);
    PutLe32(frame.data() + 20, checksum);
    std::memcpy(frame.data() + 32, remote_name.data(), remote_name.size());
    return frame;
}

}  // namespace

size_t ReportCount(size_t n)
{
    if (n <= kFirstReportData) {
        return 1;
    }
    // Rounds the rest up over 2046-byte reports: n = 2008 gives 1, n = 2009 gives 1 + 2046 / 2046
    // = 2, and n = 4055 gives 1 + 4092 / 2046 = 3.
    return 1 + (n - kFirstReportData + kNextReportData - 1) / kNextReportData;
}

// The first report carries up to 2008 bytes and each later one up to 2046, capped at n: reports =
// 2 with n = 5000 gives min(5000, 2008 + 2046) = 4054.
size_t MessageBytesIn(size_t reports, size_t n)
{
    if (reports == 0) {
        return 0;
    }
    const size_t next = reports - 1;
    // Past the end of the message, or so many reports that the product cannot matter.
    if (next >= n / kNextReportData + 1) {
        return n;
    }
    return std::min(n, kFirstReportData + next * kNextReportData);
}

std::vector<uint8_t> EncodeMessage(const uint8_t* data, size_t n, uint32_t sequence, uint32_t limit_ms,
                                   DataFlagType type)
{
    const size_t count = ReportCount(n);
    // Zero-filled, so the unused tail of the last report goes out as zeros.
    std::vector<uint8_t> out(count * kOutputReportSize, 0);
    uint8_t* first = out.data();
    first[0] = kReportId;
    first[1] = static_cast<uint8_t>(count >> 16);
    first[2] = static_cast<uint8_t>(count >> 8);
    first[3] = static_cast<uint8_t>(count);
    PutLe32(first + 4, kMagic);
    PutLe32(first + 8, static_cast<uint32_t>(n));
    PutLe32(first + 12, sequence);
    PutLe32(first + 24, limit_ms);
    PutLe32(first + 28, static_cast<uint32_t>(type));
    // Bytes 16 to 23 and 36 to 39 of the header stay zero; data starts at 40.
    PutLe32(first + 32, 0xFFFFFFFF);
    // A message shorter than 2008 bytes fills only the start of the first report.
    size_t taken = std::min(n, kFirstReportData);
    std::memcpy(first + kHeaderSize, data, taken);
    // Each later report has only the report id and a 0xFF marker. Because count came from
    // ReportCount, taken reaches exactly n in the last report.
    for (size_t i = 1; i < count; ++i) {
        uint8_t* report = out.data() + i * kOutputReportSize;
        report[0] = kReportId;
        report[1] = 0xFF;
        const size_t k = std::min(n - taken, kNextReportData);
        std::memcpy(report + 2, data + taken, k);
        taken += k;
    }
    return out;
}

std::vector<uint8_t> EncodeStatusRequest(uint8_t flag)
{
    // Filled with 0xF6, so every byte after the flag at 8 stays 0xF6 once the header is written.
    std::vector<uint8_t> out(kOutputReportSize, 0xF6);
    out[0] = kReportId;
    // The count bytes are zero here, unlike a message's first report.
    out[1] = out[2] = out[3] = 0;
    PutLe32(out.data() + 4, kMagic);
    out[8] = flag;
    return out;
}

bool SignalsLostMessage(const InputReport& report)
{
    return report[kAnswerOkOffset] != kAnswerOk && report[kLostMarkOffset] == kLostMark;
}

uint8_t BufferFlags(const InputReport& report)
{
    return report[kBufferFlagsOffset];
}

bool ResultAvailable(const InputReport& report)
{
    return (report[kBufferFlagsOffset] & 0x01) != 0;
}

int8_t DevStatus(const InputReport& report)
{
    // Read as signed, so a value of 128 or more compares below the dev_status thresholds.
    return static_cast<int8_t>(report[kDevStatusOffset]);
}

uint32_t ResponseStatus(const InputReport& report)
{
    return GetLe32(report.data() + kResponseStatusOffset);
}

std::string VerifyData(const InputReport& report)
{
    // Always exactly 16 bytes, zero bytes included, so the string may hold embedded zeros.
    return std::string(reinterpret_cast<const char*>(report.data() + kVerifyDataOffset), kVerifyDataSize);
}

std::vector<uint8_t> EncodeGetInfoRequest(uint8_t field_id)
{
    std::vector<uint8_t> out(16, 0);
    out[0] = 0x04;
    out[1] = 0x01;
    out[2] = 0x03;
    out[3] = field_id;
    return out;
}

InfoReply DecodeInfoReply(const InputReport& report)
{
    InfoReply reply;
    // The reply fields sit in bytes 50 to 54, and byte 55 is skipped.
    reply.type = report[50];
    reply.code = report[51];
    reply.cid = report[52];
    reply.cos = report[53];
    reply.c_code = report[54];
    const char* value = reinterpret_cast<const char*>(report.data() + 56);
    // strnlen stops at 8, so a value without a zero byte still ends at the report's last byte, 56
    // + 8 = 64.
    reply.value.assign(value, strnlen(value, 8));
    return reply;
}

std::vector<uint8_t> EncodeFileStart(uint32_t size, const std::string& remote_name)
{
    return FileFrame("sendfile:", size, 0, remote_name);
}

std::vector<uint8_t> EncodeFileData(const uint8_t* data, size_t n)
{
    // "filedata:" fills bytes 0 to 8, and byte 9 stays zero as its terminator.
    std::vector<uint8_t> frame(kFileDataOffset + n, 0);
    std::memcpy(frame.data(), "filedata:", 9);
    // Skips memcpy when n is 0, since data may then be null.
    if (n > 0) {
        std::memcpy(frame.data() + kFileDataOffset, data, n);
    }
    return frame;
}

std::vector<uint8_t> EncodeFileDone(uint32_t size, uint32_t checksum, const std::string& remote_name)
{
    return FileFrame("filedone:", size, checksum, remote_name);
}

uint32_t AdditiveChecksum(const uint8_t* data, size_t n, uint32_t sum)
{
    // The 32-bit sum wraps. Feeding one call's result to the next as sum makes chunks add up to
    // the checksum of the whole file.
    for (size_t i = 0; i < n; ++i) {
        sum += data[i];
    }
    return sum;
}

std::vector<uint8_t> TextWithZero(const std::string& text)
{
    // An empty text gives the single zero byte.
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

}  // namespace hid
}  // namespace dongle
