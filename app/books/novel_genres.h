#pragma once
// The built-in novel genres a book's genre is chosen from (any typed genre is accepted as well).
#include <QStringList>

extern const QStringList NOVEL_GENRES;
