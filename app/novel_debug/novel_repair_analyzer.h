#pragma once
// Turns one issue of the novel check into a small, exactly located change of one stored record:
// which issues can be repaired, which fields of which record a repair may touch, the prompt that
// hands the record and the book text around it to the model, and the strict reading of the
// model's answer into a proposal. Nothing is written here; the apply step writes, after the author
// has seen the preview.
#include "app/novel_debug/novel_repair_records.h"
#include "app/world/world_schema_registry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class NovelProvider;

class NovelRepairAnalyzer {
public:
    // The categories of chapter issues that can be repaired.
    static inline const QStringList CHAPTER_CATEGORIES = {
        QStringLiteral("標點"),             QStringLiteral("章內重複"),         QStringLiteral("章節摘要"),
        QStringLiteral("重複內容"),         QStringLiteral("待處理標記"),       QStringLiteral("一致性：人物位置"),
        QStringLiteral("一致性：人物年齡"), QStringLiteral("一致性：技能條件"), QStringLiteral("一致性：時間順序"),
        QStringLiteral("一致性：死亡狀態"), QStringLiteral("一致性：物品持有"), QStringLiteral("一致性：技能使用者")};
    // The character fields a general character repair may set (never the name, alias, age, custom
    // fields or id).
    static inline const QStringList CHARACTER_FIELDS = {
        QStringLiteral("role"),       QStringLiteral("tags"),       QStringLiteral("goals"),
        QStringLiteral("notes"),      QStringLiteral("status"),     QStringLiteral("secrets"),
        QStringLiteral("abilities"),  QStringLiteral("appearance"), QStringLiteral("background"),
        QStringLiteral("weaknesses"), QStringLiteral("personality"), QStringLiteral("relationships")};
    static constexpr qsizetype CHAPTER_CONTEXT_CHARS = 18000;
    static constexpr qsizetype EXCERPT_CHARS = 12000;
    static constexpr qsizetype MAP_CONTEXT_CHARS = 12000;

    // Reads the book's world categories at once: raises the registry's RuntimeError when
    // custom_categories.json cannot be read. A copy shares the provider, so a repair worker that
    // outlives its page still holds it.
    NovelRepairAnalyzer(const QString& project_root, std::shared_ptr<NovelProvider> provider);
    // The same on a provider the caller keeps alive for as long as the analyzer is used.
    NovelRepairAnalyzer(const QString& project_root, NovelProvider& provider);

    // Whether the issue can be repaired at all (reads nothing).
    static bool supports(const NovelIssue& issue);
    // Asks the model for a repair and validates it. Raises RuntimeError with the text the author
    // sees; the provider's errors (GenerationCancelledError included) pass through. The world
    // categories are read again first, so a category made since the page was built is known.
    NovelRepairProposal analyze(const NovelIssue& issue, const std::function<bool()>& cancel_check = {});
    // SHA-256 (lower-case hex) of the mapping as canonical JSON: keys sorted at every level, "," and
    // ":" without blanks, non-ASCII kept, UTF-8.
    static QString data_hash(const ordered_json& data);

    const QString& project_root() const { return project_root_; }

private:
    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    WorldSchemaRegistry schema_registry_;
};
