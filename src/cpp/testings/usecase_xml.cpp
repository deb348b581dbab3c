#include "cpp/testings/usecase_xml.h"

#include <QIODevice>
#include <QXmlStreamReader>

namespace {

UseCase Read(QXmlStreamReader& reader)
{
    UseCase use_case;
    // Flat reading: the text is that of the token right after the start
    // tag; a start element there is taken as that token, not looked at.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const QStringRef element = reader.name();
        const bool counts = element == QLatin1String("counts");
        const bool robot_id = element == QLatin1String("robot_id");
        const bool text_notice = element == QLatin1String("text_notice");
        const bool image_notice = element == QLatin1String("image_notice");
        const bool name = element == QLatin1String("name");
        if (!counts && !robot_id && !text_notice && !image_notice && !name) {
            continue;
        }
        reader.readNext();
        const QString text = reader.isCharacters() ? reader.text().toString() : QString();
        if (counts) {
            // Signed in the file, unsigned here: -1 is 4294967295 repetitions.
            use_case.total_count = quint32(text.toInt());
        } else if (robot_id) {
            use_case.robot_key = text;
        } else if (text_notice) {
            use_case.text_notice = text == QLatin1String("true");
        } else if (image_notice) {
            use_case.image_notice = text == QLatin1String("true");
        } else {
            use_case.names.append(text);
        }
    }
    if (reader.hasError()) {
        use_case.error = reader.errorString();
    }
    return use_case;
}

}  // namespace

UseCase UseCaseXml::Parse(QIODevice* device)
{
    QXmlStreamReader reader(device);
    return Read(reader);
}

UseCase UseCaseXml::Parse(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    return Read(reader);
}
