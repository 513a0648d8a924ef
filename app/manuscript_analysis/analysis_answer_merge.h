#pragma once
// What stage 2 of a manuscript analysis collects from the model's chunk answers: each item of an
// answer is checked and capped into a record of the story database, repeats across chunks fill in
// the first record rather than duplicate it, new map entries are laid out on a grid, the stage-1
// candidates that the model left out are added by rule, identity reveals become character cards,
// and finally everything the book already holds is dropped again while the links between the
// records keep the book's own names. Nothing here is written to the book.
//
// The state keeps, per kind, the order in which each key was first added; that order is the order
// of the proposal's lists. Keys fold case: a character is one per case-folded name, a world entry
// one per (category, case-folded name), a map entry one per (kind, case-folded name), a link one per
// signature (source type, source name, relation, target type, target name, the names and the
// relation case-folded).
#include "app/characters/character.h"
#include "app/common/json_text.h"
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"
#include "app/map_editor/map_entry.h"
#include "app/world/world_entry.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>

class CanonicalEntityRegistry;
class WorldSchemaRegistry;
struct ClassificationCandidate;

class AnalysisAnswerMerge {
public:
    // Caps of the texts taken from an answer, in characters.
    static constexpr qsizetype NAME_CHARS = 200;
    static constexpr qsizetype CHARACTER_FIELD_CHARS = 2000;
    static constexpr qsizetype CATEGORY_CHARS = 40;
    static constexpr qsizetype WORLD_FIELD_CHARS = 3000;
    static constexpr qsizetype TAG_CHARS = 80;
    static constexpr int MAX_TAGS = 30;
    static constexpr qsizetype MAP_KIND_CHARS = 20;
    static constexpr qsizetype AFFILIATION_CHARS = 300;
    static constexpr qsizetype DESCRIPTION_CHARS = 3000;
    static constexpr qsizetype LINK_TYPE_CHARS = 50;
    static constexpr qsizetype RELATION_CHARS = 100;
    static constexpr qsizetype WARNING_CHARS = 500;
    // How much of a stage-1 evidence excerpt a rule-found record's note quotes.
    static constexpr qsizetype FALLBACK_EXCERPT_CHARS = 300;

    // Both are read, never copied: they must outlive the merge.
    AnalysisAnswerMerge(const WorldSchemaRegistry& schema_registry, const QSet<QString>& allowed_link_types);

    // --- The steps, in the order an analysis runs them ---
    // Adds one chunk's answer object. Lists that are missing or not lists count as empty; an
    // invalid item is skipped with a warning carrying its record's message. Never raises.
    void merge_answer(const ordered_json& answer);
    // Adds the stage-1 candidates of status new and review that no answer gave, in their order.
    // Records already present are never replaced.
    void add_rule_fallback(const QList<ClassificationCandidate>& candidates);
    // The names the identity resolver is asked about: the stage-1 character candidates that are
    // not in conflict, in their order.
    static QStringList identity_candidate_names(const QList<ClassificationCandidate>& candidates);
    // Adds the resolver's reveals, and for each a character card of the revealed name or the
    // revealed aliases on the card already proposed.
    void add_identity_reveals(const QList<CharacterIdentityUpdate>& updates);
    // Drops every proposed character, world entry and map entry that names exactly one record of
    // the book in its category, and turns the link names that do into the record's own name
    // (links are kept; those that then coincide are merged into the first). Identity updates stay.
    void apply_canon_filter(const CanonicalEntityRegistry& canon);

    // --- The builders of one answer item (ValueError with the record's message) ---
    static Character build_character(const ordered_json& item);
    WorldEntry build_world_entry(const ordered_json& item) const;
    // `position`: the entry's place on the grid (see grid_position).
    static MapEntry build_map_entry(const ordered_json& item, int position);
    LinkSpec build_link(const ordered_json& item) const;

    // The centre of the n-th new map entry (from 0): five a row 280 apart from x 160, rows 190
    // apart from y 140; x and y held at most 80 inside the map, so from the sixth row on every row
    // lies on the last one.
    static QPointF grid_position(int position);
    // An answer value as a record's text: an object or list as its JSON text (non-ASCII kept); an
    // absent value, null, an empty text, zero or false as the empty text; anything else as its
    // text form; then trimmed and cut to `limit` characters.
    static QString answer_text(const ordered_json& value, qsizetype limit);
    // The signature under which a link is kept.
    static QString link_signature(const LinkSpec& link);

    // --- What has been collected, in first-added order ---
    const QList<Character>& characters() const { return characters_; }
    const QList<WorldEntry>& world_entries() const { return world_entries_; }
    const QList<MapEntry>& map_entries() const { return map_entries_; }
    const QList<LinkSpec>& link_specs() const { return links_; }
    const QList<CharacterIdentityUpdate>& identity_updates() const { return identity_updates_; }
    // In the order they arose, each once.
    const QStringList& warnings() const { return warnings_; }
    void add_warning(const QString& warning);

private:
    void merge_character(Character character);
    void merge_world_entry(WorldEntry entry);
    bool add_character_if_new(Character character);
    bool add_world_entry_if_new(WorldEntry entry);
    bool add_link_if_new(LinkSpec link);

    const WorldSchemaRegistry& schema_registry_;
    const QSet<QString>& allowed_link_types_;

    QList<Character> characters_;
    QHash<QString, qsizetype> character_index_;
    QList<WorldEntry> world_entries_;
    QHash<QString, qsizetype> world_index_;
    QList<MapEntry> map_entries_;
    QSet<QString> map_keys_;
    QList<LinkSpec> links_;
    QSet<QString> link_keys_;
    QList<CharacterIdentityUpdate> identity_updates_;
    QSet<QString> identity_keys_;
    QStringList warnings_;
    QSet<QString> warning_set_;
};
