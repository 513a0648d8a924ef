// The apply and the undo of ChapterLinkedUpdateCoordinator.
#include "app/chapters/desk/chapter_linked_update_coordinator.h"

#include "app/books/book_paths.h"
#include "app/books/data_store_locks.h"
#include "app/books/operation_journal.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/data_safety/journalled_book_write.h"
#include "app/entity_links/entity_types.h"
#include "app/relationship_graph/relationship_graph_synchronizer.h"

#include <QHash>

#include <set>

namespace {

using Coordinator = ChapterLinkedUpdateCoordinator;
using Candidate = LinkedUpdateCandidate;

// Trims, then case-folds, so two names that differ only in surrounding spaces or letter case share
// one index key and are treated as the same record.
QString name_key(const QString& name) { return text::case_fold(text::trimmed(name)); }
// Trims the category but does not case-fold it, so category matching stays case-sensitive while
// the name part does not.
QString entry_key(const QString& category, const QString& name) {
    // The U+001F separator keeps category and name from running together: ("ab", "c") and ("a",
    // "bc") give different keys, though plain joining would make both "abc".
    return text::trimmed(category) + QChar(0x1F) + name_key(name);
}

// Gives an empty list when the key is missing or its value is not an array; each array item is
// turned into text, whatever its JSON type.
QStringList json_texts(const ordered_json& payload, const char* key) {
    QStringList texts;
    if (const auto found = payload.find(key); found != payload.end() && found->is_array())
        for (const ordered_json& item : *found) texts.append(json_to_text(item));
    return texts;
}

// The texts of a story-event candidate's payload and the event's fields they fill.
const std::pair<const char*, QString StoryEvent::Fields::*> STORY_EVENT_TEXTS[] = {
    {"event_type", &StoryEvent::Fields::event_type},
    {"actor_name", &StoryEvent::Fields::actor_name},
    {"target_name", &StoryEvent::Fields::target_name},
    {"target_category", &StoryEvent::Fields::target_category},
    {"location_name", &StoryEvent::Fields::location_name},
    {"content", &StoryEvent::Fields::content},
    {"reason", &StoryEvent::Fields::reason},
    {"action", &StoryEvent::Fields::action},
    {"object_name", &StoryEvent::Fields::object_name},
    {"recipient_name", &StoryEvent::Fields::recipient_name},
    {"time_text", &StoryEvent::Fields::time_text},
    {"actor_id", &StoryEvent::Fields::actor_id},
    {"object_id", &StoryEvent::Fields::object_id},
    {"recipient_id", &StoryEvent::Fields::recipient_id},
    {"location_id", &StoryEvent::Fields::location_id},
    {"evidence_id", &StoryEvent::Fields::evidence_id},
};

// Gives 0 both for a missing key and for a value that is not a whole number, so callers cannot
// tell "absent" from a real 0; collect_event relies on this by treating 0 as "not given".
qint64 json_number(const ordered_json& payload, const char* key) {
    const auto found = payload.find(key);
    if (found == payload.end()) return 0;
    return json_whole_number(*found).value_or(0);
}

// The stores an apply changes, as read after its backup, and what it changed in them.
class LinkedUpdateApplier {
public:
    // Takes the store contents by value and works on its own copies; nothing reaches disk until
    // apply saves the flagged lists.
    LinkedUpdateApplier(const Chapter& chapter, const LinkedUpdateReport& report, QList<Character> characters,
                        QList<WorldEntry> world, StoryDesignDocument design, QList<EntityLink> links)
        : chapter(chapter), report(report), characters(std::move(characters)), world(std::move(world)),
          design(std::move(design)), links(std::move(links)) {
        // QHash::insert replaces an earlier value, so when two stored records share a name key the
        // later one in the list is the one found by name.
        for (int i = 0; i < this->characters.size(); ++i) index_character(i);
        for (int i = 0; i < this->world.size(); ++i) index_entry(i);
        for (int i = 0; i < this->design.foreshadows.size(); ++i)
            foreshadow_by_id.insert(this->design.foreshadows[i].item_id, i);
        // Preloading every stored link's signature lets add_link skip a link that already exists,
        // as well as one added twice in the same apply.
        for (const EntityLink& link : this->links) link_signatures.insert(link.signature());
    }

    // The first pass: new characters and world entries, each with its link from the chapter.
    void create(const Candidate& candidate);
    // The second pass: every other kind of change.
    void change(const Candidate& candidate);

    // Held by reference: the chapter and report must outlive the applier, as they do in apply,
    // where both are locals of the same scope.
    const Chapter& chapter;
    const LinkedUpdateReport& report;
    QList<Character> characters;
    QList<WorldEntry> world;
    StoryDesignDocument design;
    QList<EntityLink> links;
    // New events are only gathered here; apply hands them to the event store in one upsert after
    // both passes.
    QList<StoryEvent> events;
    // Counters grow once per change, not once per record, so one character can add several to
    // character_count (for example two relationship lines).
    LinkedUpdateApplyResult counts;
    // These flags decide which stores apply saves; a store whose flag stays false is not written
    // at all.
    bool characters_changed = false;
    bool world_changed = false;
    bool foreshadows_changed = false;
    bool links_changed = false;

private:
    // Also called for records appended during the first pass, so second-pass lookups by id or name
    // find characters created in the same apply.
    void index_character(int i) {
        character_by_id.insert(characters[i].character_id, i);
        character_by_name.insert(name_key(characters[i].name), i);
    }
    void index_entry(int i) {
        world_by_id.insert(world[i].entry_id, i);
        world_by_name.insert(entry_key(world[i].category, world[i].name), i);
    }
    // The pointer points into the QList and is only good until the next append to characters.
    Character* character_named(const QString& name) {
        const auto found = character_by_name.constFind(name_key(name));
        return found == character_by_name.cend() ? nullptr : &characters[*found];
    }
    WorldEntry* entry_named(const QString& category, const QString& name) {
        const auto found = world_by_name.constFind(entry_key(category, name));
        return found == world_by_name.cend() ? nullptr : &world[*found];
    }
    // The id of a named end of a link, or empty when it names no stored or new record.
    QString resolve(const QString& type, const QString& name) {
        if (type == entity_types::CHARACTER) {
            const Character* character = character_named(name);
            return character ? character->character_id : QString();
        }
        if (type.startsWith(entity_types::WORLD_PREFIX)) {
            const WorldEntry* entry = entry_named(type.mid(entity_types::WORLD_PREFIX.size()), name);
            return entry ? entry->entry_id : QString();
        }
        return QString();
    }
    void add_link(const QString& source_type, const QString& source_id, const QString& relation,
                  const QString& target_type, const QString& target_id, const QString& description);
    void add_relationship_line(const QString& character_id, const QString& line);
    void set_location(Character& character, const QString& location);
    void set_world_field(WorldEntry& entry, const Candidate& candidate);
    void collect_event(const Candidate& candidate);

    QHash<QString, int> character_by_id;
    QHash<QString, int> character_by_name;
    QHash<QString, int> world_by_id;
    QHash<QString, int> world_by_name;
    QHash<QString, int> foreshadow_by_id;
    std::set<EntityLinkSignature> link_signatures;
};

void LinkedUpdateApplier::add_link(const QString& source_type, const QString& source_id, const QString& relation,
                                   const QString& target_type, const QString& target_id, const QString& description) {
    // Made first, so that its twin is looked for among the values the file will read back.
    EntityLink link(source_type, source_id, relation, target_type, target_id,
                    text::left(description, Coordinator::MAX_LINK_DESCRIPTION_CHARS));
    // A link whose signature is already known is dropped silently and counts nothing, so selecting
    // the same link twice adds it once.
    if (!link_signatures.insert(link.signature()).second) return;
    links.append(link);
    links_changed = true;
    ++counts.link_count;
    // Only character-to-character links also write relationship lines on both characters.
    if (link.source_type != entity_types::CHARACTER || link.target_type != entity_types::CHARACTER) return;
    const auto source = character_by_id.constFind(link.source_id);
    const auto target = character_by_id.constFind(link.target_id);
    // Both ends must be characters held here (stored or created this apply); otherwise the link is
    // still kept but no lines are written.
    if (source == character_by_id.cend() || target == character_by_id.cend()) return;
    const QString source_name = characters[*source].name;
    const QString target_name = characters[*target].name;
    // Each end gets a line naming the other end and the relation: linking A to B as "mentor" adds
    // "B：mentor" to A and "A：mentor" to B.
    add_relationship_line(link.source_id, target_name + QStringLiteral("：") + relation);
    add_relationship_line(link.target_id, source_name + QStringLiteral("：") + relation);
}

// Callers make sure the id is indexed; value() on a missing id would give 0 and pick the first
// character.
void LinkedUpdateApplier::add_relationship_line(const QString& character_id, const QString& line) {
    Character& character = characters[character_by_id.value(character_id)];
    QStringList lines;
    // The existing text is split, trimmed and stripped of blank lines, and that cleaned form is
    // what gets saved when a line is added.
    for (const QString& existing : text::split_lines(character.relationships)) {
        QString trimmed = text::trimmed(existing);
        if (!trimmed.isEmpty()) lines.append(std::move(trimmed));
    }
    // An exact match returns before anything is written, so the cleanup above is thrown away and
    // the flag and count stay as they were.
    if (lines.contains(line)) return;
    lines.append(line);
    character.relationships = lines.join(QChar(u'\n'));
    characters_changed = true;
    ++counts.character_count;
}

// Runs for every selected candidate before any change(), so links and edits by name in the second
// pass can reach records created here.
void LinkedUpdateApplier::create(const Candidate& candidate) {
    if (candidate.change_type() == Candidate::NEW_CHARACTER) {
        const QString name = text::trimmed(candidate.payload_text("name"));
        // Thrown inside apply's journalled write, so a blank name rolls back everything this apply
        // already wrote.
        if (name.isEmpty()) throw RuntimeError(Coordinator::BLANK_CHARACTER);
        // An existing character with the same name key is reused: no duplicate record, but the
        // chapter link below is still added.
        Character* character = character_named(name);
        if (!character) {
            characters.append(Character({.name = name,
                                         .notes = QStringLiteral("由正文連動確認新增；首次出場：") + chapter.title,
                                         .custom_fields = {{Coordinator::FIRST_APPEARANCE_FIELD, chapter.title}}}));
            // The new character is indexed at its position in the list right after it is appended.
            index_character(static_cast<int>(characters.size() - 1));
            characters_changed = true;
            ++counts.character_count;
            // Taken from last() after the append, since any pointer taken before the append may no
            // longer be good.
            character = &characters.last();
        }
        // The candidate's evidence becomes the link description, cut to MAX_LINK_DESCRIPTION_CHARS
        // inside add_link.
        add_link(entity_types::CHAPTER, chapter.chapter_id, QStringLiteral("正文出場"), entity_types::CHARACTER,
                 character->character_id, candidate.evidence());
    } else if (candidate.change_type() == Candidate::NEW_WORLD_ENTRY) {
        const QString category = text::trimmed(candidate.payload_text("category"));
        const QString name = text::trimmed(candidate.payload_text("name"));
        // Either part blank aborts the whole apply in the same way as a blank character name.
        if (category.isEmpty() || name.isEmpty()) throw RuntimeError(Coordinator::BLANK_WORLD_ENTRY);
        WorldEntry* entry = entry_named(category, name);
        if (!entry) {
            WorldFields fields;
            bool has_notes = false;
            // Only a JSON object under "fields" is read; anything else leaves the entry with just
            // the default notes field.
            if (const auto given = candidate.payload().find("fields"); given != candidate.payload().end() &&
                                                                        given->is_object()) {
                for (auto field = given->begin(); field != given->end(); ++field) {
                    const QString key = to_q(field.key());
                    // Keys that are blank after trimming are skipped, but kept keys are stored
                    // untrimmed.
                    if (text::trimmed(key).isEmpty()) continue;
                    fields.append({key, json_to_text(field.value())});
                    // The check compares the untrimmed key, so " notes" does not count as notes
                    // and the default notes are added as well.
                    has_notes = has_notes || key == QLatin1String("notes");
                }
            }
            // A notes field is added with the chapter title as its source only when the payload
            // gave none.
            if (!has_notes) fields.append({QStringLiteral("notes"), QStringLiteral("由正文連動確認新增；來源：") + chapter.title});
            world.append(WorldEntry(category, name, fields, {QStringLiteral("正文連動")}));
            index_entry(static_cast<int>(world.size() - 1));
            world_changed = true;
            ++counts.world_count;
            entry = &world.last();
        }
        // Only the exact category "location" gets the scene relation; every other category is
        // linked as a mention.
        const bool location = category == QLatin1String("location");
        add_link(entity_types::CHAPTER, chapter.chapter_id,
                 location ? QStringLiteral("正文場景") : QStringLiteral("正文提及"), entity_types::world_type(category),
                 entry->entry_id, candidate.evidence());
    }
}

// Every custom field carrying the location label is overwritten, not just the first; one is
// appended when none exists.
void LinkedUpdateApplier::set_location(Character& character, const QString& location) {
    bool found = false;
    for (auto& [label, value] : character.custom_fields)
        if (label == Coordinator::LOCATION_FIELD) {
            value = location;
            found = true;
        }
    if (!found) character.custom_fields.append({Coordinator::LOCATION_FIELD, location});
    // Marked as changed and counted even when the new location equals the old one.
    characters_changed = true;
    ++counts.character_count;
}

// Field name and value come straight from the payload; the entry is touched, so its update stamp
// moves even if the value is the same.
void LinkedUpdateApplier::set_world_field(WorldEntry& entry, const Candidate& candidate) {
    entry.set_field(candidate.payload_text("field"), candidate.payload_text("value"));
    entry.touch();
    world_changed = true;
    ++counts.world_count;
}

// Builds an approved story event for this chapter, stamped with the report's content hash.
void LinkedUpdateApplier::collect_event(const Candidate& candidate) {
    const ordered_json& payload = candidate.payload();
    const auto text = [&](const char* key) { return candidate.payload_text(key); };
    StoryEvent::Fields f;
    f.chapter_id = chapter.chapter_id;
    f.chapter_title = chapter.title;
    f.sequence = json_number(payload, "sequence");
    // Each table key fills its field through the pointer to member, so adding a payload text field
    // only needs a new row in STORY_EVENT_TEXTS.
    for (const auto& [key, member] : STORY_EVENT_TEXTS) f.*member = text(key);
    f.evidence = candidate.evidence();
    f.confidence = candidate.confidence();
    f.status = StoryEvent::APPROVED;
    f.source_hash = report.content_hash();
    f.review_note = QStringLiteral("作者於正文連動預覽中勾選並確認");
    const qint64 score = json_number(payload, "confidence_score");
    // A payload score of 0 or a missing one falls back to the candidate's own score.
    f.confidence_score = score != 0 ? score : candidate.confidence_score();
    f.score_breakdown = json_texts(payload, "score_breakdown");
    // An empty payload breakdown falls back to the candidate's; context_evidence has no such
    // fallback.
    if (f.score_breakdown.isEmpty()) f.score_breakdown = candidate.score_breakdown();
    f.context_evidence = json_texts(payload, "context_evidence");
    events.append(StoryEvent(std::move(f)));
}

// Creation types reach this too and match no branch, as does any unknown type, so they are ignored
// in this pass.
void LinkedUpdateApplier::change(const Candidate& candidate) {
    const QString& type = candidate.change_type();
    const auto text = [&](const char* key) { return candidate.payload_text(key); };
    // The ids are taken as given and not checked against the stores; only the signature check in
    // add_link applies.
    if (type == Candidate::ENTITY_LINK) {
        add_link(text("source_type"), text("source_id"), text("relation_type"), text("target_type"), text("target_id"),
                 candidate.evidence());
    } else if (type == Candidate::ENTITY_LINK_BY_NAME) {
        const QString source_id = resolve(text("source_type"), text("source_name"));
        const QString target_id = resolve(text("target_type"), text("target_name"));
        // Either end failing to resolve aborts the whole apply instead of adding half a link.
        if (source_id.isEmpty() || target_id.isEmpty()) throw RuntimeError(Coordinator::NAME_UNRESOLVED);
        add_link(text("source_type"), source_id, text("relation_type"), text("target_type"), target_id,
                 candidate.evidence());
    } else if (type == Candidate::CHARACTER_LOCATION) {
        // An id missing here means the character went away after the preview, hence the error for
        // a changed character.
        const auto found = character_by_id.constFind(text("character_id"));
        if (found == character_by_id.cend()) throw RuntimeError(Coordinator::CHARACTER_CHANGED);
        set_location(characters[*found], text("location"));
    } else if (type == Candidate::CHARACTER_LOCATION_BY_NAME) {
        Character* character = character_named(text("character_name"));
        if (!character) throw RuntimeError(Coordinator::CHARACTER_NOT_STORED);
        set_location(*character, text("location"));
    } else if (type == Candidate::WORLD_FIELD) {
        const auto found = world_by_id.constFind(text("entry_id"));
        if (found == world_by_id.cend()) throw RuntimeError(Coordinator::WORLD_CHANGED);
        set_world_field(world[*found], candidate);
    } else if (type == Candidate::WORLD_FIELD_BY_NAME) {
        WorldEntry* entry = entry_named(text("category"), text("name"));
        if (!entry) throw RuntimeError(Coordinator::ITEM_NOT_STORED);
        set_world_field(*entry, candidate);
    } else if (type == Candidate::FORESHADOW_STATUS) {
        const auto found = foreshadow_by_id.constFind(text("item_id"));
        if (found == foreshadow_by_id.cend()) throw RuntimeError(Coordinator::FORESHADOW_CHANGED);
        // Whatever its status is now: the preview showed the change, and an undo takes it back.
        ForeshadowItem& foreshadow = design.foreshadows[*found];
        foreshadow.status = ForeshadowItem::PLANTED;
        foreshadow.planted_chapter = chapter.title;
        foreshadow.touch();
        foreshadows_changed = true;
        ++counts.foreshadow_count;
    } else if (type == Candidate::STORY_EVENT) {
        collect_event(candidate);
    }
}

}  // namespace

// Steps in order: pick the candidates, lock, check the chapter against the report, check for a
// standing journal, back up, read the stores, then write under a journal that can restore the
// backup.
LinkedUpdateApplyResult ChapterLinkedUpdateCoordinator::apply(const LinkedUpdateReport& report,
                                                              const QStringList& selected_ids) {
    // Ids matching no candidate are ignored and repeated ids collapse; the candidates keep the
    // report's order, not the order of selected_ids.
    const QSet<QString> wanted(selected_ids.cbegin(), selected_ids.cend());
    QList<LinkedUpdateCandidate> selected;
    for (const LinkedUpdateCandidate& candidate : report.candidates())
        if (wanted.contains(candidate.candidate_id())) selected.append(candidate);
    // Nothing matching is an error before any lock, backup or write.
    if (selected.isEmpty()) throw RuntimeError(NOTHING_SELECTED);

    // Every data file (and the stores this apply may create, and its history) from before the
    // backup to the end of a restore: a restore puts back the whole of data/, so no other writer of
    // this process may come between the reads below and the writes, or the restore that takes them
    // back (a write to another store meanwhile would be rolled back with them).
    const BookPaths book(project_root());
    // Locks taken while the applier is only reading, so the stores read below match what is later
    // written over them.
    const DataStoreLocks locks(book, {characters_.path(), world_.storage_path(), story_design_.storage_path,
                                      links_.path(), story_events_.storage_path(), graph_.storage_path,
                                      growth_.repository().storage_path(), history_.storage_path()});
    const NovelDocument document = novel_.load();
    const Chapter* found = _find_chapter(document, report.chapter_id());
    if (!found) throw RuntimeError(CHAPTER_GONE);
    const Chapter chapter = *found;
    // The stored chapter must match the report both in update stamp and in content hash; either
    // differing means the preview is out of date.
    if (chapter.updated_at != report.chapter_updated_at() || _content_hash(chapter.content) != report.content_hash())
        throw RuntimeError(CHAPTER_CHANGED);

    // Checked before create_backup, so if this refuses by throwing no backup has been made yet.
    OperationJournal::refuse_if_standing(book, OperationJournal::LINKED_UPDATE);
    const QString backup_path =
        backup_.create_backup(QStringLiteral("套用「") + chapter.title + QStringLiteral("」正文連動前"), BACKUP_PREFIX)
            .path();

    // A read failure here leaves the backup on disk and nothing written.
    LinkedUpdateApplier applier(chapter, report, characters_.load_all(), world_.load_all(), story_design_.load(),
                                links_.load_all());
    // Read up front with the other stores, so a read failure here also comes before any write.
    RelationshipGraph graph = graph_.load();

    // From the first write to the history record, a journal names the backup: killed in between,
    // the next opening puts the book (and the history) back as it was before the apply.
    LinkedUpdateApplyResult& counts = applier.counts;
    // The create pass runs in full before the change pass, then each store is saved only if its
    // flag was set.
    const auto write = [&] {
        for (const LinkedUpdateCandidate& candidate : selected) applier.create(candidate);
        for (const LinkedUpdateCandidate& candidate : selected) applier.change(candidate);

        if (applier.characters_changed) characters_.save_all(applier.characters);
        if (applier.world_changed) world_.save_all(applier.world);
        if (applier.foreshadows_changed) story_design_.save(applier.design);
        if (applier.links_changed) links_.save_all(applier.links);
        // The event count is what the store reports for the upsert, not the number of events
        // gathered.
        if (!applier.events.isEmpty()) counts.event_count = story_events_.upsert_many(applier.events);

        // The graph is synced only when characters or links changed; otherwise both graph counts
        // keep their starting values.
        if (applier.characters_changed || applier.links_changed) {
            const GraphSyncResult synced =
                RelationshipGraphSynchronizer::synchronize(applier.characters, applier.links, graph.nodes, graph.relations);
            // The graph is saved only when the sync changed something.
            if (synced.changed()) graph_.save(synced.nodes, synced.relations);
            counts.graph_node_count = synced.added_nodes;
            counts.graph_relation_count = synced.added_relations;
        }
        growth_.record_linked_update(chapter, selected, applier.characters, applier.world);
        // The history record comes last in the write, so the transaction id exists only when every
        // store write before it succeeded.
        counts.transaction_id = history_.record_applied(chapter, backup_path, selected).transaction_id();
    };
    // Handles a failed write; the two branches depend on whether the restore of the backup also
    // failed.
    const auto failed = [&](const JournalledWriteFailure& failure) {
        const GrowthErrorSubject subject{
            .entity_type = entity_types::CHAPTER, .entity_id = chapter.chapter_id, .entity_name = chapter.title};
        // Restore failed too: the error names the backup path so the author can restore by hand
        // from the data safety page.
        if (!failure.restore_cause.isEmpty()) {
            growth_.record_error(ERROR_OPERATION, failure.cause + QStringLiteral("；還原失敗：") + failure.restore_cause,
                                 subject);
            throw RuntimeError(FAILED_NOT_RESTORED + failure.cause + QStringLiteral("；") + failure.restore_cause +
                               QStringLiteral("。修改前的備份：") + backup_path +
                               QStringLiteral("，可在「資料安全／版本復原」頁還原。"));
        }
        // Written after the restore, so that the record stays in the restored log.
        growth_.record_error(ERROR_OPERATION, failure.cause, subject);
        // Both error paths throw, so apply never returns counts for a failed write.
        throw RuntimeError(FAILED_RESTORED + failure.cause);
    };
    // The history file is passed as well, so it is restored along with the data and the book and
    // history stay in step.
    write_under_journal(backup_, backup_path, OperationJournal::LINKED_UPDATE, {history_.storage_path()}, write, failed);
    counts.backup_path = backup_path;
    // The total counts stored changes only; graph nodes and relations added by the sync are not in
    // it.
    counts.applied_count =
        counts.link_count + counts.character_count + counts.world_count + counts.foreshadow_count + counts.event_count;
    return counts;
}

// Takes back the last applied linked update by restoring its backup, then marks that history
// record undone.
LinkedUpdateUndoResult ChapterLinkedUpdateCoordinator::undo_last() {
    // Every data file and the history, from the fingerprint to the end of the restore.
    const BookPaths book(project_root());
    const DataStoreLocks locks(book, {history_.storage_path()});

    // Only the last applied transaction can be taken back.
    const std::optional<LinkedUpdateTransaction> transaction = history_.last_applied();
    if (!transaction) throw RuntimeError(NOTHING_TO_UNDO);
    // Any write to the data after the apply changes the fingerprint and blocks the undo, so later
    // work is not lost by restoring.
    if (history_.data_fingerprint() != transaction->post_data_hash()) throw RuntimeError(DATA_CHANGED_SINCE);
    // Before the restore's safety backup; and only a journal this take-back began is ever finished
    // by it, never one that stood before.
    OperationJournal::refuse_if_standing(book, OperationJournal::LINKED_UPDATE_UNDO);
    // Set only once this call's own journal has begun, so finish_journal never closes a journal
    // that stood before.
    bool journal_begun = false;

    // The restore's own safety backup is the state before the take-back: once it is made, and before
    // data/ moves, a journal names it, so that a take-back killed before its history record is
    // written goes back to the applied data with the record still "applied".
    const auto journal_safety_backup = [&](const QString& safety_backup) {
        // An empty safety backup path means the current data could not be backed up; throwing
        // here, before the journal, stops the take-back.
        if (safety_backup.isEmpty())
            throw RuntimeError(QStringLiteral("目前資料有無法讀取的檔案，無法先備份，因此沒有復原正文連動。"));
        OperationJournal::begin(book, OperationJournal::LINKED_UPDATE_UNDO, safety_backup, {history_.storage_path()});
        journal_begun = true;
    };
    const auto finish_journal = [&] {
        if (journal_begun) OperationJournal::finish(book, OperationJournal::LINKED_UPDATE_UNDO);
    };
    // Placeholder until restore_backup returns; it is only read after a successful restore.
    RestoreResult restored{QString(), QString(), QString()};
    try {
        // The callback runs after the restore makes its safety backup and before data/ is
        // replaced, which is where the journal must begin.
        restored = backup_.restore_backup(transaction->backup_path(), journal_safety_backup);
    } catch (const std::exception&) {
        // If the restore throws after the journal began, the journal is closed because the data is
        // still as it was before the take-back.
        finish_journal();  // the data is as it was before the take-back
        throw;
    }
    // Built before the history update, so the error below can carry both backup paths.
    LinkedUpdateUndoResult result{.transaction_id = transaction->transaction_id(),
                                  .chapter_id = transaction->chapter_id(),
                                  .chapter_title = transaction->chapter_title(),
                                  .restored_backup_path = restored.backup_path(),
                                  .safety_backup_path = restored.safety_backup_path()};
    try {
        // The safety backup path is recorded with the undo, keeping the state before the take-back
        // findable.
        history_.mark_undone(transaction->transaction_id(), restored.safety_backup_path());
    } catch (const RuntimeError& error) {
        // The box below tells the author the data is restored and the record is not: a later
        // opening must not take the restore back on its own.
        finish_journal();
        // The journal is already finished, so the restored data stays even though the record still
        // reads as applied.
        throw HistoryNotUpdatedError(
            QStringLiteral("資料已還原為「") + transaction->chapter_title() +
                QStringLiteral("」最近一次正文連動前的狀態，但交易記錄未能更新，這筆連動仍會顯示為可復原。\n\n復原來源：\n") +
                result.restored_backup_path + QStringLiteral("\n\n復原前安全備份：\n") + result.safety_backup_path +
                QStringLiteral("\n\n") + error.message(),
            result);
    }
    // Finished only after the history record is written; a kill before this point sends the next
    // opening back to the applied data.
    finish_journal();
    return result;
}
