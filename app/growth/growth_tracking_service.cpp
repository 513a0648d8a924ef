/*
 * Compares before and after states of characters and world entries field by field, or resolves the
 * record named by each applied linked-update candidate, and turns each difference into a
 * GrowthEvent::Fields value. Every multi-event path ends in record_all, which builds the
 * GrowthEvent objects (where ValueError can be raised) and passes the whole batch to the
 * repository's append_events. Linked updates first build a GrowthRecordIndex over the post-apply
 * lists, and growth_subject_of picks the record each candidate concerns; candidates whose resolved
 * record has no id or no name are skipped. record_error is the one path that catches everything,
 * so it can run inside other code's handlers.
 */
#include "app/growth/growth_tracking_service.h"

#include "app/chapters/chapter.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/entity_links/entity_types.h"
#include "app/linked_update/linked_update_candidate.h"
#include "app/world/world_entry.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

// Each entry pairs a key, the label used in the event type, and a pointer to the QString member
// read from both records; record_character_change walks this array in order, so reordering it
// reorders the events of one edit.
const std::array<GrowthTrackingService::CharacterLabel, 9> GrowthTrackingService::CHARACTER_LABELS = {{
    {"name", QStringLiteral("姓名"), &CharacterFields::name},
    {"alias", QStringLiteral("別名"), &CharacterFields::alias},
    {"age", QStringLiteral("年齡"), &CharacterFields::age},
    {"role", QStringLiteral("定位"), &CharacterFields::role},
    {"status", QStringLiteral("狀態"), &CharacterFields::status},
    {"personality", QStringLiteral("性格"), &CharacterFields::personality},
    {"goals", QStringLiteral("目標"), &CharacterFields::goals},
    {"abilities", QStringLiteral("能力／技能"), &CharacterFields::abilities},
    {"relationships", QStringLiteral("人物關係"), &CharacterFields::relationships},
}};

namespace {

// The value of a label in a list of (label, value) pairs; empty when missing.
template <typename Pairs>
QString growth_pair_value(const Pairs& pairs, const QString& label) {
    // Linear scan that returns the first match, so a label repeated within one list only ever
    // yields its first value.
    for (const auto& [key, value] : pairs)
        if (key == label) return value;
    return QString();
}

// The labels of both lists, each once, in ascending code-point order.
template <typename Pairs>
QStringList growth_union_labels(const Pairs& a, const Pairs& b) {
    QStringList labels;
    QSet<QString> seen;
    // Labels of a first, then of b, keep only their first sighting; the sort then makes the result
    // independent of either list's order, e.g. a = [(B,1),(A,2)] and b = [(C,3),(A,4)] give
    // [A,B,C].
    for (const Pairs* pairs : {&a, &b})
        for (const auto& pair : *pairs)
            if (!seen.contains(pair.first)) {
                seen.insert(pair.first);
                labels.append(pair.first);
            }
    std::sort(labels.begin(), labels.end(),
              [](const QString& x, const QString& y) { return text::compare_code_points(x, y) < 0; });
    return labels;
}

// A name as the lookups compare it: trimmed (as the stores keep names) and case-folded.
QString growth_name_key(const QString& name) { return text::case_fold(text::trimmed(name)); }

// The record a linked-update candidate concerns: type, id and name (an empty id: none).
struct GrowthSubject {
    QString type;
    QString id;
    QString name;
};

// The characters and world entries after an apply, looked up by id and by name; when names
// collide the later record wins.
class GrowthRecordIndex {
public:
    // The index keeps pointers into the caller's lists, so it is valid only while those lists live
    // unchanged; QHash::insert replaces an existing key, which is how the later record wins a
    // collision of names or ids.
    GrowthRecordIndex(const QList<Character>& characters, const QList<WorldEntry>& world_entries) {
        for (const Character& character : characters) {
            characters_by_id_.insert(character.character_id, &character);
            characters_by_name_.insert(growth_name_key(character.name), &character);
        }
        for (const WorldEntry& entry : world_entries) {
            entries_by_id_.insert(entry.entry_id, &entry);
            // World names are keyed by trimmed category plus name key; the category is trimmed but
            // not case-folded, so categories differing only in case stay apart.
            entries_by_name_.insert({text::trimmed(entry.category), growth_name_key(entry.name)}, &entry);
        }
    }

    const Character* character_with_id(const QString& id) const { return characters_by_id_.value(id); }
    const WorldEntry* entry_with_id(const QString& id) const { return entries_by_id_.value(id); }

    GrowthSubject character_named(const QString& name) const {
        const Character* found = characters_by_name_.value(growth_name_key(name));
        // A miss still yields the character type, but with empty id and name, which
        // record_linked_update treats as no subject.
        return found ? of(found) : GrowthSubject{entity_types::CHARACTER, {}, {}};
    }
    GrowthSubject entry_named(const QString& category, const QString& name) const {
        const QString clean = text::trimmed(category);
        const WorldEntry* found = entries_by_name_.value({clean, growth_name_key(name)});
        // On a miss the type is built from the trimmed category the caller passed, since there is
        // no stored entry to take it from.
        return found ? of(found) : GrowthSubject{entity_types::WORLD_PREFIX + clean, {}, {}};
    }

    static GrowthSubject of(const Character* c) { return {entity_types::CHARACTER, c->character_id, c->name}; }
    // Built from the stored record, so the event carries the record's own untrimmed name and
    // category rather than the candidate's text.
    static GrowthSubject of(const WorldEntry* e) { return {entity_types::WORLD_PREFIX + e->category, e->entry_id, e->name}; }

private:
    QHash<QString, const Character*> characters_by_id_;
    QHash<QString, const Character*> characters_by_name_;
    QHash<QString, const WorldEntry*> entries_by_id_;
    QHash<std::pair<QString, QString>, const WorldEntry*> entries_by_name_;
};

// The first rule that applies: new records by name, then the payload's character id, character
// name, named source, world entry id and world name; otherwise none.
GrowthSubject growth_subject_of(const LinkedUpdateCandidate& candidate, const GrowthRecordIndex& index) {
    // payload reads a payload field of the candidate by key; world_category falls back to "world"
    // when the candidate gives no category.
    const auto payload = [&](const char* key) { return candidate.payload_text(key); };
    const auto world_category = [&] {
        const QString category = payload("category");
        return category.isEmpty() ? QStringLiteral("world") : category;
    };
    // New-record candidates are looked up by name only, e.g. a new world entry with no category
    // and name "Harbor" resolves through category "world".
    if (candidate.change_type() == LinkedUpdateCandidate::NEW_CHARACTER) return index.character_named(payload("name"));
    if (candidate.change_type() == LinkedUpdateCandidate::NEW_WORLD_ENTRY)
        return index.entry_named(world_category(), payload("name"));
    // An id that matches no character does not end the search: control falls through to the
    // name-based rules below.
    if (const QString id = payload("character_id"); !id.isEmpty())
        if (const Character* found = index.character_with_id(id)) return GrowthRecordIndex::of(found);
    if (const QString name = payload("character_name"); !name.isEmpty()) return index.character_named(name);
    // The returned type is the payload's source_type (the character type when empty) even when
    // nothing matched; a type that is neither the character type nor starts with WORLD_PREFIX
    // leaves found empty, so the candidate is later skipped for its empty id.
    if (const QString name = payload("source_name"); !name.isEmpty()) {
        QString type = payload("source_type");
        if (type.isEmpty()) type = entity_types::CHARACTER;
        GrowthSubject found;
        if (type == entity_types::CHARACTER) found = index.character_named(name);
        else if (type.startsWith(entity_types::WORLD_PREFIX))
            found = index.entry_named(type.mid(entity_types::WORLD_PREFIX.size()), name);
        return {type, found.id, found.name};
    }
    // As with character_id, an entry id that matches nothing falls through to the name rule.
    if (const QString id = payload("entry_id"); !id.isEmpty())
        if (const WorldEntry* found = index.entry_with_id(id)) return GrowthRecordIndex::of(found);
    if (const QString name = payload("name"); !name.isEmpty()) return index.entry_named(world_category(), name);
    // The system subject has an empty id, so record_linked_update drops such candidates.
    return {QStringLiteral("system"), {}, {}};
}

}  // namespace

GrowthTrackingService::GrowthTrackingService(GrowthRecordRepository repository) : repository_(std::move(repository)) {}

GrowthEvent GrowthTrackingService::record_event(const GrowthEvent::Fields& fields) {
    // The event is built before the append, so a ValueError from its fields leaves the log
    // untouched.
    const GrowthEvent event(fields);
    repository_.append_event(event);
    return event;
}

void GrowthTrackingService::record_error(const QString& operation, const QString& error,
                                         const GrowthErrorSubject& subject) noexcept {
    try {
        // The blank checks sit inside the try, so nothing thrown while checking or storing can
        // escape the noexcept.
        if (text::trimmed(operation).isEmpty() || text::trimmed(error).isEmpty()) return;
        repository_.append_error(GrowthError(GrowthError::Fields{.operation = operation,
                                                                 .message = error,
                                                                 .entity_type = subject.entity_type,
                                                                 .entity_id = subject.entity_id,
                                                                 .entity_name = subject.entity_name,
                                                                 .context = subject.context}));
    } catch (...) {
        // The log itself failed: the caller is already handling an error of its own.
    }
}

void GrowthTrackingService::record_error(const QString& operation, const std::exception& error,
                                         const GrowthErrorSubject& subject) noexcept {
    // Converting the exception to text is guarded on its own; if error_message throws, no record
    // is written. The string overload then applies its blank checks.
    QString message;
    try {
        message = error_message(error);
    } catch (...) {
        return;
    }
    record_error(operation, message, subject);
}

void GrowthTrackingService::record_all(const QList<GrowthEvent::Fields>& events) {
    // made holds the events built so far; on a ValueError from the k-th fields, the k events
    // before it are appended and the same exception is rethrown, e.g. three fields whose second is
    // invalid store only the first. Any other exception from construction writes nothing.
    QList<GrowthEvent> made;
    made.reserve(events.size());
    try {
        for (const GrowthEvent::Fields& fields : events) made.append(GrowthEvent(fields));
    } catch (const ValueError&) {
        repository_.append_events(made);
        throw;
    }
    repository_.append_events(made);
}

void GrowthTrackingService::record_character_change(const std::optional<Character>& before, const Character& after,
                                                    const QString& source) {
    const auto event = [&](const QString& type, const QString& old_value, const QString& new_value) {
        return GrowthEvent::Fields{.entity_type = entity_types::CHARACTER,
                                   .entity_id = after.character_id,
                                   .entity_name = after.name,
                                   .event_type = type,
                                   .before = old_value,
                                   .after = new_value,
                                   .source = source};
    };
    if (!before) {
        // A new character yields exactly one creation event with an empty before value, whatever
        // fields it has.
        record_all({event(QStringLiteral("建立人物"), QString(), QStringLiteral("新增人物資料"))});
        return;
    }
    QList<GrowthEvent::Fields> events;
    for (const CharacterLabel& field : CHARACTER_LABELS) {
        // The pointer-to-member reads the same field from both records; comparison is exact
        // QString equality, so a change of whitespace or case counts as a change.
        const QString& old_value = (*before).*field.member;
        const QString& new_value = after.*field.member;
        if (old_value != new_value) events.append(event(QStringLiteral("更新") + field.label, old_value, new_value));
    }
    // A label present on one side only is compared with an empty string, so adding a custom field
    // with an empty value gives no event, while removing one with text gives an event whose after
    // is empty.
    for (const QString& label : growth_union_labels(before->custom_fields, after.custom_fields)) {
        const QString old_value = growth_pair_value(before->custom_fields, label);
        const QString new_value = growth_pair_value(after.custom_fields, label);
        if (old_value != new_value)
            events.append(event(QStringLiteral("更新自訂欄位：") + label, old_value, new_value));
    }
    // record_all is reached even when nothing changed, with an empty list.
    record_all(events);
}

void GrowthTrackingService::record_world_change(const std::optional<WorldEntry>& before, const WorldEntry& after,
                                                const QString& source) {
    const auto event = [&](const QString& type, const QString& old_value, const QString& new_value) {
        // The type uses the new category, and only the name and fields are compared, so a change
        // of category alone produces no event.
        return GrowthEvent::Fields{.entity_type = entity_types::WORLD_PREFIX + after.category,
                                   .entity_id = after.entry_id,
                                   .entity_name = after.name,
                                   .event_type = type,
                                   .before = old_value,
                                   .after = new_value,
                                   .source = source};
    };
    if (!before) {
        record_all({event(QStringLiteral("建立設定"), QString(), QStringLiteral("新增設定資料"))});
        return;
    }
    QList<GrowthEvent::Fields> events;
    // The name comparison comes first, so its event precedes the field events in stored order.
    if (before->name != after.name) events.append(event(QStringLiteral("更新名稱"), before->name, after.name));
    for (const QString& key : growth_union_labels(before->fields, after.fields)) {
        const QString old_value = growth_pair_value(before->fields, key);
        const QString new_value = growth_pair_value(after.fields, key);
        if (old_value != new_value) events.append(event(QStringLiteral("更新欄位：") + key, old_value, new_value));
    }
    record_all(events);
}

void GrowthTrackingService::record_relation_change(const QString& relation_id, const QString& relation_name,
                                                   const QString& before, const QString& after,
                                                   const QString& source) {
    QString type = QStringLiteral("更新關係");
    // Two empty values fall to the update type, e.g. before "" and after "" records the update
    // type with both values empty.
    if (before.isEmpty() && !after.isEmpty()) type = QStringLiteral("建立關係");
    else if (!before.isEmpty() && after.isEmpty()) type = QStringLiteral("刪除關係");
    record_event({.entity_type = QStringLiteral("relation"),
                  .entity_id = relation_id,
                  .entity_name = relation_name,
                  .event_type = type,
                  .before = before,
                  .after = after,
                  .source = source});
}

void GrowthTrackingService::record_linked_update(const Chapter& chapter,
                                                 const QList<LinkedUpdateCandidate>& selected_candidates,
                                                 const QList<Character>& characters,
                                                 const QList<WorldEntry>& world_entries) {
    // Built once, so every candidate resolves against the records as they stand after the apply.
    const GrowthRecordIndex index(characters, world_entries);
    QList<GrowthEvent::Fields> events;
    for (const LinkedUpdateCandidate& candidate : selected_candidates) {
        const GrowthSubject subject = growth_subject_of(candidate, index);
        // Both must be non-empty; a record found by lookup but stored with an empty name is
        // skipped too.
        if (subject.id.isEmpty() || subject.name.isEmpty()) continue;
        // Only this path attaches the chapter id and title and the candidate's evidence to an
        // event.
        events.append({.entity_type = subject.type,
                       .entity_id = subject.id,
                       .entity_name = subject.name,
                       .event_type = candidate.category(),
                       .before = candidate.before(),
                       .after = candidate.after(),
                       .chapter_id = chapter.chapter_id,
                       .chapter_title = chapter.title,
                       .evidence = candidate.evidence(),
                       .source = QStringLiteral("正文連動")});
    }
    // All candidates' events go through one record_all, so one chapter apply costs one rewrite of
    // the log.
    record_all(events);
}
