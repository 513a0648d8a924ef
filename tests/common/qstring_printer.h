#pragma once
// Lets gtest show a QString as its text in failure messages instead of a dump of UTF-16 units.
#include <QString>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
