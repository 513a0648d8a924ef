/*
 * Holds the fixed table of proposal categories and turns a model's JSON answer into proposal
 * items. The table has character and plot entries with fixed key lists and five world entries
 * whose keys come from the world schema table; it is built once, on first use.
 * read_proposal_answer keeps only members of requested, known categories, keeps only each
 * category's allowed keys, caps each value's length and drops repeated names. AIProposalItem and
 * ProposalApplyResult then look labels up in the same table to build display text.
 */
#include "app/novel_ai/assistants/ai_data_proposal.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/ai_json.h"
#include "app/novel_ai/ai_json_values.h"
#include "app/world/world_categories.h"

#include <QSet>

#include <algorithm>

const QStringList PROPOSAL_CHARACTER_FIELDS = {
    QStringLiteral("abilities"),  QStringLiteral("age"),           QStringLiteral("alias"),
    QStringLiteral("appearance"), QStringLiteral("background"),    QStringLiteral("goals"),
    QStringLiteral("name"),       QStringLiteral("notes"),         QStringLiteral("personality"),
    QStringLiteral("relationships"), QStringLiteral("role"),       QStringLiteral("secrets"),
    QStringLiteral("status"),     QStringLiteral("tags"),          QStringLiteral("weaknesses"),
};

const QStringList PROPOSAL_PLOT_FIELDS = {
    QStringLiteral("act"),     QStringLiteral("chapter_ref"), QStringLiteral("conflict"),
    QStringLiteral("name"),    QStringLiteral("notes"),       QStringLiteral("outcome"),
    QStringLiteral("purpose"), QStringLiteral("related_entities"), QStringLiteral("turning_point"),
};

namespace {

// Starts with name and adds the schema's field keys, so an unknown category yields just ["name"].
// Sorting by code point and then dropping repeats keeps the list ascending, with name only once
// even if the schema lists it too.
QStringList proposal_world_keys(const QString& category) {
    QStringList keys{QStringLiteral("name")};
    if (const CategorySchema* schema = find_category_schema(CATEGORY_SCHEMAS, category))
        for (const auto& field : schema->fields) keys.append(field.first);
    std::sort(keys.begin(), keys.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
    keys.removeDuplicates();
    return keys;
}

QList<ProposalCategory> build_proposal_categories() {
    // Keys and modes are Latin-1 literals and labels are UTF-8. Monster and pet records route
    // through the item mode.
    const auto world = [](const char* key, const char* label, const char* mode) {
        const QString category = QString::fromLatin1(key);
        return ProposalCategory{category, QString::fromUtf8(label), QString::fromLatin1(mode), proposal_world_keys(category)};
    };
    return {
        {QStringLiteral("character"), QStringLiteral("人物"), QStringLiteral("character"), PROPOSAL_CHARACTER_FIELDS},
        world("item", "物品／裝備", "item"),
        world("faction", "勢力", "faction"),
        world("location", "地區／城市", "location"),
        world("monster", "怪物", "item"),
        world("pet", "寵物／戰寵", "item"),
        {QStringLiteral("plot"), QStringLiteral("大綱節點"), QStringLiteral("outline"), PROPOSAL_PLOT_FIELDS},
    };
}

}  // namespace

const QList<ProposalCategory>& proposal_categories() {
    // A function-local static, so the first call builds the table once and every later call
    // returns the same object; pointers handed out by find_proposal_category stay valid for the
    // rest of the run.
    static const QList<ProposalCategory> categories = build_proposal_categories();
    return categories;
}

const ProposalCategory* find_proposal_category(const QString& key) {
    // Linear scan over the table; nullptr for any key it does not hold.
    for (const ProposalCategory& category : proposal_categories())
        if (category.key == key) return &category;
    return nullptr;
}

AIProposalItem::AIProposalItem(QString category, QString name, ProposalData data, QString item_id)
    : category_(std::move(category)), name_(std::move(name)), data_(std::move(data)), item_id_(std::move(item_id)) {}

QString AIProposalItem::category_label() const {
    // Falls back to the raw key when the category is not in the table.
    const ProposalCategory* category = find_proposal_category(category_);
    return category ? category->label : category_;
}

QString AIProposalItem::value(const QString& key) const {
    for (const auto& [field, value] : data_)
        if (field == key) return value;
    return {};
}

QString AIProposalItem::summary() const {
    // Skips the name and empty values and stops after three: with age "", role "A", goals "B",
    // notes "C" and status "D" the result is "A｜B｜C".
    QStringList parts;
    for (const auto& [key, value] : data_) {
        if (key == QLatin1String("name") || value.isEmpty()) continue;
        parts.append(value);
        if (parts.size() == 3) break;
    }
    if (parts.isEmpty()) return QStringLiteral("尚無細節");
    return text::left(parts.join(QStringLiteral("｜")), 300);
}

QString AIProposalItem::details() const {
    ordered_json object = ordered_json::object();
    for (const auto& [key, value] : data_) object[to_std(key)] = to_std(value);
    return to_q(dump_json(object, JsonTextOptions::store()));
}

ProposalApplyResult::ProposalApplyResult(QList<QPair<QString, int>> counts, QString backup_path)
    : counts_(std::move(counts)), backup_path_(std::move(backup_path)) {}

int ProposalApplyResult::count(const QString& category) const {
    // An absent category counts as 0.
    for (const auto& [key, count] : counts_)
        if (key == category) return count;
    return 0;
}

QString ProposalApplyResult::summary() const {
    // Zero counts are left out, and keys not in the table show as the raw key.
    QStringList parts;
    for (const auto& [key, count] : counts_) {
        if (count == 0) continue;
        const ProposalCategory* category = find_proposal_category(key);
        parts.append((category ? category->label : key) + QLatin1Char(' ') + QString::number(count) +
                     QStringLiteral(" 筆"));
    }
    return parts.isEmpty() ? QStringLiteral("沒有新增資料") : parts.join(QStringLiteral("、"));
}

namespace {

ProposalData normalised_proposal_data(const ordered_json& data, const ProposalCategory& category) {
    ProposalData result;
    // Anything but an object gives empty data. Keys outside the category's allowed list are
    // dropped, and each value is made readable, trimmed and cut to MAX_PROPOSAL_VALUE_LENGTH
    // characters. Empty values are kept.
    if (!data.is_object()) return result;
    for (const auto& [key, value] : data.items()) {
        const QString field = to_q(key);
        if (!category.allowed_keys.contains(field)) continue;
        const QString text =
            text::left(text::trimmed(ai_readable_text(value, MAX_PROPOSAL_VALUE_LENGTH)), MAX_PROPOSAL_VALUE_LENGTH);
        result.append({field, text});
    }
    return result;
}

}  // namespace

QList<AIProposalItem> read_proposal_answer(const QString& answer, const QStringList& categories) {
    const ordered_json object = parse_ai_json_object(answer);
    const ordered_json& items = ai_member(object, "items");
    // A missing items member is not an error here; the loop then sees no members and the
    // empty-result error below is raised. More than MAX_PROPOSAL_ITEMS members fails before any
    // member is read.
    if (!items.is_null() && !items.is_array()) throw RuntimeError(QStringLiteral("AI 提案 items 必須是清單。"));
    if (items.is_array() && items.size() > MAX_PROPOSAL_ITEMS)
        throw RuntimeError(QStringLiteral("AI 提案數量超過安全限制。"));

    QList<AIProposalItem> result;
    QSet<QString> seen;
    // Counts every member, skipped ones too, so the id gives the member's index in the answer: the
    // third member, in character, becomes "character:2".
    int position = -1;
    for (const ordered_json& member : items.is_array() ? items : ordered_json::array()) {
        ++position;
        if (!member.is_object()) continue;
        const ordered_json& category_value = ai_member(member, "category");
        if (!category_value.is_string()) continue;
        const QString key = text::trimmed(to_q(category_value.get<std::string>()));
        // A category must both be requested and exist in the table.
        const ProposalCategory* category = categories.contains(key) ? find_proposal_category(key) : nullptr;
        if (!category) continue;
        const ProposalData data = normalised_proposal_data(ai_member(member, "data"), *category);
        QString name;
        for (const auto& [field, value] : data)
            if (field == QLatin1String("name")) name = value;
        if (name.isEmpty()) continue;
        // Identity is the category plus the case-folded name, so "Alice" after "alice" in
        // character is dropped, and the first one kept. The same name in another category is still
        // kept.
        const QString identity = key + QLatin1Char('\n') + text::case_fold(name);
        if (seen.contains(identity)) continue;
        seen.insert(identity);
        result.append(AIProposalItem(key, name, data, key + QLatin1Char(':') + QString::number(position)));
    }
    // Thrown whenever nothing survives the filters, including when items is missing or empty.
    if (result.isEmpty()) throw RuntimeError(QStringLiteral("AI 沒有產生可用的結構化提案。"));
    return result;
}
