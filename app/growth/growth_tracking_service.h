#pragma once
// The only writer of growth events and error records: turns a change of a character, a world
// entry, a relation or link, or a chapter's linked update into growth events, and a failed
// operation into an error record. Keeps nothing but its store, so services on one file may be used
// from several places (and threads) one after the other; each operation re-reads the file under
// its lock.
//
// The events of one change (a character edit that changed several fields, a linked update) are
// appended by one read and one write of the log, so that an edit costs one rewrite of the file
// however many fields it changed. When a later event of the change cannot be made, the events made
// before it are still written, then the error is raised.
#include "app/growth/growth_record_repository.h"

#include "app/characters/character.h"

#include <QList>
#include <QString>

#include <array>
#include <exception>
#include <optional>

class WorldEntry;
struct Chapter;
class LinkedUpdateCandidate;

// The record an error concerns, and extra text (passed by name; all optional).
struct GrowthErrorSubject {
    QString entity_type = QStringLiteral("system");
    QString entity_id{};
    QString entity_name{};
    QString context{};
};

class GrowthTrackingService {
public:
    // The audited character fields in the order of their events, with the label of each event
    // ("更新" + label). The other fields (appearance, weaknesses, background, secrets, tags, notes)
    // are not audited.
    struct CharacterLabel {
        const char* field;
        QString label;
        QString CharacterFields::*member;
    };
    static const std::array<CharacterLabel, 9> CHARACTER_LABELS;

    static inline const QString MANUAL = QStringLiteral("manual");

    explicit GrowthTrackingService(GrowthRecordRepository repository);

    const GrowthRecordRepository& repository() const { return repository_; }

    // Makes one event of the fields given and appends it. Raises the record's ValueError or the
    // store's RuntimeError.
    GrowthEvent record_event(const GrowthEvent::Fields& fields);

    // Appends an error record whose message is the error's text. Never raises: nothing is stored
    // when the operation or the text is blank, and a failure to store the record is swallowed, so
    // that callers may use it inside their own error handling.
    void record_error(const QString& operation, const QString& error, const GrowthErrorSubject& subject = {}) noexcept;
    void record_error(const QString& operation, const std::exception& error,
                      const GrowthErrorSubject& subject = {}) noexcept;

    // Without `before`: one event "建立人物". Otherwise one event "更新" + label for each audited
    // field whose text changed, then "更新自訂欄位：" + label for each custom label of either record
    // (in code-point order of the labels) whose value changed, a missing value being empty.
    // Type "character", the id and new name of `after`.
    void record_character_change(const std::optional<Character>& before, const Character& after,
                                 const QString& source = MANUAL);
    // Without `before`: one event "建立設定". Otherwise "更新名稱" when the name changed, then
    // "更新欄位：" + the field key for each key of either entry (in code-point order) whose text
    // changed. Type "world:" + the category of `after`, its id and new name.
    void record_world_change(const std::optional<WorldEntry>& before, const WorldEntry& after,
                             const QString& source = MANUAL);
    // One event of type "relation": "建立關係" when only `after` is non-empty, "刪除關係" when only
    // `before` is, "更新關係" otherwise.
    void record_relation_change(const QString& relation_id, const QString& relation_name,
                                const QString& before = QString(), const QString& after = QString(),
                                const QString& source = MANUAL);
    // One event per applied candidate whose record resolves to a character or world entry of the
    // lists after the apply (the candidate's category as event type, source "正文連動"); candidates
    // that name no record (chapter links, foreshadows, story events) leave none.
    void record_linked_update(const Chapter& chapter, const QList<LinkedUpdateCandidate>& selected_candidates,
                              const QList<Character>& characters = {}, const QList<WorldEntry>& world_entries = {});

private:
    // Makes the events one after the other and appends them together; when one cannot be made,
    // appends those made before it and raises its error.
    void record_all(const QList<GrowthEvent::Fields>& events);

    GrowthRecordRepository repository_;
};
