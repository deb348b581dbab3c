// Readable failure messages for Qt texts: gtest finds PrintTo by ADL, and
// prints a QStringList element by element through it.
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
