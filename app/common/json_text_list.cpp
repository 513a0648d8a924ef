/*
 * Converts Qt string lists to JSON string arrays and back; reading returns no texts when the
 * record is no object or the member is missing or no array.
 */
#include "app/common/json_text_list.h"

ordered_json json_text_array(const QStringList& texts) {
    ordered_json list = ordered_json::array();
    for (const QString& entry : texts) list.push_back(to_std(entry));
    return list;
}

QStringList json_text_list_field(const ordered_json& object, const char* key) {
    QStringList texts;
    if (!object.is_object()) return texts;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return texts;
    // A null entry keeps its slot as an empty text, so positions match the array.
    for (const ordered_json& entry : *it) texts.append(entry.is_null() ? QString() : json_to_text(entry));
    return texts;
}
