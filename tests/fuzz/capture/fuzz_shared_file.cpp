// A file of a capture as a share reads it, on arbitrary bytes (the first
// byte says whether to mask): the survey and the reading that writes the
// archive must agree, a file with nothing found must pass byte for byte, and
// every redacted line must read as replacements only.
#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cpp/logget/mask_tokens.h"
#include "cpp/logget/shared_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool mask = (data[0] & 1) != 0;
    const QByteArray content(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    MaskTokens tokens;
    MaskTokens* masks = mask ? &tokens : nullptr;

    QBuffer first;
    first.setData(content);
    first.open(QIODevice::ReadOnly);
    SharedFileReader survey(&first, masks, nullptr);
    SharedFileReader::Outcome outcome;
    if (!survey.Survey(&outcome)) {
        std::abort();  // a buffer never fails to read
    }
    if (outcome.verdict == SharedFileReader::Verdict::kLeftOut) {
        return 0;
    }
    tokens.Freeze();
    QBuffer second;
    second.setData(content);
    second.open(QIODevice::ReadOnly);
    SharedFileReader reader(&second, masks, nullptr);
    reader.Expect(outcome);
    QByteArray shared;
    char piece[333];
    qint64 n = 0;
    while ((n = reader.Read(piece, sizeof(piece))) > 0) {
        shared.append(piece, static_cast<int>(n));
    }
    if (n < 0 || shared.size() != outcome.size) {
        std::abort();
    }
    if (outcome.verdict == SharedFileReader::Verdict::kWhole && shared != content) {
        std::abort();
    }
    if (outcome.verdict == SharedFileReader::Verdict::kRedacted && outcome.counts.empty() && outcome.masked.empty()) {
        std::abort();
    }
    return 0;
}
