#pragma once
// How the readers of model answers take values out of the object that parse_ai_json_object found.
// Models put numbers, booleans, lists or objects where a text was asked for; every reader turns
// them into text by the same rule, so that one answer reads alike in every analysis:
// - a string is its own text;
// - a number is its decimal text as JSON writes it (2.5, 7), except zero, which counts as no value;
// - null, true, false, a list or an object gives an empty text: a flag or a structure where prose
//   was asked for carries nothing the author could use, and JSON punctuation must not reach a
//   record.
#include "app/common/json_text.h"

#include <QString>
#include <QStringList>

// The text of one value by the rule above (not trimmed).
QString ai_value_text(const ordered_json& value);
// The same, except that a list or an object gives readable text instead of nothing: the texts of a
// list's items joined by "、", an object's members as "key：text" joined by "；", empty ones left out
// and nested structures read alike. For answers in which a list of names where one text was asked
// for (a faction's members, say) is still what the author wants to see. Building stops once the
// text holds more than `limit` code points (the caller cuts it to that).
QString ai_readable_text(const ordered_json& value, qsizetype limit);
// The member of an answer object; null when it is missing or `object` is not an object.
const ordered_json& ai_member(const ordered_json& object, const char* key);
// ai_value_text trimmed of Unicode white space and cut to `limit` code points.
QString ai_text(const ordered_json& value, qsizetype limit);
// ai_text of a member; a missing member, or `object` not being an object, gives an empty text.
QString ai_text_member(const ordered_json& object, const char* key, qsizetype limit);
// The texts of the first `max_items` items of a list (each ai_text cut to `item_limit`), empty ones
// dropped; a value that is not a list gives none.
QStringList ai_text_list(const ordered_json& value, qsizetype max_items, qsizetype item_limit);

// A whole number where one is expected: a finite number cut toward zero, or a text holding a whole
// number in decimal digits (white space around it and a sign allowed, no fraction). true and false
// are no numbers, as a flag where a count was asked for says nothing of the count; nor are null,
// other texts, lists and objects. Each of those gives `fallback`. The result, the fallback
// included, is held within low..high.
qint64 ai_whole_number(const ordered_json& value, qint64 fallback, qint64 low, qint64 high);
// ai_whole_number of a member; a missing member, or `object` not being an object, gives `fallback`
// (held alike).
qint64 ai_whole_number_member(const ordered_json& object, const char* key, qint64 fallback, qint64 low, qint64 high);
