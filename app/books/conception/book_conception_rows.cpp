// The row parsers of BookConceptionService.
#include "app/books/conception/book_conception_service.h"

#include "app/common/errors.h"
#include "app/common/text.h"

#include <QSet>

// Looks up the first field with this key; a key the row lacks gives an empty QString, so each
// lookup in parse_characters is empty when its field is not among the row's fields.
QString ConceptionRow::value(const QString& key) const {
    for (const auto& [field, text] : fields)
        if (field == key) return text;
    return QString();
}

namespace {

// How one kind of row text is read and what it says when a row is refused.
struct ConceptionRowRules {
    // The field keys in column order; their count decides how many fields each line is split into.
    const QStringList& fields;
    int limit;
    // The messages are plain function pointers that get the label back, so the three world kinds
    // can share one set of functions; the character and outline rules use their own lambdas and an
    // empty label.
    QString (*missing_name)(qsizetype line, const QString& label);
    QString (*repeated_name)(const QString& name, const QString& label);
    QString (*too_many)(int limit, const QString& label);
    QString label;
};

QString world_missing_name(qsizetype line, const QString& label) {
    return label + QStringLiteral("第 ") + QString::number(line) + QStringLiteral(" 行缺少名稱。");
}
QString world_repeated_name(const QString& name, const QString& label) { return label + QStringLiteral("名稱重複：") + name; }
QString world_too_many(int limit, const QString& label) {
    return QStringLiteral("新書構思最多先建立 ") + QString::number(limit) + QStringLiteral(" 筆") + label + QStringLiteral("。");
}

// Characters and the outline each have their own wording and limit; items, factions and locations
// share MAX_WORLD_ITEMS and the world messages, told apart only by their labels.
const ConceptionRowRules CHARACTER_RULES{
    BookConceptionService::CHARACTER_FIELDS, BookConceptionService::MAX_CHARACTERS,
    [](qsizetype line, const QString&) { return QStringLiteral("人物第 ") + QString::number(line) + QStringLiteral(" 行缺少姓名。"); },
    [](const QString& name, const QString&) { return QStringLiteral("人物姓名重複：") + name; },
    [](int limit, const QString&) { return QStringLiteral("新書構思最多先建立 ") + QString::number(limit) + QStringLiteral(" 位人物。"); },
    QString()};
const ConceptionRowRules ITEM_RULES{BookConceptionService::ITEM_FIELDS, BookConceptionService::MAX_WORLD_ITEMS,
                                    world_missing_name, world_repeated_name, world_too_many, QStringLiteral("物品")};
const ConceptionRowRules FACTION_RULES{BookConceptionService::FACTION_FIELDS, BookConceptionService::MAX_WORLD_ITEMS,
                                       world_missing_name, world_repeated_name, world_too_many, QStringLiteral("勢力")};
const ConceptionRowRules LOCATION_RULES{BookConceptionService::LOCATION_FIELDS, BookConceptionService::MAX_WORLD_ITEMS,
                                        world_missing_name, world_repeated_name, world_too_many, QStringLiteral("地區")};
const ConceptionRowRules OUTLINE_RULES{
    BookConceptionService::OUTLINE_FIELDS, BookConceptionService::MAX_OUTLINE_ITEMS,
    [](qsizetype line, const QString&) { return QStringLiteral("大綱第 ") + QString::number(line) + QStringLiteral(" 行缺少章節名稱。"); },
    [](const QString& name, const QString&) { return QStringLiteral("大綱章節名稱重複：") + name; },
    [](int limit, const QString&) { return QStringLiteral("新書構思最多先建立 ") + QString::number(limit) + QStringLiteral(" 個大綱節點。"); },
    QString()};

// The trimmed fields of a trimmed line: split at the first count − 1 bars (either width), the last
// field keeping the rest with its bars as ASCII bars; missing trailing fields are empty.
QStringList conception_split_fields(QString line, qsizetype count) {
    // Full-width bars become ASCII bars first, so the search below has only one separator to look
    // for, and the two widths may be mixed in one line.
    line.replace(QChar(0xFF5C), QLatin1Char('|'));
    QStringList parts;
    qsizetype start = 0;
    // For example, with a count of 2, "a｜b｜c" gives "a" and then "b|c" as the last field; with a
    // count of 5, "林夜｜主角" gives the two names and three empty fields.
    while (parts.size() < count - 1) {
        const qsizetype bar = line.indexOf(QLatin1Char('|'), start);
        if (bar < 0) break;
        parts << text::trimmed(line.mid(start, bar - start));
        start = bar + 1;
    }
    parts << text::trimmed(line.mid(start));
    while (parts.size() < count) parts << QString();
    return parts;
}

QList<ConceptionRow> conception_parse_rows(const QString& row_text, const ConceptionRowRules& rules) {
    QList<ConceptionRow> rows;
    QSet<QString> seen;
    // index runs over every line, blank ones included, so index + 1 is the line's number as the
    // box shows it.
    const QStringList lines = text::split_lines(row_text);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString line = text::trimmed(lines[index]);
        if (line.isEmpty()) continue;
        const QStringList parts = conception_split_fields(line, rules.fields.size());
        // A line that starts with a bar (an empty first field) is refused even when later fields
        // are filled.
        if (parts.first().isEmpty()) throw ValueError(rules.missing_name(index + 1, rules.label));
        // Names are compared case-folded, so "Lin" and "lin" count as repeats; the message shows
        // the spelling of the later line.
        const QString folded = text::case_fold(parts.first());
        if (seen.contains(folded)) throw ValueError(rules.repeated_name(parts.first(), rules.label));
        seen.insert(folded);
        ConceptionRow row;
        row.fields.reserve(parts.size());
        // parts always has exactly fields.size() entries, so each part pairs with the key at the
        // same index.
        for (qsizetype i = 0; i < parts.size(); ++i) row.fields.append({rules.fields[i], parts[i]});
        rows.append(std::move(row));
    }
    // The limit is checked only after every line has been read, so a missing or repeated name
    // anywhere is reported before a count that is too high.
    if (rows.size() > rules.limit) throw ValueError(rules.too_many(rules.limit, rules.label));
    return rows;
}

}  // namespace

// Each row becomes a Character built from its name and the fields looked up by key; it throws the
// same ValueErrors as the other parsers.
QList<Character> BookConceptionService::parse_characters(const QString& text) {
    QList<Character> characters;
    for (const ConceptionRow& row : conception_parse_rows(text, CHARACTER_RULES)) {
        Character::Init init;
        init.name = row.name();
        init.role = row.value(QStringLiteral("role"));
        init.personality = row.value(QStringLiteral("personality"));
        init.goals = row.value(QStringLiteral("goals"));
        init.background = row.value(QStringLiteral("background"));
        init.relationships = row.value(QStringLiteral("relationships"));
        characters.append(Character(std::move(init)));
    }
    return characters;
}

QList<ConceptionRow> BookConceptionService::parse_items(const QString& text) { return conception_parse_rows(text, ITEM_RULES); }

QList<ConceptionRow> BookConceptionService::parse_factions(const QString& text) {
    return conception_parse_rows(text, FACTION_RULES);
}

QList<ConceptionRow> BookConceptionService::parse_locations(const QString& text) {
    return conception_parse_rows(text, LOCATION_RULES);
}

QList<ConceptionRow> BookConceptionService::parse_outline(const QString& text) {
    return conception_parse_rows(text, OUTLINE_RULES);
}
