#pragma once
// What one manuscript analysis proposes to the author, and what importing it did. A proposal
// names the records it would link or rename by the names the manuscript gives them; only the
// import turns names into records of the book. None of these records is stored in a file.
#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/common/apply_result.h"
#include "app/map_editor/map_entry.h"
#include "app/world/world_entry.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A proposed link between two records given by their types and names. Immutable.
class LinkSpec {
public:
    // Types are entity reference types: character, graph_character, "world:" + category key, "map:"
    // + region, faction or city. ValueError "分析聯動缺少必要欄位。" when any of the first five is
    // empty or white space only; every value is kept as given, untrimmed.
    LinkSpec(QString source_type, QString source_name, QString relation_type, QString target_type,
             QString target_name, QString description = QString());

    const QString& source_type() const { return source_type_; }
    const QString& source_name() const { return source_name_; }
    const QString& relation_type() const { return relation_type_; }
    const QString& target_type() const { return target_type_; }
    const QString& target_name() const { return target_name_; }
    const QString& description() const { return description_; }
    // The link as the author reads it: "source —relation→ target".
    QString label() const;

    bool operator==(const LinkSpec& other) const = default;

private:
    QString source_type_;
    QString source_name_;
    QString relation_type_;
    QString target_type_;
    QString target_name_;
    QString description_;
};

// A character first known by a title or a generic name who is later named. Immutable.
class CharacterIdentityUpdate {
public:
    // The names trimmed; ValueError "人物身分更新缺少正式名稱。" when the canonical name is then
    // empty. Aliases trimmed, empty ones and repeats dropped, the first of each kept in order.
    CharacterIdentityUpdate(const QString& previous_name, const QString& canonical_name,
                            const QStringList& aliases = {}, QString evidence = QString(),
                            QString confidence = QStringLiteral("中"));

    // The existing generic character card that the reveal renames, or empty.
    const QString& previous_name() const { return previous_name_; }
    const QString& canonical_name() const { return canonical_name_; }
    // Titles and former names to keep as aliases.
    const QStringList& aliases() const { return aliases_; }
    const QString& evidence() const { return evidence_; }
    const QString& confidence() const { return confidence_; }  // "高" or "中"

    bool operator==(const CharacterIdentityUpdate& other) const = default;

private:
    QString previous_name_;
    QString canonical_name_;
    QStringList aliases_;
    QString evidence_;
    QString confidence_;
};

// Everything one analysis proposes. Mutable: the proposal editor replaces it with an edited copy.
struct ManuscriptAnalysisProposal {
    QString source_path;            // of the analysed import proposal
    QString source_format;
    NovelDocument source_document;  // its chapters are what an import of chapters adds
    QString target_state_digest;    // the book's state digest when the analysis ended
    QList<Character> characters{};
    QList<WorldEntry> world_entries{};
    QList<MapEntry> map_entries{};
    QList<LinkSpec> link_specs{};
    QList<CharacterIdentityUpdate> identity_updates{};
    QStringList warnings{};         // without repeats: add them through add_warning
    int analyzed_chars = 0;         // characters of the evidence packet sent to the model
    int total_chars = 0;            // characters of the whole source text
    int chunk_count = 0;

    // Appends a warning unless the proposal already holds it.
    void add_warning(const QString& warning);
    // One line counting the proposal: "章節 n｜人物 n｜設定 n（equipment 2、skill 1）｜地圖 n｜聯動 n｜身分更新 n";
    // the part in brackets, world entries per category key in sorted key order, only when there is
    // a world entry.
    QString counts_text() const;
};

// What an import of a proposal did; summary() and passed() are those of every apply result.
struct AnalysisApplyResult : ApplyResult {
    // Added records per kind: chapters, characters, world, map, links, graph_nodes, graph_relations.
    QMap<QString, int> imported_counts{};
    // Overwritten records per kind: chapters, characters, world, map, links.
    QMap<QString, int> updated_counts{};
};
