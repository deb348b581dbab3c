// The use-case file reader on arbitrary bytes: it must end, never crash,
// and never see elements the document does not hold.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cpp/testings/usecase_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray xml = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const UseCase use_case = UseCaseXml::Parse(xml);
    // Without a DTD (whose entities may carry markup) every element name is
    // written out: no "name" anywhere, no action names; no "counts", the
    // default count.
    if (!xml.contains("DOCTYPE")) {
        if (!xml.contains("name") && !use_case.names.isEmpty()) {
            std::abort();
        }
        if (!xml.contains("counts") && use_case.total_count != 3) {
            std::abort();
        }
    }
    return 0;
}
