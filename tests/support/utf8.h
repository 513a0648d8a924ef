#pragma once
// Test texts are written as UTF-8 string literals; this reads one as a QString.
#include <QString>
#include <QStringList>

#include <initializer_list>

inline QString utf8(const char* text) { return QString::fromUtf8(text); }

// A list of UTF-8 literals as texts.
inline QStringList utf8_list(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* text : texts) out << utf8(text);
    return out;
}
