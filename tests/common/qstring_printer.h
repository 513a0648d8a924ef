#pragma once
// Lets gtest show a QString or QByteArray as its text in failure messages instead of a dump of
// UTF-16 units or bytes.
#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
