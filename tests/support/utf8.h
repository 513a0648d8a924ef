#pragma once
// Test texts are written as UTF-8 string literals; this reads one as a QString.
#include <QString>

inline QString utf8(const char* text) { return QString::fromUtf8(text); }
