// One file of a capture as it goes into a shared archive. Survey() reads it
// once and decides: whole (no secret in it), redacted, or left out because it
// cannot be scanned with confidence; a second reader over the same file then
// produces the archive's bytes with Read(), the same way, and fails if the
// file no longer reads as surveyed. Memory stays within a line.
//
// Text is scanned a line at a time (SecretRedactor), in its own encoding:
// bytes (UTF-8 or any 8-bit text; NUL bytes are ordinary bytes), or UTF-16
// (by its byte order mark or, without one, by the zero bytes of its ASCII),
// which is scanned through its ASCII and written back as UTF-16. Every
// redacted line is read a second time, with its NUL bytes taken out, and must
// show nothing but replacements, so that "p\0s\0k\0=\0..." or a setting cut
// by NUL bytes cannot pass. Left out: a file with a line over kMaxLine, one
// that fails that second reading, UTF-32 text, binary data (more than 1 % of
// control bytes other than NUL) in which a secret is found, and, when
// masking, any binary data (addresses in it cannot be masked).
#pragma once

#include <QIODevice>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "cpp/logget/secret_redactor.h"

class MaskTokens;

class SharedFileReader {
public:
    static constexpr qint64 kMaxLine = qint64(16) << 20;
    // How much of the start tells UTF-16 from bytes.
    static constexpr qint64 kProbe = 4096;

    enum class Verdict { kWhole, kRedacted, kLeftOut };
    struct Outcome {
        Verdict verdict = Verdict::kWhole;
        QString why;      // left out: the reason
        qint64 size = 0;  // of the file as shared
        std::map<std::string, int> counts;
        std::map<std::string, int> masked;
    };

    // in is open for reading; tokens (or null: secrets only) and cancel
    // (or null) outlive the reader.
    SharedFileReader(QIODevice* in, MaskTokens* tokens, const std::atomic<bool>* cancel);

    // Reads the whole file. False on a read error or when cancelled (Error()).
    bool Survey(Outcome* outcome);

    // What Read must produce: the survey of the same file.
    void Expect(const Outcome& survey);
    // Up to max bytes of the file as shared; 0 at its end, -1 on an error,
    // when cancelled or when the file differs from its survey.
    qint64 Read(char* data, qint64 max);

    QString Error() const { return error_; }

private:
    enum class Encoding { kBytes, kUtf16Le, kUtf16Be, kUtf32 };

    // Decides the encoding from the start of the file.
    bool Start();
    // Appends the next line, as shared, to out_. False at the end or on an error.
    bool NextLine();
    bool Fill(qint64 wanted);
    void ShareBytes(std::string_view line);
    void ShareUtf16(std::string_view line);
    void Check(std::string_view redacted, bool replaced);
    void Count(std::uint32_t c);
    bool Cancelled();

    QIODevice* in_;
    MaskTokens* tokens_;
    const std::atomic<bool>* cancel_;
    SecretRedactor redactor_;
    bool masking_;
    bool started_ = false;
    Encoding encoding_ = Encoding::kBytes;

    std::string buffer_;  // read, not yet taken: from pos_
    std::size_t pos_ = 0;
    bool eof_ = false;
    std::string out_;  // produced, not yet handed out: from out_pos_
    std::size_t out_pos_ = 0;

    qint64 produced_ = 0;
    bool replaced_ = false;
    bool unsure_ = false;  // a redacted line failed its second reading
    bool line_too_long_ = false;
    std::uint64_t chars_ = 0;
    std::uint64_t nuls_ = 0;
    std::uint64_t controls_ = 0;

    bool expecting_ = false;
    Outcome expected_;
    QString error_;
};
