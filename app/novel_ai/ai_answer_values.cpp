/*
 * Reads loosely typed model answers into texts, whole numbers and text lists. ai_member finds a
 * member only when the value is an object. ai_text reads scalars through ai_scalar_text and
 * flattens one level of list. The _member functions add trimming, length cuts and clamping on top
 * of that.
 */
#include "app/novel_ai/ai_answer_values.h"

#include "app/common/text.h"

#include <algorithm>

namespace {

const ordered_json* ai_member(const ordered_json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A string or a number: the values that carry a text of their own.
QString ai_scalar_text(const ordered_json& value) {
    if (value.is_string()) return to_q(value.get_ref<const std::string&>());
    // json_is_truthy makes a zero number, 0 or 0.0, give the empty text rather than "0".
    if (value.is_number()) return json_is_truthy(value) ? json_to_text(value) : QString();
    return QString();
}

}  // namespace

QString ai_text(const ordered_json& value) {
    if (!value.is_array()) return ai_scalar_text(value);
    QStringList parts;
    for (const ordered_json& item : value) {
        const QString part = text::trimmed(ai_scalar_text(item));
        if (!part.isEmpty()) parts << part;
    }
    return parts.join(QStringLiteral("、"));
}

QString ai_text_member(const ordered_json& object, const char* key, qsizetype limit) {
    const ordered_json* value = ai_member(object, key);
    return value ? text::left(text::trimmed(ai_text(*value)), limit) : QString();
}

qint64 ai_whole_number(const ordered_json& value, qint64 fallback, qint64 low, qint64 high) {
    std::optional<qint64> number;
    // Booleans are not numbers to is_number in the nlohmann json library, so true and false give
    // the fallback instead of 1 and 0.
    if (value.is_number() || value.is_string()) number = json_whole_number(value);
    // For example, the text "12" with low 0 and high 10 gives 10, and a non-number with fallback
    // -1 and low 0 gives 0.
    return std::clamp(number.value_or(fallback), low, high);
}

qint64 ai_whole_number_member(const ordered_json& object, const char* key, qint64 fallback, qint64 low, qint64 high) {
    const ordered_json* value = ai_member(object, key);
    return value ? ai_whole_number(*value, fallback, low, high) : std::clamp(fallback, low, high);
}

QStringList ai_text_list_member(const ordered_json& object, const char* key, qsizetype max_items, qsizetype limit) {
    QStringList items;
    const ordered_json* value = ai_member(object, key);
    if (!value || !value->is_array()) return items;
    // Only the first max_items items are read, and empty ones are dropped afterwards, so fewer
    // than max_items may come back.
    const qsizetype count = std::min<qsizetype>(max_items, static_cast<qsizetype>(value->size()));
    for (qsizetype i = 0; i < count; ++i) {
        const QString item = text::left(text::trimmed(ai_text((*value)[static_cast<size_t>(i)])), limit);
        if (!item.isEmpty()) items << item;
    }
    return items;
}
