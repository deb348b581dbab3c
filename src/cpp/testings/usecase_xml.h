// Reads a use-case file: which actions to run, how many times, and whether
// and where to send notices. The reader looks at every start element
// wherever it stands and ignores nesting and unknown elements.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

// What a use-case file says; the defaults are those of a file that says nothing.
struct UseCase {
    quint32 total_count = 3;
    QString robot_key;
    bool text_notice = false;
    bool image_notice = false;
    // Action names in document order, as written (not trimmed).
    QStringList names;
    // The XML reader's error text; empty when it read to the end. What was
    // read before an error is kept.
    QString error;
};

class UseCaseXml {
public:
    static UseCase Parse(QIODevice* device);
    static UseCase Parse(const QByteArray& xml);
};
