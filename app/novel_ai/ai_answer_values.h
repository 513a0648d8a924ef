#pragma once
// How the analyses read the values in a model's JSON answer. Models answer loosely: a number where
// a text was asked for, true for a count, a list of names for one text. Every analysis reads them
// by these rules, so that one answer always means the same thing whichever analysis asked.
#include "app/common/json_text.h"

#include <QString>
#include <QStringList>

// The text of a value where a text is expected: a string as it is; a number in decimal (zero gives
// the empty text); a list as its strings and numbers, each read by this rule and trimmed, the empty
// ones dropped, joined by "、". Null, true, false and objects carry no text meant for the field:
// they give the empty text, as do nested lists and objects inside a list.
QString ai_text(const ordered_json& value);
// The member `key` of `object` read by ai_text, trimmed, cut to `limit` code points. A missing
// member, or an `object` that is not an object, gives the empty text.
QString ai_text_member(const ordered_json& object, const char* key, qsizetype limit);

// A whole number where one is expected: a finite number cut toward zero, or a text holding a
// decimal whole number (white space around it, a sign, no fraction). True and false are no numbers,
// nor are null, other texts, lists and objects: they give `fallback`. The result is then held
// within low..high (the fallback too).
qint64 ai_whole_number(const ordered_json& value, qint64 fallback, qint64 low, qint64 high);
// The member `key` read by ai_whole_number; a missing member gives `fallback` (held alike).
qint64 ai_whole_number_member(const ordered_json& object, const char* key, qint64 fallback, qint64 low, qint64 high);

// The member `key` as a list of texts: only a list counts (anything else gives none); of its first
// `max_items` items, each read by ai_text, trimmed and cut to `limit` code points, the empty ones
// dropped.
QStringList ai_text_list_member(const ordered_json& object, const char* key, qsizetype max_items, qsizetype limit);
