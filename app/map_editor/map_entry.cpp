/*
 * Reads, checks, stores and describes the entries of the book's map. The constructor trims the
 * texts, checks kind, name, colour and text lengths, then clamps the four numbers and fills in an
 * empty id or time. from_dict reads a JSON object into an Init with defaults and passes it to that
 * constructor, so entries from a file and entries made in code meet the same rules. to_dict writes
 * the fields back, and to_context renders six labelled lines for prose.
 */
#include "app/map_editor/map_entry.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <algorithm>
#include <cmath>

// Used only for the membership check in the constructor, so its order does not matter; KIND_LABELS
// holds the display order.
const QStringList MapEntry::MAP_KINDS = {MapEntry::CITY, MapEntry::REGION, MapEntry::FACTION};

const QList<QPair<QString, QString>> MapEntry::KIND_LABELS = {
    {MapEntry::REGION, QStringLiteral("地區")},
    {MapEntry::FACTION, QStringLiteral("勢力")},
    {MapEntry::CITY, QStringLiteral("城市")},
};

const QHash<QString, MapKindDefaults> MapEntry::DEFAULTS = {
    {MapEntry::REGION, {280, 190, QStringLiteral("#70AD47")}},
    {MapEntry::FACTION, {340, 230, QStringLiteral("#ED7D31")}},
    {MapEntry::CITY, {26, 26, QStringLiteral("#C00000")}},
};

namespace {

const QString NOT_A_NUMBER = QStringLiteral("地圖位置與大小必須是數字。");

double clamped(double value, double low, double high) {
    // Tested before clamping because every comparison with NaN is false, so std::clamp would
    // return the NaN unchanged.
    if (std::isnan(value)) throw ValueError(NOT_A_NUMBER);
    // Clamping -0.0 against a low of 0 returns -0.0, since neither value compares less; adding
    // +0.0 turns it into +0.0.
    return std::clamp(value, low, high) + 0.0;  // + 0.0: never a negative zero
}

// A value that is no number reads as NaN, refused by the constructor after the checks of the texts.
double number(const ordered_json& data, const char* key, double fallback) {
    return json_float_member(data, key, fallback).value_or(std::nan(""));
}

QString or_default(const QString& value, const QString& fallback) { return value.isEmpty() ? fallback : value; }

// Halves go to the even whole number: 12.5 gives "12" and 13.5 gives "14".
QString whole(double value) { return text::round_half_even(value, 0); }

}  // namespace

MapEntry::MapEntry(Init init) : MapEntryFields(std::move(init)) {
    kind = text::trimmed(kind);
    name = text::trimmed(name);
    affiliation = text::trimmed(affiliation);
    description = text::trimmed(description);
    // Upper-casing makes "#4f81bd" and "#4F81BD" store and compare as the same colour.
    color = text::trimmed(color).toUpper();

    if (!MAP_KINDS.contains(kind)) throw ValueError(QStringLiteral("不支援的地圖項目類型。"));
    const qsizetype name_length = text::length(name);
    // The error message spells out 200 itself, so changing MAX_NAME_LENGTH also needs the message
    // changed.
    if (name_length < 1 || name_length > MAX_NAME_LENGTH)
        throw ValueError(QStringLiteral("地圖名稱必須為 1 至 200 個字。"));
    if (!text::is_hex_color(color)) throw ValueError(QStringLiteral("地圖顏色格式不正確。"));
    if (text::length(affiliation) > MAX_AFFILIATION_LENGTH || text::length(description) > MAX_DESCRIPTION_LENGTH)
        throw ValueError(QStringLiteral("地圖說明超過安全長度限制。"));

    // Clamping runs after the text checks, so a bad kind is reported before a NaN. An x of 2000
    // becomes 1600 and a width of 5 becomes 12.
    x = clamped(x, 0, MAP_WIDTH);
    y = clamped(y, 0, MAP_HEIGHT);
    width = clamped(width, MIN_SIZE, MAX_SIZE);
    height = clamped(height, MIN_SIZE, MAX_SIZE);

    // Only empty values are filled, so an id or times read by from_dict are kept.
    if (entry_id.isEmpty()) entry_id = new_id();
    if (created_at.isEmpty()) created_at = utc_now_iso();
    if (updated_at.isEmpty()) updated_at = utc_now_iso();
}

void MapEntry::touch() { updated_at = utc_now_iso(); }

ordered_json MapEntry::to_dict() const {
    ordered_json data = ordered_json::object();
    data["entry_id"] = to_std(entry_id);
    data["kind"] = to_std(kind);
    data["name"] = to_std(name);
    data["x"] = text::round_to(x, 2);
    data["y"] = text::round_to(y, 2);
    data["width"] = text::round_to(width, 2);
    data["height"] = text::round_to(height, 2);
    data["color"] = to_std(color);
    data["affiliation"] = to_std(affiliation);
    data["description"] = to_std(description);
    data["created_at"] = to_std(created_at);
    data["updated_at"] = to_std(updated_at);
    return data;
}

MapEntry MapEntry::from_dict(const ordered_json& data, const QString& id_when_missing) {
    if (!data.is_object()) throw ValueError(QStringLiteral("地圖資料格式不正確。"));
    Init init;
    init.kind = json_text_or_empty(data, "kind");
    init.name = json_text_or_empty(data, "name");
    init.affiliation = json_text_or_empty(data, "affiliation");
    init.description = json_text_or_empty(data, "description");
    // A missing position falls back to the canvas centre, 800 by 500.
    init.x = number(data, "x", MAP_WIDTH / 2.0);
    init.y = number(data, "y", MAP_HEIGHT / 2.0);
    init.width = number(data, "width", 120);
    init.height = number(data, "height", 80);
    // An empty colour takes the default instead of failing the hex check in the constructor.
    init.color = or_default(json_text_or_empty(data, "color"), DEFAULT_COLOR);
    // When id_when_missing is also empty, the constructor assigns a new id.
    init.entry_id = or_default(json_text_or_empty(data, "entry_id"), id_when_missing);
    init.created_at = json_text_or_empty(data, "created_at");
    init.updated_at = json_text_or_empty(data, "updated_at");
    return MapEntry(std::move(init));
}

QString MapEntry::to_context() const {
    return QStringList{
        QStringLiteral("類型：") + kind_label(kind),
        QStringLiteral("名稱：") + name,
        QStringLiteral("位置：(") + whole(x) + QStringLiteral(", ") + whole(y) + QStringLiteral(")"),
        QStringLiteral("分布大小：") + whole(width) + QStringLiteral(" × ") + whole(height),
        QStringLiteral("隸屬／控制：") + or_default(affiliation, QStringLiteral("未設定")),
        QStringLiteral("說明：") + or_default(description, QStringLiteral("無")),
    }.join(QLatin1Char('\n'));
}

// Scans the three pairs in order; an unknown kind is returned as its own label.
QString MapEntry::kind_label(const QString& kind) {
    for (const auto& [key, label] : KIND_LABELS)
        if (key == kind) return label;
    return kind;
}
