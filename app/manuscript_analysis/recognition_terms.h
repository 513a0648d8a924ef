// Words and small text tests shared by the recognisers of prose: the entity categories they file
// names under, the three confidence labels, and list lookups over the lexicon's word lists.
#pragma once

#include "app/common/text.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <iterator>
#include <span>

namespace recognition_terms {

inline const QString CHARACTER = QStringLiteral("character");
inline const QString ITEM = QStringLiteral("item");
inline const QString EQUIPMENT = QStringLiteral("equipment");
inline const QString PET = QStringLiteral("pet");
inline const QString MONSTER = QStringLiteral("monster");
inline const QString LOCATION = QStringLiteral("location");

inline const QString HIGH = QStringLiteral("高");
inline const QString MEDIUM = QStringLiteral("中");
inline const QString LOW = QStringLiteral("低");

// Whether `word` is one of `words`.
inline bool is_one_of(QStringView word, std::span<const QStringView> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether any of `words` occurs in `value`.
inline bool contains_any(QStringView value, std::span<const QStringView> words) {
    return std::any_of(words.begin(), words.end(), [&](QStringView word) { return value.contains(word); });
}

// Whether `value` starts, or ends, with any of `words` (a list of texts or of views).
template <typename Words>
bool starts_with_any(QStringView value, const Words& words) {
    return std::any_of(std::begin(words), std::end(words), [&](const auto& word) { return value.startsWith(word); });
}
template <typename Words>
bool ends_with_any(QStringView value, const Words& words) {
    return std::any_of(std::begin(words), std::end(words), [&](const auto& word) { return value.endsWith(word); });
}

// The text with every white-space character removed. White space never lies outside the basic
// plane, so dropping it unit by unit keeps every surrogate pair whole.
inline QString without_white_space(const QString& value) {
    QString out(value.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (const QChar c : value)
        if (!text::is_space(c.unicode())) *to++ = c;
    out.truncate(to - out.constData());
    return out;
}

// Every character of `chars` removed from both ends. The stripped characters all lie in the BMP,
// so a surrogate is never one of them.
inline QString strip_chars(const QString& value, QStringView chars) {
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && chars.contains(value.at(begin))) ++begin;
    while (end > begin && chars.contains(value.at(end - 1))) --end;
    return value.mid(begin, end - begin);
}

}  // namespace recognition_terms
