/*
 * Reads FTP replies from a source callback through a 1024-byte buffer and hands out one line at a
 * time in a 256-byte response buffer. pos_ and len_ mark the unread part of the buffer and persist
 * between calls, so bytes after one line stay there for the next. Reset must therefore be called
 * for a new connection. ReadReply uses ReadLine to skip continuation lines, and the static parsers
 * read numbers out of a response without touching the reader's state.
 */
#include "cpp/logget/ftp_reply_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

FtpReplyReader::FtpReplyReader(Source source) : source_(std::move(source)), buffer_(new char[kBufferSize]) {}

void FtpReplyReader::Reset()
{
    pos_ = len_ = 0;
    response_[0] = '\0';
    read_error_.clear();
}

void FtpReplyReader::SetResponse(const std::string& text)
{
    // Cuts the text to 255 bytes plus NUL. Unlike ReadLine, it adds no line feed.
    const std::size_t n = std::min(text.size(), kResponseSize - 1);
    std::memcpy(response_, text.data(), n);
    response_[n] = '\0';
}

// A line longer than the response buffer keeps its start; the rest of it is
// read and dropped, so the next line is still read from the right place.
bool FtpReplyReader::ReadLine()
{
    // keep_max is 254: the text of a line may use up to 254 bytes, leaving room for the added line
    // feed and the NUL.
    const std::size_t keep_max = kResponseSize - 2;  // room for "\n" and NUL
    std::size_t kept = 0;
    bool got_any = false;
    bool ended = false;
    read_error_.clear();
    while (!ended) {
        // The source is read again only when the buffer is used up. A short read is fine, because
        // the loop keeps reading until a line feed arrives.
        if (pos_ == len_) {
            const long n = source_(buffer_.get(), kBufferSize, &read_error_);
            // A read error, or end of stream before any byte of this line, returns false with an
            // empty response. End of stream after some bytes ends the line as if a line feed had
            // come.
            if (n < 0 || (n == 0 && !got_any)) {
                response_[0] = '\0';
                return false;
            }
            if (n == 0) {
                break;
            }
            pos_ = 0;
            // min guards against a source that reports more bytes than it was given room for.
            len_ = std::min(static_cast<std::size_t>(n), kBufferSize);
        }
        const char* start = buffer_.get() + pos_;
        const std::size_t avail = len_ - pos_;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
        const std::size_t take = lf ? static_cast<std::size_t>(lf - start) + 1 : avail;
        // At most 255 bytes are copied in all. take still moves pos_ over the whole segment, so
        // the rest of an overlong line is consumed and dropped. Example: a 300-byte line keeps its
        // first 255 bytes, and the min below leaves 254 of them plus the line feed.
        const std::size_t copy = std::min(take, keep_max + 1 - kept);  // one spare byte to see a CR
        std::memcpy(response_ + kept, start, copy);
        kept += copy;
        pos_ += take;
        got_any = true;
        ended = lf != nullptr;
    }
    // One LF and then one CR are stripped, so a line ending in CRLF and one ending in LF both end
    // in the single line feed written below.
    if (kept > 0 && response_[kept - 1] == '\n') {
        --kept;
    }
    if (kept > 0 && response_[kept - 1] == '\r') {
        --kept;
    }
    kept = std::min(kept, keep_max);
    response_[kept] = '\n';
    response_[kept + 1] = '\0';
    return true;
}

bool FtpReplyReader::ReadReply()
{
    if (!ReadLine()) {
        return false;
    }
    // A fourth character of '-' opens a multi-line reply. Lines are read until one starts with the
    // same three digits and a space, e.g. "211-" up to "211 ". Lines in between are dropped, and
    // only the closing line stays as the response.
    if (std::strlen(response_) >= 4 && response_[3] == '-') {
        char last[4];
        std::memcpy(last, response_, 3);
        last[3] = ' ';
        do {
            if (!ReadLine()) {
                return false;
            }
        } while (std::strncmp(response_, last, 4) != 0);
    }
    return true;
}

bool FtpReplyReader::ParseNumber(const char** p, std::uint64_t max_value, std::uint64_t* value)
{
    const char* s = *p;
    // At least one digit is required. Reading stops at the first non-digit, and *p is left
    // pointing at it.
    if (!std::isdigit(static_cast<unsigned char>(*s))) {
        return false;
    }
    std::uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*s - '0');
        // Checked before it is computed, so it cannot wrap.
        if (digit > max_value || v > (max_value - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
        ++s;
    }
    *p = s;
    *value = v;
    return true;
}

bool FtpReplyReader::ParsePasv(const char* reply, std::uint32_t* host, std::uint16_t* port)
{
    // The numbers start after the first '('. There must be six values from 0 to 255, separated by
    // bare commas with no spaces, and anything after the sixth is ignored.
    const char* p = std::strchr(reply, '(');
    if (p == nullptr) {
        return false;
    }
    ++p;
    std::uint64_t v[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ',') {
                return false;
            }
            ++p;
        }
        if (!ParseNumber(&p, 255, &v[i])) {
            return false;
        }
    }
    *host = static_cast<std::uint32_t>((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3]);
    *port = static_cast<std::uint16_t>(v[4] * 256 + v[5]);
    // Example: (192,168,1,1,19,137) gives the address 0xC0A80101 and the port 19*256+137 = 5001. A
    // port of 0 returns false.
    return *port != 0;
}

bool FtpReplyReader::AnnouncedSize(const char* reply, long long* size)
{
    // The last '(' is used, so an earlier parenthesis in the reply does not hide the size. The
    // number must be followed directly by " bytes", e.g. "(1234 bytes)" gives 1234.
    const char* p = std::strrchr(reply, '(');
    if (p == nullptr) {
        return false;
    }
    ++p;
    std::uint64_t v = 0;
    // Anything larger is no file size, and it still fits a long long.
    constexpr std::uint64_t kMax = std::uint64_t{1} << 62;
    if (!ParseNumber(&p, kMax, &v) || std::strncmp(p, " bytes", 6) != 0) {
        return false;
    }
    *size = static_cast<long long>(v);
    return true;
}
