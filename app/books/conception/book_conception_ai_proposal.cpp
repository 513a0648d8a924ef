/*
 * Defines the seven categories the AI may propose and renders a proposal as preview text. The list
 * categories take their fields from BookConceptionService's row field lists, so a proposed row has
 * the same columns as a conception row. The object categories' fields are spelled out here.
 * preview_text() walks AI_CONCEPTION_CATEGORIES in its fixed order and skips categories not asked
 * for. It formats object categories through the label table and list categories through
 * row_line().
 */
#include "app/books/conception/book_conception_ai_proposal.h"

#include "app/books/conception/book_conception_service.h"
#include "app/common/text.h"

// This order fixes both the prompt's JSON template and the order of the preview's sections. An
// object category added here also needs an entry in conception_preview_labels() before its fields
// show in the preview.
const QList<AIConceptionCategory> AI_CONCEPTION_CATEGORIES = {
    {QStringLiteral("basic"), QStringLiteral("基本概念"), false,
     {QStringLiteral("genre"), QStringLiteral("target_reader"), QStringLiteral("premise"), QStringLiteral("theme")}},
    {QStringLiteral("plot"), QStringLiteral("劇情走向"), false,
     {QStringLiteral("core_conflict"), QStringLiteral("opening"), QStringLiteral("climax"), QStringLiteral("ending")}},
    {QStringLiteral("characters"), QStringLiteral("人物"), true, BookConceptionService::CHARACTER_FIELDS},
    {QStringLiteral("items"), QStringLiteral("物品"), true, BookConceptionService::ITEM_FIELDS},
    {QStringLiteral("factions"), QStringLiteral("勢力"), true, BookConceptionService::FACTION_FIELDS},
    {QStringLiteral("locations"), QStringLiteral("地區"), true, BookConceptionService::LOCATION_FIELDS},
    {QStringLiteral("outline"), QStringLiteral("章節大綱"), true, BookConceptionService::OUTLINE_FIELDS},
};

// A linear search that returns the first category whose key matches.
const AIConceptionCategory* ai_conception_category(const QString& key) {
    for (const AIConceptionCategory& category : AI_CONCEPTION_CATEGORIES)
        if (category.key == key) return &category;
    return nullptr;
}

namespace {

// The preview's lines of the object categories: field key and label, in the preview's order.
const QHash<QString, QList<QPair<QString, QString>>>& conception_preview_labels() {
    // The preview's field order differs from the category's field order: for basic, theme comes
    // before premise. A field with no entry here never shows in the preview.
    static const QHash<QString, QList<QPair<QString, QString>>> labels = {
        {QStringLiteral("basic"),
         {{QStringLiteral("genre"), QStringLiteral("類型")},
          {QStringLiteral("target_reader"), QStringLiteral("目標讀者")},
          {QStringLiteral("theme"), QStringLiteral("主題")},
          {QStringLiteral("premise"), QStringLiteral("核心概念")}}},
        {QStringLiteral("plot"),
         {{QStringLiteral("core_conflict"), QStringLiteral("核心衝突")},
          {QStringLiteral("opening"), QStringLiteral("開局")},
          {QStringLiteral("climax"), QStringLiteral("高潮")},
          {QStringLiteral("ending"), QStringLiteral("結局方向")}}},
    };
    return labels;
}

// Returns an empty text for a key the record lacks, which preview_text() treats as no line.
QString conception_record_value(const BookConceptionAIProposal::Record& record, const QString& key) {
    for (const auto& [field, value] : record)
        if (field == key) return value;
    return QString();
}

}  // namespace

BookConceptionAIProposal::BookConceptionAIProposal(QStringList categories, QHash<QString, Value> data)
    : categories_(std::move(categories)), data_(std::move(data)) {}

QString BookConceptionAIProposal::row_line(const Record& row) {
    QStringList fields;
    fields.reserve(row.size());
    for (const auto& field : row) fields << field.second;
    // Example: fields "A","B","","" join as "A｜B｜｜" and are cut to "A｜B". Empty middle fields keep
    // their bars, as in "A｜｜C". A last field that itself ends in "｜" loses that bar too.
    QString line = fields.join(QStringLiteral("｜"));
    while (line.endsWith(QStringLiteral("｜"))) line.chop(1);
    return line;
}

QString BookConceptionAIProposal::preview_text() const {
    QStringList sections;
    for (const AIConceptionCategory& category : AI_CONCEPTION_CATEGORIES) {
        if (!categories_.contains(category.key)) continue;
        // A category with no entry in data_ reads as an empty Value.
        const Value value = data_.value(category.key);
        QStringList lines;
        if (category.is_list) {
            // A list category with no rows gives no section at all.
            if (value.rows.isEmpty()) continue;
            lines << QStringLiteral("【") + category.label + QStringLiteral("】");
            for (const Record& row : value.rows) lines << row_line(row);
        } else {
            // An object category always shows its title line, even when none of its fields has
            // text.
            lines << QStringLiteral("【") + category.label + QStringLiteral("】");
            for (const auto& [key, label] : conception_preview_labels().value(category.key)) {
                const QString text = conception_record_value(value.object, key);
                if (!text.isEmpty()) lines << label + QStringLiteral("：") + text;
            }
        }
        const QString section = lines.join(QLatin1Char('\n'));
        if (!text::trimmed(section).isEmpty()) sections << section;
    }
    return sections.join(QStringLiteral("\n\n"));
}
