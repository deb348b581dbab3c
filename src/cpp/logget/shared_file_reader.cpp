/*
 * Streams one capture file a line at a time through SecretRedactor, either to judge it (Survey) or
 * to hand out its shared bytes (Read). Fill keeps a byte buffer topped up from the device, and
 * Start picks the encoding once from the first kProbe bytes. NextLine cuts one line at an LF,
 * passes it through ShareBytes or ShareUtf16 into out_, and adds its size to produced_. Both paths
 * update the same counters (characters, NULs, control characters, replaced_, unsure_), which
 * Survey turns into a verdict and Read checks against the survey given to Expect. Survey and Read
 * each drain the reader, so Read needs a second reader over the same file.
 */
#include "cpp/logget/shared_file_reader.h"

#include <QString>

#include <algorithm>
#include <cstring>

#include "cpp/logget/mask_tokens.h"

namespace {

// Size of each device read, and the extra amount NextLine asks for each time a line has not yet
// ended.
constexpr qint64 kChunk = 64 * 1024;

// Control characters that text does not hold (tab, line ends, form feed and
// escape do occur in logs).
bool Control(std::uint32_t c)
{
    return (c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F) || c == 0x7F;
}

// Copy of s with every NUL byte dropped, so a key spelled with NULs between its letters reads as
// plain text for the second check.
std::string WithoutNuls(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c != '\0') {
            out += c;
        }
    }
    return out;
}

}  // namespace

// masking_ records whether tokens were given; Survey later uses it to leave out any binary file.
SharedFileReader::SharedFileReader(QIODevice* in, MaskTokens* tokens, const std::atomic<bool>* cancel)
    : in_(in), tokens_(tokens), cancel_(cancel), redactor_(tokens), masking_(tokens != nullptr)
{}

// Polled before each device read and each line. It sets error_ so that Survey and Read report the
// cancel as an error, not as the end of the file.
bool SharedFileReader::Cancelled()
{
    if (cancel_ != nullptr && cancel_->load()) {
        error_ = QStringLiteral("cancelled");
        return true;
    }
    return false;
}

// Grows buffer_ until at least wanted bytes lie past pos_ or the device reports its end. Taken
// bytes are dropped first once they are at least half the buffer: with 100 bytes held and pos_ at
// 60, the first 60 go and pos_ becomes 0. So the buffer is not shifted on every line, yet it does
// not grow without bound. Only a read that returns 0 marks the end; a short read just loops again.
bool SharedFileReader::Fill(qint64 wanted)
{
    if (pos_ > 0 && pos_ * 2 >= buffer_.size()) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    while (!eof_ && static_cast<qint64>(buffer_.size() - pos_) < wanted) {
        if (Cancelled()) {
            return false;
        }
        const std::size_t old = buffer_.size();
        buffer_.resize(old + kChunk);
        const qint64 n = in_->read(&buffer_[old], kChunk);
        // On a read error the unused space is cut back, so buffer_ holds only bytes that were
        // really read.
        if (n < 0) {
            buffer_.resize(old);
            error_ = QStringLiteral("cannot read: %1").arg(in_->errorString());
            return false;
        }
        buffer_.resize(old + static_cast<std::size_t>(n));
        eof_ = n == 0;
    }
    return true;
}

// Called once, on the first NextLine. A byte order mark, when present, stays in the buffer and
// goes out with the first line, so the shared file keeps it.
bool SharedFileReader::Start()
{
    started_ = true;
    if (!Fill(kProbe)) {
        return false;
    }
    const std::string_view head(buffer_.data() + pos_, std::min<std::size_t>(buffer_.size() - pos_, kProbe));
    const auto b = [&head](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    // The UTF-32 little-endian mark begins with the UTF-16 little-endian one, so it must be tried
    // first; otherwise FF FE 00 00 would be taken as UTF-16.
    if (head.size() >= 4
        && ((b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0)
            || (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF))) {
        encoding_ = Encoding::kUtf32;
        return true;
    }
    if (head.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) {
        encoding_ = Encoding::kUtf16Le;
        return true;
    }
    if (head.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) {
        encoding_ = Encoding::kUtf16Be;
        return true;
    }
    // No byte order mark: ASCII in UTF-16 has a zero byte in every other place.
    const std::size_t pairs = head.size() / 2;
    // At least 8 bytes are needed. For "abcd" in UTF-16LE (61 00 62 00 63 00 64 00), pairs is 4,
    // zero_odd is 4 and zero_even is 0, so 8 >= 4 and 0 <= 4 pick little-endian. A file of only
    // NULs has both counts equal to pairs and fails both tests, so it stays bytes.
    if (pairs >= 4) {
        std::size_t zero_even = 0;
        std::size_t zero_odd = 0;
        for (std::size_t i = 0; i < pairs; ++i) {
            zero_even += b(2 * i) == 0;
            zero_odd += b(2 * i + 1) == 0;
        }
        if (zero_odd * 2 >= pairs && zero_even * 10 <= pairs) {
            encoding_ = Encoding::kUtf16Le;
        } else if (zero_even * 2 >= pairs && zero_odd * 10 <= pairs) {
            encoding_ = Encoding::kUtf16Be;
        }
    }
    return true;
}

// Called once per byte (bytes) or per 16-bit unit (UTF-16). chars_ includes the NULs, so chars_ -
// nuls_ in Survey cannot go below zero.
void SharedFileReader::Count(std::uint32_t c)
{
    ++chars_;
    nuls_ += c == 0;
    controls_ += Control(c);
}

// A redacted line read again: with and without its NUL bytes it must show
// only replacements.
void SharedFileReader::Check(std::string_view redacted, bool replaced)
{
    // A NUL anywhere in the line forces the NUL-free reading, even when nothing was replaced.
    const bool has_nul = std::memchr(redacted.data(), '\0', redacted.size()) != nullptr;
    if (!replaced && !has_nul) {
        return;  // the line itself was read and held nothing
    }
    // Either failed reading marks the whole file unsure_; the line itself is still produced as it
    // is.
    if ((replaced && !redactor_.OnlyReplacements(redacted))
        || (has_nul && !redactor_.OnlyReplacements(WithoutNuls(redacted)))) {
        unsure_ = true;
    }
}

// Counts every byte, then copies the line to out_ with each match swapped for the redactor's
// replacement. Matches are used in the order Find returns them, each starting at or after the end
// of the one before. Only the part of out_ written for this line, from start, is read again by
// Check.
void SharedFileReader::ShareBytes(std::string_view line)
{
    for (const char c : line) {
        Count(static_cast<unsigned char>(c));
    }
    const std::vector<SecretRedactor::Match> matches = redactor_.Find(line);
    if (matches.empty()) {
        out_.append(line);
        Check(line, false);
        return;
    }
    // Stays set for the file once any line has a match; Survey and Read decide kRedacted by it.
    replaced_ = true;
    const std::size_t start = out_.size();
    std::size_t copied = 0;
    for (const SecretRedactor::Match& m : matches) {
        out_.append(line.substr(copied, m.begin - copied));
        out_ += redactor_.Replace(m, line.substr(m.begin, m.end - m.begin));
        copied = m.end;
    }
    out_.append(line.substr(copied));
    Check(std::string_view(out_).substr(start), true);
}

// UTF-16 is read through its ASCII: every unit above 0x7F stands as 0x80
// (no key, quote or blank), so values are found by position, and the units
// are written back unchanged but for the replaced values.
void SharedFileReader::ShareUtf16(std::string_view line)
{
    // Each pair of bytes is one unit, low byte first when little-endian. Unit i stands at index i
    // in both text and ascii, so a match's begin and end index units directly.
    const bool le = encoding_ == Encoding::kUtf16Le;
    const std::size_t units = line.size() / 2;
    std::u16string text(units, u'\0');
    std::string ascii(units, '\0');
    for (std::size_t i = 0; i < units; ++i) {
        const auto lo = static_cast<unsigned char>(line[2 * i + (le ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(line[2 * i + (le ? 1 : 0)]);
        text[i] = static_cast<char16_t>(lo | (hi << 8));
        ascii[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '\x80';
        Count(text[i]);
    }
    // Writes one unit back in the file's byte order. Each replacement byte also goes through here,
    // becoming a unit with that byte as its value.
    const auto put = [this, le](char16_t u) {
        out_ += static_cast<char>(le ? (u & 0xFF) : (u >> 8));
        out_ += static_cast<char>(le ? (u >> 8) : (u & 0xFF));
    };
    const std::vector<SecretRedactor::Match> matches = redactor_.Find(ascii);
    std::string redacted_ascii;
    std::size_t copied = 0;
    for (const SecretRedactor::Match& m : matches) {
        for (std::size_t i = copied; i < m.begin; ++i) {
            put(text[i]);
        }
        redacted_ascii.append(ascii, copied, m.begin - copied);
        // The matched units reach Replace as UTF-8, so the redactor sees the value's real
        // characters rather than the 0x80 placeholders.
        const QByteArray value = QString::fromUtf16(text.data() + m.begin, static_cast<int>(m.end - m.begin)).toUtf8();
        const std::string replacement = redactor_.Replace(m, std::string_view(value.constData(), value.size()));
        for (const char c : replacement) {
            put(static_cast<unsigned char>(c));
        }
        // redacted_ascii mirrors, in ASCII, what was written, so Check reads the line as shared.
        redacted_ascii += replacement;
        copied = m.end;
    }
    for (std::size_t i = copied; i < units; ++i) {
        put(text[i]);
    }
    redacted_ascii.append(ascii, copied, std::string::npos);
    // An odd last byte stays as it was.
    if (line.size() % 2 != 0) {
        out_ += line.back();
    }
    replaced_ = replaced_ || !matches.empty();
    Check(redacted_ascii, !matches.empty());
}

// Cuts the next line, its LF included, and appends it to out_ as shared. Positions move by whole
// units, so in UTF-16 a 0x0A byte that is part of another character is never taken for a line end.
bool SharedFileReader::NextLine()
{
    if (!started_ && !Start()) {
        return false;
    }
    if (Cancelled()) {
        return false;
    }
    if (encoding_ == Encoding::kUtf32) {
        // Not scanned: the survey leaves it out, so it is never read for the archive.
        eof_ = true;
        pos_ = buffer_.size();
        return false;
    }
    const bool wide = encoding_ != Encoding::kBytes;
    const std::size_t step = wide ? 2 : 1;
    std::size_t scan = pos_;
    while (true) {
        std::size_t end = std::string::npos;
        // The search starts from scan, not pos_, so bytes searched before a refill are not
        // searched again.
        for (std::size_t i = scan; i + step <= buffer_.size(); i += step) {
            const bool lf = !wide ? buffer_[i] == '\n'
                                  : (encoding_ == Encoding::kUtf16Le ? buffer_[i] == '\n' && buffer_[i + 1] == '\0'
                                                                     : buffer_[i] == '\0' && buffer_[i + 1] == '\n');
            if (lf) {
                end = i + step;
                break;
            }
        }
        // No LF yet and more may come: fail if the partial line already exceeds kMaxLine,
        // otherwise read more and search on.
        if (end == std::string::npos && !eof_) {
            const std::size_t have = buffer_.size() - pos_;
            if (static_cast<qint64>(have) > kMaxLine) {
                line_too_long_ = true;
                error_ = QStringLiteral("a line longer than %1 bytes").arg(kMaxLine);
                return false;
            }
            // Resume at the last whole unit searched. With have at 7 in UTF-16, the loop stopped
            // before the byte at pos_ + 6, so scan restarts there and that byte is searched
            // together with its partner.
            scan = pos_ + have - have % step;
            const std::size_t taken = pos_;
            // Asks for one chunk more than is already held past pos_, so the loop always reads.
            if (!Fill(static_cast<qint64>(have) + kChunk)) {
                return false;
            }
            // Fill may have moved what is left to the front.
            scan -= taken - pos_;
            continue;
        }
        // At the end of the file, whatever is left is the last line, without an LF.
        if (end == std::string::npos) {
            end = buffer_.size();
        }
        if (end == pos_) {
            return false;  // the end of the file
        }
        if (static_cast<qint64>(end - pos_) > kMaxLine) {
            line_too_long_ = true;
            error_ = QStringLiteral("a line longer than %1 bytes").arg(kMaxLine);
            return false;
        }
        const std::string_view line(buffer_.data() + pos_, end - pos_);
        const std::size_t before = out_.size();
        if (wide) {
            ShareUtf16(line);
        } else {
            ShareBytes(line);
        }
        // produced_ grows by the line's bytes as shared, not as read, so it ends as the shared
        // file's size.
        produced_ += static_cast<qint64>(out_.size() - before);
        pos_ = end;
        return true;
    }
}

// Runs every line through the same redaction as Read but throws the output away, keeping only the
// counters.
bool SharedFileReader::Survey(Outcome* outcome)
{
    while (NextLine()) {
        out_.clear();
    }
    *outcome = Outcome();
    // A too-long line ends the scan early but still yields an outcome, one that leaves the file
    // out; any other error yields none.
    if (!error_.isEmpty() && !line_too_long_) {
        return false;
    }
    outcome->size = produced_;
    outcome->counts = redactor_.Counts();
    outcome->masked = redactor_.Masked();
    // NUL bytes alone say nothing: logs cut by a power loss, or preallocated,
    // hold runs of them.
    const bool binary = controls_ * 100 > chars_ - nuls_;
    // Reasons are tried in this order and only the first is kept. A UTF-32 file also ends with
    // size 0, since its lines are never read.
    if (encoding_ == Encoding::kUtf32) {
        outcome->why = QStringLiteral("UTF-32 text, which is not scanned");
    } else if (line_too_long_) {
        outcome->why = QStringLiteral("it has a line longer than %1 MiB").arg(kMaxLine >> 20);
    } else if (unsure_) {
        outcome->why = QStringLiteral(
            "a setting in it is hidden by NUL bytes or cut in a way that cannot be "
            "removed with confidence");
    } else if (binary && masking_) {
        outcome->why = QStringLiteral("binary data, whose names and addresses cannot be masked");
    } else if (binary && replaced_) {
        outcome->why = QStringLiteral("binary data with a secret setting in it");
    }
    // A left-out file reports no counts, because none of it is shared.
    if (!outcome->why.isEmpty()) {
        outcome->verdict = Verdict::kLeftOut;
        outcome->counts.clear();
        outcome->masked.clear();
    } else {
        outcome->verdict = replaced_ ? Verdict::kRedacted : Verdict::kWhole;
    }
    return true;
}

// Call this on a fresh reader before its first Read; without it, Read makes no comparison.
void SharedFileReader::Expect(const Outcome& survey)
{
    expecting_ = true;
    expected_ = survey;
}

qint64 SharedFileReader::Read(char* data, qint64 max)
{
    // A new line is made only when out_ is used up, so memory holds at most one line's output.
    while (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
        if (!NextLine()) {
            if (!error_.isEmpty()) {
                return -1;
            }
            // At the end the totals must match the survey exactly: the same size, no failed second
            // reading, and a match found exactly when the survey said kRedacted.
            if (expecting_
                && (produced_ != expected_.size || unsure_ || replaced_ != (expected_.verdict == Verdict::kRedacted))) {
                error_ = QStringLiteral("it changed while being shared");
                return -1;
            }
            return 0;
        }
        // Checked after each line, so a file that has grown or changed stops as soon as it passes
        // the surveyed size, not only at its end.
        if (expecting_ && (produced_ > expected_.size || unsure_ || (tokens_ != nullptr && tokens_->Missed()))) {
            error_ = QStringLiteral("it changed while being shared");
            return -1;
        }
    }
    const qint64 n = std::min<qint64>(max, static_cast<qint64>(out_.size() - out_pos_));
    std::memcpy(data, out_.data() + out_pos_, static_cast<std::size_t>(n));
    out_pos_ += static_cast<std::size_t>(n);
    return n;
}
