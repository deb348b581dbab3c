// Reads FTP server replies from a byte source: single lines into a 256-byte
// response buffer (line end normalised to one line feed), whole replies with
// their continuation lines, and the numbers some replies carry. Knows nothing
// of sockets, so the parsing can be driven from plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class FtpReplyReader {
public:
    // Fills buf with up to len bytes: the count, 0 at end of stream, -1 on an
    // error (described in *error).
    using Source = std::function<long(char* buf, std::size_t len, std::string* error)>;

    static constexpr std::size_t kBufferSize = 1024;
    static constexpr std::size_t kResponseSize = 256;

    explicit FtpReplyReader(Source source);

    // Forgets buffered bytes and the last reply (a new connection).
    void Reset();
    // One line. False at end of stream with nothing read, or on a read error;
    // the response is empty then.
    bool ReadLine();
    // One whole reply; a multi-line one ("123-" ... "123 ") leaves its last
    // line as the response. False when the stream ends or fails first.
    bool ReadReply();

    // The last line read (NUL-terminated, ending in a line feed), or what
    // SetResponse put there.
    const char* Response() const { return response_; }
    // Replaces the response, cut to fit.
    void SetResponse(const std::string& text);
    // The source's error text of the last failed read.
    const std::string& ReadError() const { return read_error_; }

    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": address and port in
    // host byte order; false when the numbers are missing, out of range or
    // the port is 0.
    static bool ParsePasv(const char* reply, std::uint32_t* host, std::uint16_t* port);
    // The size many servers name in the transfer-start reply: "... (1234 bytes)".
    static bool AnnouncedSize(const char* reply, long long* size);
    // A decimal number of at most max_value at *p; moves *p past it.
    static bool ParseNumber(const char** p, std::uint64_t max_value, std::uint64_t* value);

private:
    Source source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    char response_[kResponseSize] = {};
    std::string read_error_;
};
