/*
 * Defines the story design records and their stored JSON form. The blueprint and the style profile
 * are pure text tables; plot beats and foreshadow items add a required title, a clamped number, an
 * id and two times. Cleaning happens in each record's constructor: texts are trimmed and cut,
 * blank titles raise ValueError, numbers are clamped, and missing ids and times are filled in.
 * from_dict therefore only gathers raw JSON values and passes them through from_stored to that
 * constructor. Per-type tables of key, label and member pointer drive reading, writing and the
 * labelled context text. StoryDesignDocument joins the four kinds into one JSON object and one
 * context text.
 */
#include "app/story_design/story_design_document.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace {

// Cut lengths passed to clean, for detail texts, titles and ids.
constexpr qsizetype TEXT_LIMIT = 20000;
constexpr qsizetype TITLE_LIMIT = 200;
constexpr qsizetype ID_LIMIT = 100;

const QString COLON = QStringLiteral("：");

// Trims before cutting, so the limit counts only the kept text: a title of 205 characters after
// trimming keeps its first 200.
QString clean(const QString& value, qsizetype limit) { return text::left(text::trimmed(value), limit); }

// Well beyond every range a field is held to, so saturating here changes no result.
constexpr qint64 SATURATION = qint64{1} << 40;

// Clamping in long double before the cast keeps huge unsigned values or floats such as 1e30 from
// overflowing qint64. 1e30 becomes 2^40, which callers then clamp to their own range.
qint64 saturate(long double value) {
    return static_cast<qint64>(std::clamp<long double>(value, -SATURATION, SATURATION));
}

// A decimal integer in a text, white space around it allowed, an optional sign, digits of any
// script (full-width digits read as their values). Nothing else is a whole number.
std::optional<qint64> parse_decimal(const QString& raw) {
    const QString s = text::trimmed(raw);
    const QList<uint> points = s.toUcs4();
    qsizetype i = 0;
    bool negative = false;
    // Only a single ASCII sign is allowed. An empty text or a lone "+" or "-" leaves nothing to
    // read and gives nullopt.
    if (i < points.size() && (points[i] == '+' || points[i] == '-')) negative = points[i++] == '-';
    if (i == points.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < points.size(); ++i) {
        const int digit = QChar::digitValue(char32_t(points[i]));
        // Both tests must pass, so a space inside the number, a decimal point or a letter rejects
        // the whole text, as in "1 2" or "3.0".
        if (digit < 0 || QChar::category(char32_t(points[i])) != QChar::Number_DecimalDigit) return std::nullopt;
        // Capping at each step keeps value at or below 2^40, so value × 10 cannot overflow;
        // "99999999999999999999" reads as 2^40.
        value = std::min(SATURATION, value * 10 + digit);
    }
    return negative ? -value : value;
}

// A stored whole number: missing, null, false, zero and empty values give `fallback`; true is 1;
// other numbers are truncated toward zero; a decimal text is read; anything else raises `error`.
qint64 read_whole_number(const ordered_json& data, const char* key, qint64 fallback, const QString& error) {
    const auto it = data.find(key);
    if (it == data.end() || !json_is_truthy(*it)) return fallback;
    const ordered_json& value = *it;
    if (value.is_boolean()) return 1;
    // Unsigned is tested first because the JSON library also reports unsigned values as integers,
    // and reading one above the int64 range with get<std::int64_t> would lose it.
    if (value.is_number_unsigned()) return saturate(static_cast<long double>(value.get<std::uint64_t>()));
    if (value.is_number_integer()) return saturate(static_cast<long double>(value.get<std::int64_t>()));
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A non-finite float that gets this far raises instead of being clamped.
        if (!std::isfinite(d)) throw ValueError(error);
        // Truncates toward zero, so 2.9 gives 2 and −2.9 gives −2, before the caller's clamp.
        return saturate(std::trunc(static_cast<long double>(d)));
    }
    if (value.is_string()) {
        // A text that is not a plain decimal, such as "3.5" or "first", falls through to the
        // error, as do non-empty arrays and objects.
        if (const std::optional<qint64> number = parse_decimal(to_q(value.get_ref<const std::string&>()))) return *number;
    }
    throw ValueError(error);
}

// Clamps while the value is still 64-bit and only then narrows, so 2^40 becomes high rather than
// wrapping.
int hold(qint64 value, int low, int high) { return static_cast<int>(std::clamp<qint64>(value, low, high)); }

// std::type_identity_t keeps the record argument out of template deduction. Fields is deduced from
// the table alone, and a derived record passed as *this binds to its fields base.
template <typename Fields>
void clean_texts(std::type_identity_t<Fields>& record, const std::vector<StoryTextField<Fields>>& fields) {
    for (const auto& field : fields) record.*field.member = clean(record.*field.member, TEXT_LIMIT);
}

template <typename Fields>
void write_texts(ordered_json& data, const std::type_identity_t<Fields>& record, const std::vector<StoryTextField<Fields>>& fields) {
    // Keys are written in table order, and ordered_json keeps insertion order, so the table also
    // fixes the key order in the file.
    for (const auto& field : fields) data[field.key] = to_std(record.*field.member);
}

// The stored texts as they are: null, false, 0, "" and empty containers give the empty text, any
// other value its text form. Cleaning follows in from_stored.
template <typename Fields>
void read_texts(std::type_identity_t<Fields>& record, const ordered_json& data, const std::vector<StoryTextField<Fields>>& fields) {
    for (const auto& field : fields) record.*field.member = json_text_or_empty(data, field.key);
}

template <typename Fields>
void append_detail_lines(QStringList& lines, const std::type_identity_t<Fields>& record, const std::vector<StoryTextField<Fields>>& fields) {
    for (const auto& field : fields) {
        const QString& value = record.*field.member;
        // An empty text gives no line; a filled one reads as its label, a full-width colon and the
        // text.
        if (!value.isEmpty()) lines << field.label + COLON + value;
    }
}

template <typename Record>
Record text_record_from_dict(const ordered_json& data) {
    // A non-object, including the null given for a missing member, yields a record with every text
    // empty instead of an error.
    typename Record::Init init;
    if (data.is_object()) read_texts(init, data, Record::fields());
    return Record(std::move(init));
}

template <typename Record>
ordered_json text_record_to_dict(const Record& record) {
    ordered_json data = ordered_json::object();
    write_texts(data, record, Record::fields());
    return data;
}

template <typename Record>
QString text_record_context(const Record& record) {
    QStringList lines;
    append_detail_lines(lines, record, Record::fields());
    return lines.join(QLatin1Char('\n'));
}

QString id_or_new(const QString& id) {
    const QString cleaned = clean(id, ID_LIMIT);
    // A blank id gets a fresh one at each construction, so code that rebuilds a record must pass
    // its id back to keep it.
    return cleaned.isEmpty() ? new_id() : cleaned;
}

// Only the empty text counts as missing; any other stored time is kept as it is, untrimmed.
QString time_or_now(const QString& time) { return time.isEmpty() ? utc_now_iso() : time; }

// The stored values a beat and a foreshadow share: title, detail texts, id and times, as stored.
template <typename Record>
void read_stored_record(typename Record::Init& init, const ordered_json& data, const char* id_key,
                        QString Record::Init::*id) {
    // Values are copied raw; trimming and cutting happen in the record's constructor.
    init.title = json_text_or_empty(data, "title");
    read_texts(init, data, Record::detail_fields());
    init.*id = json_text_or_empty(data, id_key);
    init.created_at = json_text_or_empty(data, "created_at");
    init.updated_at = json_text_or_empty(data, "updated_at");
}

}  // namespace

QString foreshadow_status_label(const QString& status) {
    for (const auto& [key, label] : FORESHADOW_STATUS_LABELS)
        if (key == status) return label;
    // An unknown status is shown as the status text itself.
    return status;
}

// ---- StoryBlueprint

StoryBlueprint::StoryBlueprint(Init init) : StoryBlueprintFields(std::move(init)) { clean_texts(*this, fields()); }

// Each entry holds the JSON key, the label used in the context text and the member. The table
// order is both the key order of to_dict and the line order of to_context.
const std::vector<StoryTextField<StoryBlueprintFields>>& StoryBlueprint::fields() {
    using F = StoryBlueprintFields;
    static const std::vector<StoryTextField<F>> table = {
        {"genre", QStringLiteral("作品類型"), &F::genre},
        {"target_reader", QStringLiteral("目標讀者"), &F::target_reader},
        {"premise", QStringLiteral("核心概念"), &F::premise},
        {"theme", QStringLiteral("主題"), &F::theme},
        {"core_conflict", QStringLiteral("核心衝突"), &F::core_conflict},
        {"opening", QStringLiteral("開局"), &F::opening},
        {"climax", QStringLiteral("高潮"), &F::climax},
        {"ending", QStringLiteral("結局方向"), &F::ending},
        {"timeline_rules", QStringLiteral("時間線規則"), &F::timeline_rules},
        {"constraints", QStringLiteral("創作限制"), &F::constraints},
        {"notes", QStringLiteral("補充備註"), &F::notes},
    };
    return table;
}

ordered_json StoryBlueprint::to_dict() const { return text_record_to_dict(*this); }
StoryBlueprint StoryBlueprint::from_dict(const ordered_json& data) { return text_record_from_dict<StoryBlueprint>(data); }
// Stored texts are cleaned once, by the constructor, so a stored text reads as the same text given
// in code is kept (a cut that leaves white space at the end keeps it); so are the other records'.
StoryBlueprint StoryBlueprint::from_stored(Init stored) { return StoryBlueprint(std::move(stored)); }
// Empty when every text is empty, which lets the document leave out this section.
QString StoryBlueprint::to_context() const { return text_record_context(*this); }

// ---- StyleProfile

StyleProfile::StyleProfile(Init init) : StyleProfileFields(std::move(init)) { clean_texts(*this, fields()); }

const std::vector<StoryTextField<StyleProfileFields>>& StyleProfile::fields() {
    using F = StyleProfileFields;
    static const std::vector<StoryTextField<F>> table = {
        {"viewpoint", QStringLiteral("敘事視角"), &F::viewpoint},
        {"tense", QStringLiteral("敘事時態"), &F::tense},
        {"tone", QStringLiteral("整體語調"), &F::tone},
        {"vocabulary", QStringLiteral("用字偏好"), &F::vocabulary},
        {"sentence_rhythm", QStringLiteral("句型與節奏"), &F::sentence_rhythm},
        {"pace", QStringLiteral("劇情速度"), &F::pace},
        {"description_focus", QStringLiteral("描寫重點"), &F::description_focus},
        {"dialogue_style", QStringLiteral("對話風格"), &F::dialogue_style},
        {"emotional_intensity", QStringLiteral("情緒強度"), &F::emotional_intensity},
        {"humor_style", QStringLiteral("幽默方式"), &F::humor_style},
        {"forbidden", QStringLiteral("禁用內容"), &F::forbidden},
        {"custom_rules", QStringLiteral("自訂寫作規則"), &F::custom_rules},
    };
    return table;
}

ordered_json StyleProfile::to_dict() const { return text_record_to_dict(*this); }
StyleProfile StyleProfile::from_dict(const ordered_json& data) { return text_record_from_dict<StyleProfile>(data); }
StyleProfile StyleProfile::from_stored(Init stored) { return StyleProfile(std::move(stored)); }
QString StyleProfile::to_context() const { return text_record_context(*this); }

// ---- PlotBeat

PlotBeat::PlotBeat(Init init) : PlotBeatFields(std::move(init)) {
    // The title is cleaned before the blank test, so a title of spaces alone raises.
    title = clean(title, TITLE_LIMIT);
    if (title.isEmpty()) throw ValueError(QStringLiteral("大綱節點名稱不可空白。"));
    clean_texts(*this, detail_fields());
    // Zero stands for unset and becomes MIN_ORDER. Any other value is clamped into [MIN_ORDER,
    // MAX_ORDER], so a negative order also becomes MIN_ORDER.
    order = hold(order == 0 ? MIN_ORDER : order, MIN_ORDER, MAX_ORDER);
    beat_id = id_or_new(beat_id);
    created_at = time_or_now(created_at);
    updated_at = time_or_now(updated_at);
}

const std::vector<StoryTextField<PlotBeatFields>>& PlotBeat::detail_fields() {
    using F = PlotBeatFields;
    static const std::vector<StoryTextField<F>> table = {
        {"act", QStringLiteral("幕／篇章"), &F::act},
        {"chapter_ref", QStringLiteral("目標章節"), &F::chapter_ref},
        {"purpose", QStringLiteral("節點目的"), &F::purpose},
        {"conflict", QStringLiteral("衝突"), &F::conflict},
        {"turning_point", QStringLiteral("轉折"), &F::turning_point},
        {"outcome", QStringLiteral("預計結果"), &F::outcome},
        {"related_entities", QStringLiteral("關聯資料"), &F::related_entities},
        {"notes", QStringLiteral("備註"), &F::notes},
    };
    return table;
}

// Only updated_at moves; the id and created_at stay as they are.
void PlotBeat::touch() { updated_at = utc_now_iso(); }

// Key order: title, the detail texts in table order, order, beat_id, then the two times.
ordered_json PlotBeat::to_dict() const {
    ordered_json data = ordered_json::object();
    data["title"] = to_std(title);
    write_texts(data, *this, detail_fields());
    data["order"] = order;
    data["beat_id"] = to_std(beat_id);
    data["created_at"] = to_std(created_at);
    data["updated_at"] = to_std(updated_at);
    return data;
}

PlotBeat PlotBeat::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("大綱節點格式不正確。"));
    Init init;
    read_stored_record<PlotBeat>(init, data, "beat_id", &Init::beat_id);
    // A missing or falsy order falls back to MIN_ORDER, and "seven" raises with this message. The
    // value is clamped here and clamped again, unchanged, by the constructor.
    init.order = hold(read_whole_number(data, "order", MIN_ORDER, QStringLiteral("大綱節點順序必須是整數。")), MIN_ORDER, MAX_ORDER);
    return from_stored(std::move(init));
}

PlotBeat PlotBeat::from_stored(Init stored) { return PlotBeat(std::move(stored)); }

QString PlotBeat::to_context() const {
    // The first line is the order, a dot and the title, as in "3. Meeting", followed by one line
    // per filled detail.
    QStringList lines{QString::number(order) + QStringLiteral(". ") + title};
    append_detail_lines(lines, *this, detail_fields());
    return lines.join(QLatin1Char('\n'));
}

// ---- ForeshadowItem

namespace {

bool is_status(const QString& status) {
    // An exact, case-sensitive match against the status keys.
    return std::any_of(FORESHADOW_STATUS_LABELS.begin(), FORESHADOW_STATUS_LABELS.end(),
                       [&](const auto& entry) { return entry.first == status; });
}

}  // namespace

ForeshadowItem::ForeshadowItem(Init init) : ForeshadowItemFields(std::move(init)) {
    title = clean(title, TITLE_LIMIT);
    if (title.isEmpty()) throw ValueError(QStringLiteral("伏筆名稱不可空白。"));
    clean_texts(*this, detail_fields());
    // Any status outside the table, including the empty one, becomes PLANNED.
    if (!is_status(status)) status = PLANNED;
    // Zero means unset and becomes DEFAULT_IMPORTANCE; any other value is clamped into
    // [MIN_IMPORTANCE, MAX_IMPORTANCE].
    importance = hold(importance == 0 ? DEFAULT_IMPORTANCE : importance, MIN_IMPORTANCE, MAX_IMPORTANCE);
    item_id = id_or_new(item_id);
    created_at = time_or_now(created_at);
    updated_at = time_or_now(updated_at);
}

const std::vector<StoryTextField<ForeshadowItemFields>>& ForeshadowItem::detail_fields() {
    using F = ForeshadowItemFields;
    // The context order, which is not the file order.
    static const std::vector<StoryTextField<F>> table = {
        {"planted_chapter", QStringLiteral("埋設章節"), &F::planted_chapter},
        {"setup", QStringLiteral("埋設內容"), &F::setup},
        {"clues", QStringLiteral("線索與遞進"), &F::clues},
        {"payoff_chapter", QStringLiteral("回收章節"), &F::payoff_chapter},
        {"payoff_plan", QStringLiteral("回收方式"), &F::payoff_plan},
        {"related_entities", QStringLiteral("關聯資料"), &F::related_entities},
        {"notes", QStringLiteral("備註"), &F::notes},
    };
    return table;
}

void ForeshadowItem::touch() { updated_at = utc_now_iso(); }

// Keys are written one by one rather than from detail_fields, so the file order differs from the
// context order: here setup comes before planted_chapter.
ordered_json ForeshadowItem::to_dict() const {
    ordered_json data = ordered_json::object();
    data["title"] = to_std(title);
    data["setup"] = to_std(setup);
    data["planted_chapter"] = to_std(planted_chapter);
    data["clues"] = to_std(clues);
    data["payoff_plan"] = to_std(payoff_plan);
    data["payoff_chapter"] = to_std(payoff_chapter);
    data["related_entities"] = to_std(related_entities);
    data["notes"] = to_std(notes);
    data["status"] = to_std(status);
    data["importance"] = importance;
    data["item_id"] = to_std(item_id);
    data["created_at"] = to_std(created_at);
    data["updated_at"] = to_std(updated_at);
    return data;
}

ForeshadowItem ForeshadowItem::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("伏筆資料格式不正確。"));
    Init init;
    read_stored_record<ForeshadowItem>(init, data, "item_id", &Init::item_id);
    const auto status = data.find("status");
    // A missing or falsy status becomes PLANNED. Any other value is converted with json_to_text
    // and, if it names no status, becomes PLANNED in the constructor.
    init.status = status != data.end() && json_is_truthy(*status) ? json_to_text(*status) : PLANNED;
    init.importance = hold(read_whole_number(data, "importance", DEFAULT_IMPORTANCE, QStringLiteral("伏筆重要度必須是整數。")),
                           MIN_IMPORTANCE, MAX_IMPORTANCE);
    return from_stored(std::move(init));
}

// The status is compared exactly as stored (by the constructor): "Planted" or " planted" is no
// state and reads as planned.
ForeshadowItem ForeshadowItem::from_stored(Init stored) {
    return ForeshadowItem(std::move(stored));
}

QString ForeshadowItem::to_context() const {
    QStringList lines{
        QStringLiteral("伏筆：") + title,
        QStringLiteral("狀態：") + foreshadow_status_label(status),
        QStringLiteral("重要度：") + QString::number(importance) + QStringLiteral("/5"),
    };
    append_detail_lines(lines, *this, detail_fields());
    return lines.join(QLatin1Char('\n'));
}

// ---- StoryDesignDocument

ordered_json StoryDesignDocument::to_dict() const {
    ordered_json beat_list = ordered_json::array();
    // Beats and foreshadows are written in list order; sorting by order happens only in
    // to_context.
    for (const PlotBeat& beat : beats) beat_list.push_back(beat.to_dict());
    ordered_json foreshadow_list = ordered_json::array();
    for (const ForeshadowItem& item : foreshadows) foreshadow_list.push_back(item.to_dict());
    ordered_json data = ordered_json::object();
    // format_version is written on every save.
    data["format_version"] = FORMAT_VERSION;
    data["blueprint"] = blueprint.to_dict();
    data["style"] = style.to_dict();
    data["beats"] = std::move(beat_list);
    data["foreshadows"] = std::move(foreshadow_list);
    return data;
}

StoryDesignDocument StoryDesignDocument::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("故事設計資料格式不正確。"));
    static const ordered_json NO_ITEMS = ordered_json::array();
    auto list = [&](const char* key) -> const ordered_json& {
        const auto it = data.find(key);
        if (it == data.end()) return NO_ITEMS;
        // A present member that is not an array, null included, raises; only a missing member
        // reads as an empty list.
        if (!it->is_array()) throw ValueError(QStringLiteral("大綱與伏筆資料必須是清單。"));
        return *it;
    };
    const ordered_json& beat_list = list("beats");
    const ordered_json& foreshadow_list = list("foreshadows");

    // A missing blueprint or style becomes null, which from_dict turns into an empty record; a
    // present non-object value does the same without error.
    static const ordered_json NO_RECORD;
    auto member = [&](const char* key) -> const ordered_json& {
        const auto it = data.find(key);
        return it == data.end() ? NO_RECORD : *it;
    };
    StoryDesignDocument document;
    document.blueprint = StoryBlueprint::from_dict(member("blueprint"));
    document.style = StyleProfile::from_dict(member("style"));
    document.beats.reserve(static_cast<qsizetype>(beat_list.size()));
    // Any bad beat or foreshadow raises out of this loop, so a document is either read whole or
    // not at all.
    for (const ordered_json& item : beat_list) document.beats.append(PlotBeat::from_dict(item));
    document.foreshadows.reserve(static_cast<qsizetype>(foreshadow_list.size()));
    for (const ordered_json& item : foreshadow_list) document.foreshadows.append(ForeshadowItem::from_dict(item));
    return document;
}

// Sections without content are left out, so an empty document gives an empty text.
QString StoryDesignDocument::to_context() const {
    QStringList sections;
    const QString blueprint_text = blueprint.to_context();
    if (!blueprint_text.isEmpty()) sections << QStringLiteral("全書藍圖：\n") + blueprint_text;
    const QString style_text = style.to_context();
    if (!style_text.isEmpty()) sections << QStringLiteral("文筆風格規則：\n") + style_text;
    if (!beats.isEmpty()) {
        std::vector<const PlotBeat*> sorted;
        sorted.reserve(static_cast<size_t>(beats.size()));
        for (const PlotBeat& beat : beats) sorted.push_back(&beat);
        // stable_sort keeps list order among equal orders, so beats A(2), B(1) and C(2) come out
        // as B, A, C. Sorting pointers leaves the beats themselves uncopied.
        std::stable_sort(sorted.begin(), sorted.end(), [](const PlotBeat* a, const PlotBeat* b) { return a->order < b->order; });
        QStringList texts;
        for (const PlotBeat* beat : sorted) texts << beat->to_context();
        sections << QStringLiteral("大綱節點：\n") + texts.join(QStringLiteral("\n\n"));
    }
    if (!foreshadows.isEmpty()) {
        QStringList texts;
        // Foreshadows keep their list order.
        for (const ForeshadowItem& item : foreshadows) texts << item.to_context();
        sections << QStringLiteral("伏筆追蹤：\n") + texts.join(QStringLiteral("\n\n"));
    }
    // Sections, like the items inside them, are separated by a blank line.
    return sections.join(QStringLiteral("\n\n"));
}
