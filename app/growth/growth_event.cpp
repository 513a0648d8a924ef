/*
 * Builds, checks and converts the growth log's two record kinds. Each constructor checks its
 * required texts, puts "system" in an empty source or entity type and fills an empty id and time.
 * from_dict reads every member through growth_text and hands the result to the same constructor,
 * so records read from the file obey the same rules as new ones. to_dict writes the members in the
 * order of Fields.
 */
#include "app/growth/growth_event.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

namespace {

// The value an empty event source or error entity type becomes.
const QString GROWTH_RECORD_SYSTEM = QStringLiteral("system");

// Blank means empty after trimming; the value itself is stored untrimmed, so " a " passes the
// check and stays " a ".
bool growth_blank(const QString& value) { return text::trimmed(value).isEmpty(); }

// Python's str(data.get(key) or default).
QString growth_text(const ordered_json& data, const char* key, const QString& fallback = QString()) {
    // Whatever json_text_or_empty gives as empty takes the fallback: a missing "source" and
    // "source": "" both read as "system".
    QString value = json_text_or_empty(data, key);
    return value.isEmpty() ? fallback : value;
}

void growth_complete(QString& id, QString& created_at) {
    // Runs after the required check in each constructor, so a record that fails it never takes a
    // new id.
    if (id.isEmpty()) id = new_id();
    if (created_at.isEmpty()) created_at = utc_now_iso();
}

}  // namespace

GrowthEvent::GrowthEvent(Fields fields) : f_(std::move(fields)) {
    if (growth_blank(f_.entity_type) || growth_blank(f_.entity_id) || growth_blank(f_.entity_name) ||
        growth_blank(f_.event_type))
        throw ValueError(QStringLiteral("成長紀錄缺少必要欄位。"));
    // Fields already defaults source to "system", but a caller may pass an empty one; this puts
    // the default back. Only empty counts here: a source of spaces stays as given.
    if (f_.source.isEmpty()) f_.source = GROWTH_RECORD_SYSTEM;
    growth_complete(f_.event_id, f_.created_at);
}

// ordered_json keeps insertion order, so the keys come out in this order; every value, empty ones
// included, is written as text.
ordered_json GrowthEvent::to_dict() const {
    ordered_json data = ordered_json::object();
    data["entity_type"] = to_std(f_.entity_type);
    data["entity_id"] = to_std(f_.entity_id);
    data["entity_name"] = to_std(f_.entity_name);
    data["event_type"] = to_std(f_.event_type);
    data["before"] = to_std(f_.before);
    data["after"] = to_std(f_.after);
    data["chapter_id"] = to_std(f_.chapter_id);
    data["chapter_title"] = to_std(f_.chapter_title);
    data["evidence"] = to_std(f_.evidence);
    data["source"] = to_std(f_.source);
    data["event_id"] = to_std(f_.event_id);
    data["created_at"] = to_std(f_.created_at);
    return data;
}

GrowthEvent GrowthEvent::from_dict(const ordered_json& data, const QString& missing_id) {
    if (!data.is_object()) throw ValueError(QStringLiteral("成長紀錄格式不正確。"));
    // The event_id falls back to missing_id, and when that is empty too the constructor gives a
    // new id. created_at has no fallback, so a stored record without a time takes the current time
    // on each read.
    return GrowthEvent(Fields{
        .entity_type = growth_text(data, "entity_type"),
        .entity_id = growth_text(data, "entity_id"),
        .entity_name = growth_text(data, "entity_name"),
        .event_type = growth_text(data, "event_type"),
        .before = growth_text(data, "before"),
        .after = growth_text(data, "after"),
        .chapter_id = growth_text(data, "chapter_id"),
        .chapter_title = growth_text(data, "chapter_title"),
        .evidence = growth_text(data, "evidence"),
        .source = growth_text(data, "source", GROWTH_RECORD_SYSTEM),
        .event_id = growth_text(data, "event_id", missing_id),
        .created_at = growth_text(data, "created_at"),
    });
}

GrowthError::GrowthError(Fields fields) : f_(std::move(fields)) {
    if (growth_blank(f_.operation) || growth_blank(f_.message))
        throw ValueError(QStringLiteral("錯誤紀錄缺少操作或錯誤訊息。"));
    // As with an event's source, only an empty entity type becomes "system"; one of spaces is
    // kept.
    if (f_.entity_type.isEmpty()) f_.entity_type = GROWTH_RECORD_SYSTEM;
    growth_complete(f_.error_id, f_.created_at);
}

ordered_json GrowthError::to_dict() const {
    ordered_json data = ordered_json::object();
    data["operation"] = to_std(f_.operation);
    data["message"] = to_std(f_.message);
    data["entity_type"] = to_std(f_.entity_type);
    data["entity_id"] = to_std(f_.entity_id);
    data["entity_name"] = to_std(f_.entity_name);
    data["context"] = to_std(f_.context);
    // resolved is the one member written as a JSON boolean rather than text.
    data["resolved"] = f_.resolved;
    data["error_id"] = to_std(f_.error_id);
    data["created_at"] = to_std(f_.created_at);
    return data;
}

GrowthError GrowthError::from_dict(const ordered_json& data, const QString& missing_id) {
    if (!data.is_object()) throw ValueError(QStringLiteral("錯誤紀錄格式不正確。"));
    // A missing "resolved" gives false, a present one its truth under json_is_truthy; so
    // {"operation": "save", "message": "x"} gives entity type "system", resolved false and
    // error_id missing_id, or a new id when that is empty.
    const auto resolved = data.find("resolved");
    return GrowthError(Fields{
        .operation = growth_text(data, "operation"),
        .message = growth_text(data, "message"),
        .entity_type = growth_text(data, "entity_type", GROWTH_RECORD_SYSTEM),
        .entity_id = growth_text(data, "entity_id"),
        .entity_name = growth_text(data, "entity_name"),
        .context = growth_text(data, "context"),
        .resolved = resolved != data.end() && json_is_truthy(*resolved),
        .error_id = growth_text(data, "error_id", missing_id),
        .created_at = growth_text(data, "created_at"),
    });
}
