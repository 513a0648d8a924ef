/*
 * Applies an analysis proposal to the book as one guarded operation. apply() filters the chosen
 * options, locks the data files, compares the book's digest with the proposal's and refuses while
 * another journal stands. It then loads every store into an ImportBook, writes a snapshot and
 * opens a journal naming it. Merging happens in memory in a fixed order (identity updates, named
 * records, chapters, links); then the chosen stores are saved, the relationship graph is
 * synchronized and every store is read back to check counts. Any failure restores the snapshot,
 * and every outcome is reported through the result.
 */
#include "app/manuscript_analysis/manuscript_analysis_import_manager.h"

#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"
#include "app/data_safety/data_files_snapshot.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/manuscript_analysis/manuscript_analysis_engine.h"
#include "app/map_editor/map_repository.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/relationship_graph/relationship_graph_synchronizer.h"
#include "app/world/world_repository.h"

#include <QHash>
#include <QSet>

#include <map>

namespace {

using ImportStep = ManuscriptAnalysisImportManager::Step;
using AnalysisImport = ManuscriptAnalysisImportManager;

// Prefixes of the error lines: before any write, after a failed write, and when the snapshot
// restore also failed.
const QString IMPORT_PREPARE_FAILED = QStringLiteral("無法準備匯入：");
const QString IMPORT_WRITE_FAILED = QStringLiteral("分析資料收入失敗：");
const QString IMPORT_RESTORE_FAILED = QStringLiteral("自動還原也失敗：");
const QString IMPORT_RESTORED = QStringLiteral("已自動還原收入前的全部小說資料。");
// Source lines written into a chapter's notes: the first for an appended chapter, the second once
// at the end of an overwritten one.
const QString IMPORT_CHAPTER_ADDED_NOTE = QStringLiteral("來源：小說分析匯入");
const QString IMPORT_CHAPTER_OVERWRITTEN_NOTE = QStringLiteral("來源：小說分析覆蓋更新");
const QString IMPORT_ALIAS_JOINER = QStringLiteral("、");
// Extra keys of imported_counts for the graph additions, beside the option names.
const QString IMPORT_GRAPH_NODES = QStringLiteral("graph_nodes");
const QString IMPORT_GRAPH_RELATIONS = QStringLiteral("graph_relations");

// The stores of one book, as apply reads them.
struct ImportStores {
    // One repository per store, each on its own file of the book.
    explicit ImportStores(const BookPaths& paths)
        : characters(paths.characters()),
          novel(paths.novel()),
          world(paths.world()),
          map(paths.map()),
          graph(paths.character_relations()),
          links(paths.entity_links()) {}
    CharacterRepository characters;
    NovelRepository novel;
    WorldRepository world;
    MapRepository map;
    RelationshipGraphRepository graph;
    EntityLinkRepository links;
};

// What the book holds, read at the start of an import and changed in memory until written.
struct ImportBook {
    // Loaded whole from every store, chosen or not: links are resolved against all records, and
    // the graph is synchronized from characters and links.
    QList<Character> characters;
    NovelDocument novel;
    QList<WorldEntry> world;
    QList<MapEntry> map;
    RelationshipGraph graph;
    QList<EntityLink> links;
};

// Added records, and the ids of records replaced (each once, in the order first replaced).
struct ImportMergeCounts {
    int added = 0;
    QStringList updated_ids;
    QSet<QString> noted;

    // Keeps first-seen order without repeats: noting A, B, A leaves updated_ids as A, B.
    void note_updated(const QString& id) {
        if (noted.contains(id)) return;
        noted.insert(id);
        updated_ids << id;
    }
};

// ---- aliases and texts

QStringList import_alias_parts(const QString& alias) { return CanonicalEntityRegistry::split_value(alias); }

// The aliases as one alias text: each stripped, joined by "、", the first of exact repeats kept,
// empty ones and those that are the card's name (case-folded) left out.
QString import_joined_aliases(const QStringList& aliases, const QString& name) {
    const QString folded_name = text::case_fold(name);
    QStringList kept;
    for (const QString& alias : aliases) {
        const QString clean = text::trimmed(alias);
        // Repeats are exact-text matches, while the name check is case-folded: aliases " Li ",
        // "Li", "ANN" and "X" under the name Ann give "Li、X".
        if (clean.isEmpty() || kept.contains(clean) || text::case_fold(clean) == folded_name) continue;
        kept << clean;
    }
    return kept.join(IMPORT_ALIAS_JOINER);
}

// The incoming text, or the stored one when the analysis brought none.
QString import_kept_text(const QString& stored, const QString& incoming) {
    // Blank or whitespace-only incoming text keeps the stored one; other incoming text replaces it
    // as it is, untrimmed.
    return text::trimmed(incoming).isEmpty() ? stored : incoming;
}

// A card holds a folded name as its name or as any alias part, both compared case-folded.
bool import_has_name(const Character& card, const QString& folded) {
    if (text::case_fold(card.name) == folded) return true;
    for (const QString& alias : import_alias_parts(card.alias))
        if (text::case_fold(alias) == folded) return true;
    return false;
}

QString import_custom_value(const Character& card, const QString& label) {
    for (const auto& pair : card.custom_fields)
        if (pair.first == label) return pair.second;
    return {};
}

bool import_has_custom_label(const CustomFields& fields, const QString& label) {
    for (const auto& pair : fields)
        if (pair.first == label) return true;
    return false;
}

void import_set_custom(CustomFields& fields, const QString& label, const QString& value) {
    for (auto& pair : fields) {
        if (pair.first == label) {
            pair.second = value;
            return;
        }
    }
    fields.append({label, value});
}

// ---- identity updates

// Applies the updates in order to the cards; gives the ids of the cards changed.
QStringList import_identity_updates(QList<Character>& cards, const QList<CharacterIdentityUpdate>& updates,
                                    QStringList& warnings) {
    // Updates run one after another on the same list, so a later update finds a card by a name an
    // earlier one gave it.
    QStringList changed;
    for (const CharacterIdentityUpdate& update : updates) {
        const auto holders = [&cards](const QString& name) {
            QList<qsizetype> found;
            if (name.isEmpty()) return found;
            const QString folded = text::case_fold(name);
            for (qsizetype i = 0; i < cards.size(); ++i)
                if (import_has_name(cards[i], folded)) found << i;
            return found;
        };
        const QList<qsizetype> sources = holders(update.previous_name());
        const QList<qsizetype> targets = holders(update.canonical_name());
        // Only a name held by exactly one card counts: a name on two cards gives that side
        // nothing, and an empty name finds no card.
        const std::optional<qsizetype> source = sources.size() == 1 ? std::optional(sources[0]) : std::nullopt;
        const std::optional<qsizetype> target = targets.size() == 1 ? std::optional(targets[0]) : std::nullopt;
        // Both names sit on separate single cards, so applying the update would join two people;
        // it is left to the author instead.
        if (source && target && *source != *target) {
            warnings << QStringLiteral("人物身分「") + update.previous_name() + QStringLiteral(" → ") +
                            update.canonical_name() +
                            QStringLiteral("」兩端都已有獨立人物卡，為避免誤合併，已保留原資料並要求人工處理。");
            continue;
        }
        // The card holding the earlier name is preferred; the card holding the new name is used
        // only when the earlier name has no single holder. With "Masked Man" on card 2 alone and
        // Ann on none, card 2 becomes Ann and keeps "Masked Man" as an alias.
        const std::optional<qsizetype> chosen = source ? source : target;
        if (!chosen) continue;

        const Character& card = cards[*chosen];
        Character::Init init = card;
        QStringList aliases = import_alias_parts(card.alias);
        aliases += update.aliases();
        // A difference in case alone is not a rename; the card keeps its name, and the history
        // records only the added aliases.
        const bool renamed = text::case_fold(card.name) != text::case_fold(update.canonical_name());
        if (renamed) {
            aliases << card.name;
            init.name = update.canonical_name();
        }
        // Joined against the new name, so the canonical name never stays among its own aliases.
        init.alias = import_joined_aliases(aliases, update.canonical_name());

        const QString transition = renamed ? card.name + QStringLiteral(" → ") + update.canonical_name()
                                           : QStringLiteral("補充別名：") + update.aliases().join(IMPORT_ALIAS_JOINER);
        const QString history = import_custom_value(card, AnalysisImport::HISTORY_FIELD);
        bool history_written = false;
        // A transition already in the history is not written again, so repeating an update leaves
        // the history as it is.
        if (!history.contains(transition)) {
            const QString joined = history.isEmpty() ? transition : history + QLatin1Char('\n') + transition;
            // text::right keeps the last MAX_IDENTITY_TEXT characters, so the oldest lines are the
            // first to go.
            import_set_custom(init.custom_fields, AnalysisImport::HISTORY_FIELD, text::right(joined, AnalysisImport::MAX_IDENTITY_TEXT));
            history_written = true;
        }
        const QString evidence = import_custom_value(card, AnalysisImport::EVIDENCE_FIELD);
        bool evidence_written = false;
        // Blank evidence, or evidence already quoted, adds nothing.
        if (!update.evidence().isEmpty() && !evidence.contains(update.evidence())) {
            const QString joined = evidence.isEmpty() ? update.evidence() : evidence + QLatin1Char('\n') + update.evidence();
            import_set_custom(init.custom_fields, AnalysisImport::EVIDENCE_FIELD, text::right(joined, AnalysisImport::MAX_IDENTITY_TEXT));
            evidence_written = true;
        }
        cards[*chosen] = Character(std::move(init));
        // A new label beyond the card's limit is dropped when the card is rebuilt; the history may
        // take the last free place and leave the evidence out: say which did not fit.
        const CustomFields& kept = cards[*chosen].custom_fields;
        // A field counts as lost only if it was written this time and its label is absent from the
        // rebuilt card.
        const bool history_lost = history_written && !import_has_custom_label(kept, AnalysisImport::HISTORY_FIELD);
        const bool evidence_lost = evidence_written && !import_has_custom_label(kept, AnalysisImport::EVIDENCE_FIELD);
        if (history_lost || evidence_lost) {
            const QString what = history_lost && evidence_lost ? QStringLiteral("身分更新歷程與判定證據")
                                 : history_lost                ? AnalysisImport::HISTORY_FIELD
                                                               : AnalysisImport::EVIDENCE_FIELD;
            warnings << QStringLiteral("人物「") + cards[*chosen].name + QStringLiteral("」已有 ") +
                            QString::number(Character::MAX_CUSTOM_FIELDS) + QStringLiteral(" 個自訂欄位，未能寫入") + what +
                            QStringLiteral("。");
        }
        // Each changed card's id is given once, even when several updates touch it.
        if (!changed.contains(cards[*chosen].character_id)) changed << cards[*chosen].character_id;
    }
    return changed;
}

// ---- overwriting one record by another of the same name

// Tags text: the stored one, followed by the incoming tags it lacks.
QString import_merged_tag_text(const QString& stored, const QString& incoming) {
    // The stored text is never rewritten; incoming tags missing from it are appended once each.
    // Stored parts a, b with incoming parts b, c, c give the stored text plus "、c".
    const QStringList have = import_alias_parts(stored);
    QStringList added;
    for (const QString& tag : import_alias_parts(incoming))
        if (!have.contains(tag) && !added.contains(tag)) added << tag;
    if (added.isEmpty()) return stored;
    if (text::trimmed(stored).isEmpty()) return added.join(IMPORT_ALIAS_JOINER);
    return stored + IMPORT_ALIAS_JOINER + added.join(IMPORT_ALIAS_JOINER);
}

Character import_overwritten(const Character& stored, const Character& incoming) {
    Character::Init init = stored;
    for (const Character::TextField& field : Character::TEXT_FIELDS)
        init.*field.member = import_kept_text(stored.*field.member, incoming.*field.member);
    // Aliases are the union of both sides, cleaned against the merged name.
    init.alias = import_joined_aliases(import_alias_parts(stored.alias) + import_alias_parts(incoming.alias), init.name);
    init.tags = import_merged_tag_text(stored.tags, incoming.tags);
    // An incoming custom field overwrites only with a non-blank value; a blank one is added only
    // when its label is new.
    for (const auto& [label, value] : incoming.custom_fields)
        if (!text::trimmed(value).isEmpty() || !import_has_custom_label(init.custom_fields, label))
            import_set_custom(init.custom_fields, label, value);
    // The stored id survives, so existing links to the record still find it.
    init.character_id = stored.character_id;
    return Character(std::move(init));
}

WorldEntry import_overwritten(const WorldEntry& stored, const WorldEntry& incoming) {
    WorldFields fields = stored.fields;
    // Category, id, creation time and tags start from the stored entry; only the name may be taken
    // from the incoming one.
    WorldEntry merged(stored.category, import_kept_text(stored.name, incoming.name), fields, stored.tags,
                      stored.entry_id, stored.created_at);
    for (const auto& [key, value] : incoming.fields)
        if (!text::trimmed(value).isEmpty() || merged.field(key).isEmpty()) merged.set_field(key, value);
    for (const QString& tag : incoming.tags)
        if (!merged.tags.contains(tag)) merged.tags << tag;
    merged.touch();
    return merged;
}

MapEntry import_overwritten(const MapEntry& stored, const MapEntry& incoming) {
    // Only name, affiliation and description can change; kind and the rest stay as stored.
    MapEntry::Init init = stored;
    init.name = import_kept_text(stored.name, incoming.name);
    init.affiliation = import_kept_text(stored.affiliation, incoming.affiliation);
    init.description = import_kept_text(stored.description, incoming.description);
    MapEntry merged(std::move(init));
    merged.touch();
    return merged;
}

QString import_record_id(const Character& record) { return record.character_id; }
QString import_record_id(const WorldEntry& record) { return record.entry_id; }
QString import_record_id(const MapEntry& record) { return record.entry_id; }

// Keys of the name match: characters by folded name alone, world and map records by category or
// kind plus folded name, so one name under two categories is two records.
QString import_record_key(const Character& record) { return text::case_fold(record.name); }
QString import_record_key(const WorldEntry& record) {
    return record.category + QLatin1Char('\n') + text::case_fold(record.name);
}
QString import_record_key(const MapEntry& record) { return record.kind + QLatin1Char('\n') + text::case_fold(record.name); }

// Incoming records by name: a new name is appended as it comes (and met by later ones of that
// name); a known one is skipped, or with overwrite updated in its place under its own id.
template <typename Record>
ImportMergeCounts import_merge_named(QList<Record>& current, const QList<Record>& incoming, bool overwrite) {
    ImportMergeCounts counts;
    QHash<QString, qsizetype> by_key;
    by_key.reserve(current.size() + incoming.size());
    // If the store already holds two records of one key, the later one is the one met.
    for (qsizetype i = 0; i < current.size(); ++i) by_key.insert(import_record_key(current[i]), i);
    for (const Record& record : incoming) {
        const QString key = import_record_key(record);
        const auto found = by_key.constFind(key);
        if (found == by_key.constEnd()) {
            current.append(record);
            // With overwrite on, a second incoming record of this name is merged into the one just
            // appended, and its id is noted as updated although it was added in this run.
            by_key.insert(key, current.size() - 1);
            ++counts.added;
        } else if (overwrite) {
            Record& stored = current[*found];
            stored = import_overwritten(stored, record);
            counts.note_updated(import_record_id(stored));
        }
    }
    return counts;
}

// ---- chapters

QString import_overwritten_notes(const QString& stored, const QString& incoming) {
    QString kept = text::trimmed(stored);
    // A chapter overwritten before already ends with the source line; it is written once.
    if (kept.endsWith(IMPORT_CHAPTER_OVERWRITTEN_NOTE)) kept = text::trimmed(kept.chopped(IMPORT_CHAPTER_OVERWRITTEN_NOTE.size()));
    const QString added = text::trimmed(incoming);
    QStringList parts;
    if (!kept.isEmpty()) parts << kept;
    // Incoming notes already inside the stored ones are not repeated. Stored "draft" plus the
    // source line, with incoming "draft", give "draft" and one source line.
    if (!added.isEmpty() && !kept.contains(added)) parts << added;
    parts << IMPORT_CHAPTER_OVERWRITTEN_NOTE;
    return parts.join(QLatin1Char('\n'));
}

// Gives the chapters added; `counts` receives the ids of the chapters overwritten.
QList<Chapter> import_merge_chapters(NovelDocument& novel, const NovelDocument& incoming, bool overwrite,
                                     ImportMergeCounts& counts) {
    QList<Chapter> added;
    // Title (case-folded) -> index of its last chapter; title and content -> seen.
    QHash<QString, qsizetype> by_title;
    QSet<std::pair<QString, QString>> seen;
    for (qsizetype i = 0; i < novel.chapters.size(); ++i) {
        const QString title = text::case_fold(novel.chapters[i].title);
        // Of stored chapters sharing a folded title, the last is the one an overwrite reaches.
        by_title.insert(title, i);
        seen.insert({title, novel.chapters[i].content});
    }
    for (const Chapter& chapter : incoming.chapters) {
        const QString title = text::case_fold(chapter.title);
        // A chapter whose folded title and exact content are already present, stored or earlier in
        // this import, is skipped whether or not overwrite is on.
        if (seen.contains({title, chapter.content})) continue;
        seen.insert({title, chapter.content});
        const auto found = by_title.constFind(title);
        // Without overwrite, a known title with new content is appended as a further chapter.
        if (overwrite && found != by_title.constEnd()) {
            Chapter& stored = novel.chapters[*found];
            // The stored chapter takes the incoming title's spelling but keeps its id; content and
            // summary change only when the incoming ones are non-blank.
            stored.title = chapter.title;
            stored.content = import_kept_text(stored.content, chapter.content);
            stored.summary = import_kept_text(stored.summary, chapter.summary);
            stored.notes = import_overwritten_notes(stored.notes, chapter.notes);
            stored.touch();
            counts.note_updated(stored.chapter_id);
            continue;
        }
        // The source line follows any incoming notes; with no notes it stands alone after
        // trimming.
        Chapter appended(chapter.title, chapter.content, chapter.summary,
                         text::trimmed(chapter.notes + QLatin1Char('\n') + IMPORT_CHAPTER_ADDED_NOTE));
        novel.chapters.append(appended);
        // Later incoming chapters of this title now reach the appended one.
        by_title.insert(title, novel.chapters.size() - 1);
        added << appended;
    }
    // The book title is taken from the source only while it is blank or still the default title.
    if (text::trimmed(novel.novel_title).isEmpty() || text::trimmed(novel.novel_title) == NovelDocument::DEFAULT_TITLE)
        novel.novel_title = incoming.novel_title;
    return added;
}

// ---- links

using ImportNameKey = std::pair<QString, QString>;  // entity type, case-folded name

// Called after the records are merged, so links can reach records added in this import.
QHash<ImportNameKey, QString> import_name_index(const ImportBook& book) {
    QHash<ImportNameKey, QString> index;
    // The first record to claim a key keeps it.
    const auto claim_first = [&index](const QString& type, const QString& name, const QString& id) {
        const ImportNameKey key{type, text::case_fold(text::trimmed(name))};
        if (!index.contains(key)) index.insert(key, id);
    };
    for (const Character& card : book.characters) {
        // A character claims its name and each alias part, so a link may name either; a name
        // already claimed by an earlier card or alias stays with that one.
        claim_first(entity_types::CHARACTER, card.name, card.character_id);
        for (const QString& alias : import_alias_parts(card.alias))
            claim_first(entity_types::CHARACTER, alias, card.character_id);
    }
    for (const WorldEntry& entry : book.world) claim_first(entity_types::world_type(entry.category), entry.name, entry.entry_id);
    for (const MapEntry& entry : book.map) claim_first(entity_types::map_type(entry.kind), entry.name, entry.entry_id);
    for (const CharacterNode& node : book.graph.nodes)
        if (node.character_id.isEmpty()) claim_first(entity_types::GRAPH_CHARACTER, node.name, node.node_id);
    return index;
}

QString import_link_warning(const LinkSpec& link, const QString& reason) {
    return QStringLiteral("無法建立聯動：") + link.label() + QStringLiteral("（") + reason + QStringLiteral("）");
}

ImportMergeCounts import_merge_links(ImportBook& book, const QList<LinkSpec>& proposed_links, bool overwrite, QStringList& warnings) {
    ImportMergeCounts counts;
    const QHash<ImportNameKey, QString> names = import_name_index(book);
    std::map<EntityLinkSignature, qsizetype> by_signature;
    for (qsizetype i = 0; i < book.links.size(); ++i) by_signature.emplace(book.links[i].signature(), i);
    for (const LinkSpec& link : proposed_links) {
        const QString source_type = text::trimmed(link.source_type());
        const QString target_type = text::trimmed(link.target_type());
        const auto source = names.constFind({source_type, text::case_fold(text::trimmed(link.source_name()))});
        const auto target = names.constFind({target_type, text::case_fold(text::trimmed(link.target_name()))});
        if (source == names.constEnd() || target == names.constEnd()) {
            warnings << import_link_warning(link, QStringLiteral("找不到已收入的來源或目標"));
            continue;
        }
        // The relation type is folded, so "Owns" and "owns" between the same two records match one
        // stored link.
        const EntityLinkSignature signature{source_type, *source, text::case_fold(text::trimmed(link.relation_type())),
                                            target_type, *target};
        try {
            const auto found = by_signature.find(signature);
            if (found == by_signature.end()) {
                // If the constructor refuses the link, nothing is appended, and the ValueError
                // below turns it into a warning.
                book.links.append(EntityLink(source_type, *source, link.relation_type(), target_type, *target,
                                             link.description()));
                by_signature.emplace(signature, book.links.size() - 1);
                ++counts.added;
                continue;
            }
            EntityLink& stored = book.links[found->second];
            // Without overwrite, or with the same trimmed description, a known link stays as it
            // is.
            if (!overwrite || stored.description == text::trimmed(link.description())) continue;
            EntityLink::Init init = stored;
            // The rebuilt link starts from the stored one and takes the incoming relation type
            // spelling and description.
            init.relation_type = link.relation_type();
            init.description = link.description();
            EntityLink replacement(init);
            replacement.touch();
            stored = replacement;
            counts.note_updated(stored.link_id);
        } catch (const ValueError& refused) {
            // A link the record itself refuses (one record at both ends, a text too long).
            warnings << import_link_warning(link, refused.message());
        }
    }
    return counts;
}

// ---- reading back

void import_verify(const ImportStores& stores, const ImportBook& book, const QSet<QString>& chosen,
                   const std::optional<GraphSyncResult>& sync) {
    // Every store is read back, whatever was chosen: one that can no longer be read fails the import.
    const qsizetype characters = stores.characters.load_all().size();
    const qsizetype world = stores.world.load_all().size();
    const qsizetype map = stores.map.load_all().size();
    const qsizetype chapters = stores.novel.load().chapters.size();
    const qsizetype links = stores.links.load_all().size();
    const QList<std::tuple<QString, qsizetype, qsizetype>> compared = {
        {AnalysisImport::CHARACTERS, characters, book.characters.size()}, {AnalysisImport::WORLD, world, book.world.size()},
        {AnalysisImport::MAP, map, book.map.size()},                       {AnalysisImport::CHAPTERS, chapters, book.novel.chapters.size()},
        {AnalysisImport::LINKS, links, book.links.size()},
    };
    // Counts are compared only for the chosen stores, against the in-memory lists that were saved.
    for (const auto& [option, read, written] : compared)
        if (chosen.contains(option) && read != written)
            throw RuntimeError(option + QStringLiteral(" 寫入後數量核對不一致。"));
    // The graph is checked only when a synchronization ran, against its result, whether or not it
    // had to be saved.
    if (!sync) return;
    const RelationshipGraph graph = stores.graph.load();
    if (graph.nodes.size() != sync->nodes.size()) throw RuntimeError(QStringLiteral("人物關係圖節點寫入後數量核對不一致。"));
    if (graph.relations.size() != sync->relations.size())
        throw RuntimeError(QStringLiteral("人物關係圖關係線寫入後數量核對不一致。"));
}

// The same data files that the digest reads and the snapshot copies.
QStringList import_guarded_paths(const BookPaths& paths) {
    QStringList guarded;
    for (const QString& name : ManuscriptAnalysisEngine::DATA_FILES) guarded << paths.data_file(name);
    return guarded;
}

}  // namespace

ManuscriptAnalysisImportManager::ManuscriptAnalysisImportManager(const QString& project_root)
    : project_root_(resolved_path(project_root)) {}

QString ManuscriptAnalysisImportManager::snapshot_root() const {
    return BookPaths(project_root_).analysis_import_history_dir();
}

QString ManuscriptAnalysisImportManager::current_state_digest() const {
    return ManuscriptAnalysisEngine::project_state_digest(project_root_);
}

// Reads the digest afresh, so it raises for an unreadable data file as the digest does.
bool ManuscriptAnalysisImportManager::project_has_changed(const ManuscriptAnalysisProposal& proposal) const {
    return current_state_digest() != proposal.target_state_digest;
}

// Does nothing here; apply calls it with each step just before that step runs.
void ManuscriptAnalysisImportManager::step_reached(Step) const {}

// Gives the snapshot's path, which apply hands to the journal and to restore_snapshot().
QString ManuscriptAnalysisImportManager::write_snapshot() const {
    return data_files_snapshot::write(BookPaths(project_root_).data_dir(), ManuscriptAnalysisEngine::DATA_FILES,
                                      snapshot_root(), SNAPSHOT_PREFIX);
}

void ManuscriptAnalysisImportManager::restore_snapshot(const QString& snapshot_path) const {
    data_files_snapshot::restore(BookPaths(project_root_).data_dir(), ManuscriptAnalysisEngine::DATA_FILES, snapshot_path);
}

AnalysisApplyResult ManuscriptAnalysisImportManager::apply(const ManuscriptAnalysisProposal& proposal,
                                                           const QSet<QString>& options,
                                                           const std::optional<QString>& confirmed_state_digest,
                                                           bool overwrite_existing) const {
    AnalysisApplyResult result;
    QSet<QString> chosen;
    // Unknown options are dropped without a word; only the valid ones decide what is merged and
    // written.
    for (const QString& option : options)
        if (VALID_OPTIONS.contains(option)) chosen.insert(option);
    if (chosen.isEmpty()) {
        result.errors << QStringLiteral("請至少選擇一種要收入的資料。");
        return result;
    }

    try {
        const BookPaths paths(project_root_);
        // From the digest to the end of a restore no other writer of this process comes in: the
        // digest must describe what is snapshotted, and a restore must not undo another's change.
        const PathLockGuard lock(import_guarded_paths(paths));
        QString digest;
        try {
            // A digest that cannot be read stops the import before anything is loaded or written.
            digest = current_state_digest();
        } catch (const std::exception& error) {
            result.errors << IMPORT_PREPARE_FAILED + error_message(error);
            return result;
        }
        const bool changed = digest != proposal.target_state_digest;
        // A changed book goes ahead only with a confirmation of this very digest. Analysed at D0
        // and now at D1, a confirmation of D1 proceeds; no confirmation, or one of D0, is refused.
        if (changed && confirmed_state_digest != digest) {
            result.errors << QStringLiteral("分析完成後目前新書資料已有變更。若要繼續，必須再次確認覆蓋更新。");
            return result;
        }

        // Refused before the snapshot, and said as it is: nothing was attempted.
        try {
            OperationJournal::refuse_if_standing(paths, OperationJournal::ANALYSIS_IMPORT);
        } catch (const StandingJournalError& error) {
            result.errors << error.message();
            return result;
        }
        const ImportStores stores(paths);
        ImportBook book;
        try {
            // A store that cannot be read stops the import here, before the snapshot and with
            // nothing written.
            book.characters = stores.characters.load_all();
            book.novel = stores.novel.load();
            book.world = stores.world.load_all();
            book.map = stores.map.load_all();
            book.graph = stores.graph.load();
            book.links = stores.links.load_all();
            step_reached(ImportStep::Snapshot);
            // A snapshot that cannot be written stops here too, before any journal exists.
            result.snapshot_path = write_snapshot();
            // From the first write to the last, a journal names the snapshot: killed in between,
            // the next opening puts the stores back as the snapshot holds them.
            OperationJournal::begin_with_snapshot(paths, OperationJournal::ANALYSIS_IMPORT, result.snapshot_path,
                                                  ManuscriptAnalysisEngine::DATA_FILES);
        } catch (const StandingJournalError& error) {
            result.errors << error.message();
            return result;
        } catch (const std::exception& error) {
            result.errors << IMPORT_PREPARE_FAILED + error_message(error);
            return result;
        }
        // The journal goes once the stores are written and checked, or put back: the author is told
        // which, and a later opening must not roll back what is written after that.
        const auto finish_journal = [&] {
            try {
                OperationJournal::finish(paths, OperationJournal::ANALYSIS_IMPORT);
            } catch (const std::exception& error) {
                // A journal that cannot be finished adds an error, but the stores stay as written
                // or restored.
                result.errors << error_message(error);
            }
        };
        if (changed) result.warnings << QStringLiteral("已依使用者確認，在資料變更後繼續收入；寫入前已建立完整備份。");

        const bool characters = chosen.contains(CHARACTERS);
        const bool links = chosen.contains(LINKS);
        ImportMergeCounts character_counts, world_counts, map_counts, chapter_counts, link_counts;
        QList<Chapter> added_chapters;
        std::optional<GraphSyncResult> sync;
        try {
            // Identity updates run before the proposal's cards are matched, so an incoming card
            // meets a renamed card under its new name.
            if (characters) {
                for (const QString& id : import_identity_updates(book.characters, proposal.identity_updates, result.warnings))
                    character_counts.note_updated(id);
                const ImportMergeCounts merged = import_merge_named(book.characters, proposal.characters, overwrite_existing);
                character_counts.added = merged.added;
                // Ids from identity updates and from overwrites land in one list, each once.
                for (const QString& id : merged.updated_ids) character_counts.note_updated(id);
            }
            if (chosen.contains(WORLD)) world_counts = import_merge_named(book.world, proposal.world_entries, overwrite_existing);
            if (chosen.contains(MAP)) map_counts = import_merge_named(book.map, proposal.map_entries, overwrite_existing);
            if (chosen.contains(CHAPTERS))
                added_chapters = import_merge_chapters(book.novel, proposal.source_document, overwrite_existing, chapter_counts);
            // Links come last among the merges, so they can name records added above.
            if (links) link_counts = import_merge_links(book, proposal.link_specs, overwrite_existing, result.warnings);

            // All merging is done in memory; the writes follow in a fixed order, each only for a
            // chosen store.
            if (characters) {
                step_reached(ImportStep::WriteCharacters);
                stores.characters.save_all(book.characters);
            }
            if (chosen.contains(WORLD)) {
                step_reached(ImportStep::WriteWorld);
                stores.world.save_all(book.world);
            }
            if (chosen.contains(MAP)) {
                step_reached(ImportStep::WriteMap);
                stores.map.save_all(book.map);
            }
            if (chosen.contains(CHAPTERS)) {
                step_reached(ImportStep::WriteChapters);
                stores.novel.save(book.novel);
            }
            if (links) {
                step_reached(ImportStep::WriteLinks);
                stores.links.save_all(book.links);
            }
            // The graph is synchronized from the merged characters and links whenever either was
            // chosen, and saved only when that changed it.
            if (characters || links) {
                sync = RelationshipGraphSynchronizer::synchronize(book.characters, book.links, book.graph.nodes,
                                                                  book.graph.relations);
                if (sync->changed()) {
                    step_reached(ImportStep::SaveGraph);
                    stores.graph.save(sync->nodes, sync->relations);
                }
            }
            step_reached(ImportStep::VerifyCounts);
            // A failed count check throws like a failed write, so it too leads to the restore.
            import_verify(stores, book, chosen, sync);
        } catch (const std::exception& error) {
            result.errors << IMPORT_WRITE_FAILED + error_message(error);
            try {
                // The whole snapshot is put back, so stores written before the failure return to
                // their state before the import.
                restore_snapshot(result.snapshot_path);
                result.warnings << IMPORT_RESTORED;
            } catch (const std::exception& restore_error) {
                result.errors << IMPORT_RESTORE_FAILED + error_message(restore_error);
            }
            finish_journal();
            return result;
        }
        finish_journal();

        // result.chapter_id stays unset when no chapter was appended.
        if (!added_chapters.isEmpty()) result.chapter_id = added_chapters.first().chapter_id;
        const int nodes_added = sync ? sync->added_nodes : 0;
        const int relations_added = sync ? sync->added_relations : 0;
        // Stores not chosen report 0, as their counts were never filled.
        result.imported_counts = {{CHAPTERS, int(added_chapters.size())}, {CHARACTERS, character_counts.added},
                                  {WORLD, world_counts.added},            {MAP, map_counts.added},
                                  {LINKS, link_counts.added},             {IMPORT_GRAPH_NODES, nodes_added},
                                  {IMPORT_GRAPH_RELATIONS, relations_added}};
        result.updated_counts = {{CHAPTERS, int(chapter_counts.updated_ids.size())},
                                 {CHARACTERS, int(character_counts.updated_ids.size())},
                                 {WORLD, int(world_counts.updated_ids.size())},
                                 {MAP, int(map_counts.updated_ids.size())},
                                 {LINKS, int(link_counts.updated_ids.size())}};
        // count("新增人物 ", 3, " 位") gives "新增人物 3 位"; nesting it builds the graph line with both
        // counts.
        const auto count = [](const QString& before, int n, const QString& after) {
            return before + QString::number(n) + after;
        };
        const QString pieces = QStringLiteral(" 個"), people = QStringLiteral(" 位"), rows = QStringLiteral(" 筆");
        result.checks << count(QStringLiteral("新增章節 "), result.imported_counts[CHAPTERS], pieces)
                      << count(QStringLiteral("新增人物 "), character_counts.added, people)
                      << count(QStringLiteral("新增分類設定 "), world_counts.added, rows)
                      << count(QStringLiteral("新增地圖項目 "), map_counts.added, rows)
                      << count(QStringLiteral("新增跨資料聯動 "), link_counts.added, rows)
                      << (sync ? count(QStringLiteral("人物關係圖新增節點 "), nodes_added,
                                       count(QStringLiteral(" 個、新增關係線 "), relations_added, QStringLiteral(" 條")))
                               : QStringLiteral("人物關係圖未要求同步"))
                      << count(QStringLiteral("覆蓋章節 "), result.updated_counts[CHAPTERS], pieces)
                      << count(QStringLiteral("覆蓋人物 "), result.updated_counts[CHARACTERS], people)
                      << count(QStringLiteral("覆蓋分類設定 "), result.updated_counts[WORLD], rows)
                      << count(QStringLiteral("覆蓋地圖項目 "), result.updated_counts[MAP], rows)
                      << count(QStringLiteral("覆蓋跨資料聯動 "), result.updated_counts[LINKS], rows)
                      << QStringLiteral("寫入後已重新讀取並核對資料數量");

        // Proposed records not added, whether already present or repeated within the proposal: 10
        // proposed characters with 7 added count 3.
        qsizetype skipped = 0;
        if (characters) skipped += proposal.characters.size() - character_counts.added;
        if (chosen.contains(WORLD)) skipped += proposal.world_entries.size() - world_counts.added;
        if (chosen.contains(MAP)) skipped += proposal.map_entries.size() - map_counts.added;
        // With overwrite on, the overwrite note replaces the skip count.
        if (overwrite_existing)
            result.warnings << QStringLiteral("已依使用者確認覆蓋同名資料；所有原始識別碼均已保留，既有聯動不會因此斷開。");
        else if (skipped > 0)
            result.warnings << QStringLiteral("略過 ") + QString::number(skipped) +
                                   QStringLiteral(" 筆同名既有資料，沒有覆蓋原內容。");
    } catch (const std::exception& error) {
        // Nothing above is meant to get here; the author still gets words, never an exception.
        result.errors << IMPORT_WRITE_FAILED + error_message(error);
    }
    return result;
}
