#pragma once
// Every finding of the novel check in one table: severity, category, location, message, suggestion
// and target type of each kind of issue. The AI repair decides from these texts which issues it
// accepts, so they are kept character for character here and nowhere else; the checks only fill
// in the values. The consistency engine's own findings keep their texts in that engine.
#include "app/novel_debug/novel_issue.h"

#include <QList>
#include <QString>
#include <QStringList>

// The check names, in the order in which a run appends them before the consistency engine's.
namespace debug_checks {
inline const QString DATA_FILES = QStringLiteral("資料檔可讀性與格式");
inline const QString NOVEL_STRUCTURE = QStringLiteral("小說名稱、章節與識別碼");
inline const QString CHAPTER_CONTENT = QStringLiteral("空章、篇幅與待處理標記");
inline const QString PUNCTUATION_AND_REPEATS = QStringLiteral("標點閉合、長段落與章內重複");
inline const QString REPEATED_PARAGRAPHS = QStringLiteral("跨章重複段落");
inline const QString CHARACTERS = QStringLiteral("人物出場、資料完整度與名稱衝突");
inline const QString WORLD = QStringLiteral("設定使用、欄位完整度與人物引用");
inline const QString STORY_DESIGN = QStringLiteral("故事藍圖、大綱順序與伏筆回收");
inline const QString RELATIONSHIP_GRAPH = QStringLiteral("人物資料與關係圖同步");
inline const QString MAP = QStringLiteral("地圖命名與勢力隸屬");
inline const QString ENTITY_LINKS = QStringLiteral("孤立聯動與跨頁面同名資料");
}  // namespace debug_checks

enum class DebugMessageId {
    // Loading the stores.
    DATA_FILE_UNREADABLE,
    // Check 1.
    NOVEL_UNTITLED,
    NOVEL_WITHOUT_CHAPTERS,
    DUPLICATE_CHAPTER_ID,
    DUPLICATE_CHAPTER_TITLE,
    // Check 2.
    EMPTY_CHAPTER,
    SHORT_CHAPTER,
    PLACEHOLDER_TEXT,
    MISSING_SUMMARY,
    UNUSUAL_CHAPTER_LENGTH,
    // Check 3.
    UNCLOSED_PUNCTUATION,
    REPEATED_PUNCTUATION,
    LONG_PARAGRAPH,
    REPEATED_SENTENCE,
    // Check 4.
    REPEATED_PARAGRAPH,
    // Check 5.
    CHARACTER_ABSENT,
    CHARACTER_WITHOUT_ROLE,
    CHARACTER_WITHOUT_PROFILE,
    CHARACTER_WITHOUT_RELATIONSHIPS,
    CHARACTER_AGE_CONFLICT,
    CHARACTER_LIFE_CONFLICT,
    DUPLICATE_CHARACTER_ID,
    CHARACTER_NAME_CLASH,
    CHARACTER_ALIAS_CLASH,
    // Check 6.
    WORLD_WITHOUT_STYLE,
    WORLD_UNKNOWN_CATEGORY,
    WORLD_STALE_FIELDS,
    WORLD_NAME_ONLY,
    WORLD_RECOMMENDED_FIELDS,
    WORLD_TIMELINE_WITHOUT_TIME,
    WORLD_PERSON_REFERENCE,
    WORLD_ABSENT,
    WORLD_NAME_CLASH,
    DUPLICATE_WORLD_ID,
    TIMELINE_CONFLICT,
    // Check 7.
    DESIGN_WITHOUT_PREMISE,
    DESIGN_WITHOUT_CONFLICT,
    BEAT_CHAPTER_MISSING,
    BEAT_EMPTY,
    BEAT_ORDER_CLASH,
    FORESHADOW_WITHOUT_PLANTED_CHAPTER,
    FORESHADOW_WITHOUT_PAYOFF_CHAPTER,
    FORESHADOW_WITHOUT_PAYOFF_PLAN,
    FORESHADOW_CHAPTER_MISSING,
    // Check 8.
    GRAPH_NODE_WITHOUT_CHARACTER,
    GRAPH_NODE_NAME_DIFFERS,
    GRAPH_CHARACTER_ON_SEVERAL_NODES,
    GRAPH_CHARACTERS_MISSING,
    GRAPH_ISOLATED_NODES,
    // Check 9.
    MAP_UNKNOWN_AFFILIATION,
    MAP_NAME_SIMILAR,
    MAP_NAME_CLASH,
    // Check 10.
    LINK_CATALOG_FAILED,
    LINK_SOURCE_MISSING,
    LINK_TARGET_MISSING,
    LINK_UNLINKED_GROWTH,
    LINK_SAME_NAMES,
};

// One kind of finding. Location and message are templates in which %1 to %9 stand for the values
// given when the issue is made; an empty category is the world category label that the caller
// gives; the suggestion is the one used unless the caller gives its own.
struct DebugMessage {
    DebugMessageId id;
    QString severity;
    QString category;
    QString location;
    QString message;
    QString suggestion;
    QString target_type;  // empty: the issue names no record
};

// The closest-name suggestion of the map and affiliation findings.
inline const QString CLOSEST_NAME_SUGGESTION = QStringLiteral("可能對應「%1」；請核對後統一名稱並建立聯動。");

// Every row, in the order of DebugMessageId.
const QList<DebugMessage>& debug_messages();
const DebugMessage& debug_message(DebugMessageId id);

// The values that complete one row into an issue.
struct DebugIssueValues {
    QStringList location{};
    QStringList message{};
    QString chapter_id{};
    QString target_id{};   // the record's id, for rows with a target type
    QString category{};    // for the rows whose category is the world category's label
    QString suggestion{};  // in place of the row's own when not empty
};

// The template with %1 to %9 replaced by the values in one pass (a value holding "%1" stays as it
// is); a placeholder without a value stays too.
QString fill_debug_template(const QString& text, const QStringList& values);
NovelIssue debug_issue(DebugMessageId id, const DebugIssueValues& values = {});
