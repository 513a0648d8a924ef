/*
 * Turns values from a parsed model answer into text, lists of text and clamped whole numbers.
 * ai_value_text is the base rule. ai_text trims and cuts it, ai_text_member and ai_text_list apply
 * ai_text to one member or to list items, and ai_readable_text walks lists and objects recursively
 * through readable_text. Member lookups go through ai_member, which returns one shared static null
 * for anything missing, so callers never have to check for absence.
 */
#include "app/novel_ai/ai_json_values.h"

#include "app/common/text.h"

#include <algorithm>

QString ai_value_text(const ordered_json& value) {
    if (value.is_string()) return to_q(value.get_ref<const std::string&>());
    // json_is_truthy leaves zero out, so 0 and 0.0 give an empty text, the same as null.
    if (value.is_number() && json_is_truthy(value)) return json_to_text(value);
    return QString();
}

namespace {

// The readable text of `value`; stops adding members once it is past `max_units` UTF-16 units.
QString readable_text(const ordered_json& value, qsizetype max_units) {
    // Scalars end the recursion. Each nested call gets only the budget still left, so deep nesting
    // cannot build a part far longer than the limit.
    if (!value.is_array() && !value.is_object()) return text::trimmed(ai_value_text(value));
    const QString separator = value.is_array() ? QStringLiteral("、") : QStringLiteral("；");
    QString out;
    // The budget is checked before each member, so the result can pass max_units by up to one part
    // and its separator; ai_readable_text's caller cuts it.
    for (auto it = value.begin(); it != value.end() && out.size() <= max_units; ++it) {
        QString part = readable_text(*it, max_units - out.size());
        if (part.isEmpty()) continue;
        if (value.is_object()) {
            const QString key = text::trimmed(to_q(it.key()));
            if (!key.isEmpty()) part = key + QStringLiteral("：") + part;
        }
        if (!out.isEmpty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

QString ai_readable_text(const ordered_json& value, qsizetype limit) {
    // Two units per code point cover any text of `limit` code points.
    return readable_text(value, 2 * std::max<qsizetype>(limit, 0) + 2);
}

const ordered_json& ai_member(const ordered_json& object, const char* key) {
    // A function-local static gives a null whose reference stays valid after any call returns.
    static const ordered_json absent;
    if (!object.is_object()) return absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

QString ai_text(const ordered_json& value, qsizetype limit) { return text::left(text::trimmed(ai_value_text(value)), limit); }

QString ai_text_member(const ordered_json& object, const char* key, qsizetype limit) {
    return ai_text(ai_member(object, key), limit);
}

QStringList ai_text_list(const ordered_json& value, qsizetype max_items, qsizetype item_limit) {
    QStringList items;
    if (!value.is_array()) return items;
    const qsizetype count = std::min<qsizetype>(max_items, qsizetype(value.size()));
    for (qsizetype i = 0; i < count; ++i) {
        const QString item = ai_text(value[size_t(i)], item_limit);
        if (!item.isEmpty()) items << item;
    }
    return items;
}

qint64 ai_whole_number(const ordered_json& value, qint64 fallback, qint64 low, qint64 high) {
    std::optional<qint64> number;
    if (value.is_number() || value.is_string()) number = json_whole_number(value);
    // std::clamp needs low <= high. The fallback is clamped like a parsed number.
    return std::clamp(number.value_or(fallback), low, high);
}

qint64 ai_whole_number_member(const ordered_json& object, const char* key, qint64 fallback, qint64 low, qint64 high) {
    if (object.is_object()) {
        const auto it = object.find(key);
        if (it != object.end()) return ai_whole_number(*it, fallback, low, high);
    }
    return std::clamp(fallback, low, high);
}
