/*
 * Builds, normalises, serialises and searches world entries. Checks run in the constructor:
 * checked_category and checked_name throw ValueError, cleaned_fields and cleaned_tags silently
 * drop blanks and repeats, and missing ids and times are filled in. from_dict reads one JSON
 * object, checks its shapes and passes everything through the constructor, so a loaded entry is
 * normalised like one made in code. write_json emits members in a fixed order to either writer;
 * to_dict uses the tree builder.
 */
#include "app/world/world_entry.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/store_json_writer.h"
#include "app/common/text.h"
#include "app/common/time_util.h"
#include "app/world/world_categories.h"

#include <QHash>
#include <QSet>

namespace {

// Trimming happens before the check, so " item " is accepted and stored as "item".
QString checked_category(const QString& category) {
    const QString clean = text::trimmed(category);
    if (!is_builtin_category(clean) && !is_custom_category_key(clean))
        throw ValueError(QStringLiteral("不支援的設定分類：") + clean);
    return clean;
}

QString checked_name(const QString& name) {
    const QString clean = text::trimmed(name);
    if (clean.isEmpty()) throw ValueError(QStringLiteral("設定名稱不可空白"));
    return clean;
}

// Repeats are merged by exact key: the first occurrence keeps its position and later ones
// overwrite its value, so [(a,1),(b,2),(a,3)] gives [(a,3),(b,2)]. Keys that differ only by
// surrounding spaces stay separate, since only the blank test trims.
WorldFields cleaned_fields(const WorldFields& fields) {
    WorldFields result;
    result.reserve(fields.size());
    QHash<QString, qsizetype> places;
    for (const auto& [key, value] : fields) {
        if (text::trimmed(key).isEmpty()) continue;
        // places maps each key to its index in result, so a repeat is found without rescanning the
        // list.
        const auto place = places.constFind(key);
        if (place != places.cend()) {
            result[*place].second = value;
            continue;
        }
        places.insert(key, result.size());
        result.append({key, value});
    }
    return result;
}

// Unlike fields, the first copy of a tag wins and later copies vanish; tags are trimmed before the
// seen check, so " x" and "x" are one tag.
QStringList cleaned_tags(const QStringList& tags) {
    QStringList result;
    QSet<QString> seen;
    for (const QString& tag : tags) {
        const QString clean = text::trimmed(tag);
        if (clean.isEmpty() || seen.contains(clean)) continue;
        seen.insert(clean);
        result.append(clean);
    }
    return result;
}

// A stored value as text: strings as they are, null as empty, anything else as Python prints it.
QString value_text(const ordered_json& value) {
    return value.is_null() ? QString() : json_to_text(value);
}

QString text_or(const ordered_json& data, const char* key, const QString& fallback) {
    const QString value = json_text_field(data, key);
    // An empty string and a missing member both yield the fallback.
    return value.isEmpty() ? fallback : value;
}

}  // namespace

WorldEntry::WorldEntry(QString category_, QString name_, WorldFields fields_, QStringList tags_, QString entry_id_,
                       QString created_at_, QString updated_at_)
    : category(checked_category(category_)),
      name(checked_name(name_)),
      fields(cleaned_fields(fields_)),
      tags(cleaned_tags(tags_)),
      entry_id(entry_id_.isEmpty() ? new_id() : std::move(entry_id_)),
      created_at(std::move(created_at_)),
      updated_at(std::move(updated_at_)) {
    // When both times are empty they get the same now, so a fresh entry has created_at equal to
    // updated_at.
    if (created_at.isEmpty() || updated_at.isEmpty()) {
        const QString now = utc_now_iso();
        if (created_at.isEmpty()) created_at = now;
        if (updated_at.isEmpty()) updated_at = now;
    }
}

void WorldEntry::touch() { updated_at = utc_now_iso(); }

QString WorldEntry::field(const QString& key) const {
    for (const auto& [field_key, value] : fields)
        if (field_key == key) return value;
    return {};
}

void WorldEntry::set_field(const QString& key, const QString& value) {
    for (auto& pair : fields) {
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    }
    fields.append({key, value});
}

// Fields are written in their list order, and from_dict reads them back in the object's order, so
// a round trip keeps the field order.
template <typename Out>
void WorldEntry::write_json(Out& out) const {
    out.begin_object();
    out.key("entry_id");
    out.value(entry_id);
    out.key("category");
    out.value(category);
    out.key("name");
    out.value(name);
    out.key("fields");
    out.begin_object();
    for (const auto& [key, value] : fields) {
        out.key(key);
        out.value(value);
    }
    out.end_object();
    out.key("tags");
    out.value(tags);
    out.key("created_at");
    out.value(created_at);
    out.key("updated_at");
    out.value(updated_at);
    out.end_object();
}

// Explicit instantiations for the two writers; the template body lives only in this file, so
// another Out type would not link.
template void WorldEntry::write_json(StoreJsonWriter&) const;
template void WorldEntry::write_json(JsonTreeBuilder&) const;

ordered_json WorldEntry::to_dict() const {
    JsonTreeBuilder out;
    write_json(out);
    return out.take();
}

WorldEntry WorldEntry::from_dict(const ordered_json& data, const QString& missing_id) {
    if (!data.is_object()) throw ValueError(QStringLiteral("設定資料格式不正確"));
    // The record's own checks run in its order: category and name before the shapes of the rest.
    const QString category = checked_category(json_text_field(data, "category"));
    const QString name = checked_name(json_text_field(data, "name"));

    WorldFields fields;
    const auto field_map = data.find("fields");
    if (field_map != data.end()) {
        if (!field_map->is_object()) throw ValueError(QStringLiteral("設定欄位格式不正確"));
        // Each value goes through value_text, so a number or bool in the file becomes text and
        // null becomes empty; blank keys are left for the constructor to drop.
        fields.reserve(static_cast<qsizetype>(field_map->size()));
        for (auto it = field_map->begin(); it != field_map->end(); ++it)
            fields.append({to_q(it.key()), value_text(it.value())});
    }
    QStringList tags;
    const auto tag_list = data.find("tags");
    if (tag_list != data.end()) {
        if (!tag_list->is_array()) throw ValueError(QStringLiteral("標籤格式不正確"));
        // Tags that are not strings become text as well; a null tag becomes empty and is then
        // dropped by cleaned_tags.
        for (const ordered_json& tag : *tag_list) tags.append(value_text(tag));
    }
    // A missing or empty id falls back to missing_id, and when that is empty too the constructor
    // makes a new id; missing times become the current time.
    return WorldEntry(category, name, std::move(fields), std::move(tags), text_or(data, "entry_id", missing_id),
                      json_text_field(data, "created_at"), json_text_field(data, "updated_at"));
}

// An empty or all-space keyword matches everything. The name is searched first, then tags, then
// field values, stopping at the first hit; keys and category are never searched, and every string
// is folded again on each call.
bool WorldEntry::matches(const QString& keyword) const {
    const QString needle = text::case_fold(text::trimmed(keyword));
    if (needle.isEmpty()) return true;
    if (text::case_fold(name).contains(needle)) return true;
    for (const QString& tag : tags)
        if (text::case_fold(tag).contains(needle)) return true;
    for (const auto& pair : fields)
        if (text::case_fold(pair.second).contains(needle)) return true;
    return false;
}
