// The FTP client's reply reader on arbitrary server bytes, handed out in
// pieces of varying size: greetings, multi-line replies, overlong lines, and
// the numbers taken from PASV and transfer-start replies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpp/logget/ftp_reply_reader.h"

namespace {

void CheckParsers(const char* text)
{
    std::uint32_t host = 0;
    std::uint16_t port = 0;
    if (FtpReplyReader::ParsePasv(text, &host, &port) && port == 0) {
        std::abort();
    }
    long long size = 0;
    if (FtpReplyReader::AnnouncedSize(text, &size) && size < 0) {
        std::abort();
    }
    const char* p = text;
    std::uint64_t value = 0;
    if (FtpReplyReader::ParseNumber(&p, 65535, &value) && (value > 65535 || p == text)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte sets how the stream is cut into reads.
    unsigned step = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t total = size - 1;
    std::size_t pos = 0;
    FtpReplyReader reader([&](char* buf, std::size_t len, std::string*) -> long {
        if (pos == total) {
            return 0;
        }
        step = step * 33 + 7;
        const std::size_t n = std::min({len, total - pos, static_cast<std::size_t>(1 + step % 300)});
        std::memcpy(buf, bytes + pos, n);
        pos += n;
        return static_cast<long>(n);
    });
    while (reader.ReadReply()) {
        const char* reply = reader.Response();
        if (std::strlen(reply) >= FtpReplyReader::kResponseSize) {
            std::abort();
        }
        CheckParsers(reply);
    }
    if (pos != total) {
        std::abort();  // a reply reader that stops early would fall out of step
    }
    // The parsers on the whole text too, past the length of one reply.
    const std::string text(bytes, total);
    CheckParsers(text.c_str());
    return 0;
}
