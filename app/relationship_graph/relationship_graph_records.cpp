/*
 * Builds and checks the two graph records, and converts them to and from JSON objects and text.
 * from_dict reads each key with a default and hands the values to the constructor. The constructor
 * trims, checks, and fills a missing id and times, so a record read from the file and one made in
 * code pass the same checks. to_dict writes the stored values back, and to_context renders a
 * record as labelled lines.
 */
#include "app/relationship_graph/relationship_graph_records.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <algorithm>
#include <cmath>

// These are the only directions the relation constructor accepts; arrow maps any other value to
// the mutual arrow.
const QStringList CharacterRelation::DIRECTIONS = {CharacterRelation::BOTH, CharacterRelation::FORWARD,
                                                   CharacterRelation::REVERSE};

namespace {

// Falls back only on an empty text. A blank one such as "  " passes through and is trimmed by the
// constructor later, which is why the relation constructor applies the default direction again
// after trimming.
QString or_default(const QString& value, const QString& fallback) { return value.isEmpty() ? fallback : value; }

// A position that is no number reads as NaN; the constructor refuses it after the checks of the texts.
double position(const ordered_json& data, const char* key, double fallback) {
    return json_float_member(data, key, fallback).value_or(std::nan(""));
}

// Clamps into [0, high]: with the canvas width 1600, x = 1700 becomes 1600 and x = -5 becomes 0;
// an infinity is clamped to the nearer bound the same way.
double clamped_position(double value, double high) {
    if (std::isnan(value)) throw ValueError(QStringLiteral("人物節點位置必須是數字。"));
    return std::clamp(value, 0.0, high) + 0.0;  // + 0.0: never a negative zero
}

// Fills only what is empty, so a record read from the file keeps its stored id and times; each
// timestamp comes from its own call to utc_now_iso.
void fill_missing_id_and_times(QString& id, QString& created_at, QString& updated_at) {
    if (id.isEmpty()) id = new_id();
    if (created_at.isEmpty()) created_at = utc_now_iso();
    if (updated_at.isEmpty()) updated_at = utc_now_iso();
}

}  // namespace

CharacterNode::CharacterNode(Init init) : CharacterNodeFields(std::move(init)) {
    name = text::trimmed(name);
    subtitle = text::trimmed(subtitle);
    notes = text::trimmed(notes);
    // The colour is upper-cased before it is checked and stored, so "#4f81bd" is kept as "#4F81BD"
    // and then equals the default colour.
    color = text::trimmed(color).toUpper();
    character_id = text::trimmed(character_id);

    const qsizetype name_length = text::length(name);
    if (name_length < 1 || name_length > MAX_NAME_LENGTH)
        throw ValueError(QStringLiteral("人物節點名稱必須為 1 至 200 個字。"));
    if (text::length(subtitle) > MAX_SUBTITLE_LENGTH || text::length(notes) > MAX_NOTES_LENGTH)
        throw ValueError(QStringLiteral("人物節點說明超過安全長度限制。"));
    if (!text::is_hex_color(color)) throw ValueError(QStringLiteral("人物節點顏色格式不正確。"));
    // The position is checked after the texts, so a record with both a bad name and a NaN position
    // reports the name.
    x = clamped_position(x, GRAPH_WIDTH);
    y = clamped_position(y, GRAPH_HEIGHT);

    // Ids and times are filled only once every check has passed, so a refused record never calls
    // new_id or reads the clock.
    fill_missing_id_and_times(node_id, created_at, updated_at);
}

// Moves only updated_at; created_at and every other field stay as they are, and nothing is checked
// again.
void CharacterNode::touch() { updated_at = utc_now_iso(); }

ordered_json CharacterNode::to_dict() const {
    ordered_json data = ordered_json::object();
    data["node_id"] = to_std(node_id);
    data["character_id"] = to_std(character_id);
    data["name"] = to_std(name);
    data["subtitle"] = to_std(subtitle);
    data["x"] = text::round_to(x, 2);
    data["y"] = text::round_to(y, 2);
    data["color"] = to_std(color);
    data["notes"] = to_std(notes);
    data["created_at"] = to_std(created_at);
    data["updated_at"] = to_std(updated_at);
    return data;
}

CharacterNode CharacterNode::from_dict(const ordered_json& data, const QString& id_when_missing) {
    if (!data.is_object()) throw ValueError(QStringLiteral("人物節點資料格式不正確。"));
    Init init;
    init.name = json_text_or_empty(data, "name");
    init.x = position(data, "x", GRAPH_WIDTH / 2.0);
    init.y = position(data, "y", GRAPH_HEIGHT / 2.0);
    init.subtitle = json_text_or_empty(data, "subtitle");
    // The default colour replaces only an absent, false or empty value; a stored colour that fails
    // the hex check makes the constructor throw instead of falling back.
    init.color = or_default(json_text_or_empty(data, "color"), DEFAULT_COLOR);
    init.notes = json_text_or_empty(data, "notes");
    init.character_id = json_text_or_empty(data, "character_id");
    // A node with no stored id takes `id_when_missing`; if that is empty too, node_id stays empty
    // here and the constructor draws a new id.
    init.node_id = or_default(json_text_or_empty(data, "node_id"), id_when_missing);
    init.created_at = json_text_or_empty(data, "created_at");
    init.updated_at = json_text_or_empty(data, "updated_at");
    return CharacterNode(std::move(init));
}

// Positions are rounded half to even, so x = 800.5 shows as 800 and x = 801.5 as 802; an empty
// subtitle or empty notes show a placeholder instead of nothing.
QString CharacterNode::to_context() const {
    return QStringList{
        QStringLiteral("人物節點：") + name,
        QStringLiteral("定位：") + or_default(subtitle, QStringLiteral("未設定")),
        QStringLiteral("圖上位置：(") + text::round_half_even(x, 0) + QStringLiteral(", ") + text::round_half_even(y, 0) +
            QStringLiteral(")"),
        QStringLiteral("備註：") + or_default(notes, QStringLiteral("無")),
    }.join(QLatin1Char('\n'));
}

CharacterRelation::CharacterRelation(Init init) : CharacterRelationFields(std::move(init)) {
    source_node_id = text::trimmed(source_node_id);
    target_node_id = text::trimmed(target_node_id);
    relation_type = text::trimmed(relation_type);
    // The default is applied again after trimming, because from_dict's default only covers an
    // empty text, not a blank one.
    direction = or_default(text::trimmed(direction), BOTH);
    color = text::trimmed(color).toUpper();
    description = text::trimmed(description);

    if (source_node_id.isEmpty() || target_node_id.isEmpty())
        throw ValueError(QStringLiteral("人物關係必須選擇兩個人物。"));
    // Both ends are compared after trimming, so " a" and "a" count as the same node and are
    // refused.
    if (source_node_id == target_node_id) throw ValueError(QStringLiteral("人物不能與自己建立關係線。"));
    const qsizetype type_length = text::length(relation_type);
    if (type_length < 1 || type_length > MAX_RELATION_TYPE_LENGTH)
        throw ValueError(QStringLiteral("關係名稱必須為 1 至 100 個字。"));
    if (!DIRECTIONS.contains(direction)) throw ValueError(QStringLiteral("人物關係方向不正確。"));
    if (!text::is_hex_color(color)) throw ValueError(QStringLiteral("人物關係顏色格式不正確。"));
    if (text::length(description) > MAX_DESCRIPTION_LENGTH)
        throw ValueError(QStringLiteral("人物關係說明超過安全長度限制。"));

    fill_missing_id_and_times(relation_id, created_at, updated_at);
}

void CharacterRelation::touch() { updated_at = utc_now_iso(); }

ordered_json CharacterRelation::to_dict() const {
    ordered_json data = ordered_json::object();
    data["relation_id"] = to_std(relation_id);
    data["source_node_id"] = to_std(source_node_id);
    data["target_node_id"] = to_std(target_node_id);
    data["relation_type"] = to_std(relation_type);
    data["direction"] = to_std(direction);
    data["color"] = to_std(color);
    data["description"] = to_std(description);
    data["created_at"] = to_std(created_at);
    data["updated_at"] = to_std(updated_at);
    return data;
}

CharacterRelation CharacterRelation::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("人物關係資料格式不正確。"));
    Init init;
    init.source_node_id = json_text_or_empty(data, "source_node_id");
    init.target_node_id = json_text_or_empty(data, "target_node_id");
    init.relation_type = json_text_or_empty(data, "relation_type");
    init.direction = or_default(json_text_or_empty(data, "direction"), BOTH);
    init.color = or_default(json_text_or_empty(data, "color"), DEFAULT_COLOR);
    init.description = json_text_or_empty(data, "description");
    // Relations get no fallback id, so a relation stored without relation_id receives a fresh
    // random id at each read, unlike a node.
    init.relation_id = json_text_or_empty(data, "relation_id");
    init.created_at = json_text_or_empty(data, "created_at");
    init.updated_at = json_text_or_empty(data, "updated_at");
    return CharacterRelation(std::move(init));
}

QString CharacterRelation::to_context(const QHash<QString, QString>& node_names) const {
    // An end missing from `node_names` is shown with the unknown-person name rather than its raw
    // id.
    const QString source = node_names.value(source_node_id, UNKNOWN_PERSON);
    const QString target = node_names.value(target_node_id, UNKNOWN_PERSON);
    return QStringList{
        QStringLiteral("關係：") + source + QLatin1Char(' ') + arrow(direction) + QLatin1Char(' ') + target,
        QStringLiteral("類型：") + relation_type,
        QStringLiteral("說明：") + or_default(description, QStringLiteral("無")),
    }.join(QLatin1Char('\n'));
}

QString CharacterRelation::arrow(const QString& direction) {
    if (direction == FORWARD) return QStringLiteral("→");
    if (direction == REVERSE) return QStringLiteral("←");
    // Any value other than forward or reverse, including one assigned after construction, gets the
    // mutual arrow.
    return QStringLiteral("↔");
}
