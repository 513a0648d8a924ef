#pragma once
// Follows every character through the novel, chapter by chapter and sentence by sentence, and keeps
// a conservative, read-only record of six kinds of state: age, place, life, health, items and the
// skills used. The author's approved story events are applied first, at the sentence they name,
// and take precedence: a state type that an approved event handled is not inferred again from that
// sentence. Everything else comes from marker words, the names of characters, places, items and
// skills, and the narrative context resolver, which decides whose a marker word is.
//
// Two findings become issues: a character whom the character data marks as dead but who acts in
// the text, and a wounded character shown healthy without a recovery.
//
// The engine holds only the book's story-event store; every build starts afresh (the resolver and
// all working state belong to the call), so engines of their own may run at once in different
// threads.
#include "app/novel_debug/state_event.h"
#include "app/story_events/story_event_repository.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Character;
class MapEntry;
class WorldEntry;
struct NovelDocument;

// What a build of the ledger keeps for the next build of the same book: the records it read, its
// word tables, and its working state before every fourth chapter. A next build over the same
// characters, world entries, map entries and approved story events (read again only when the
// store's file changed) resumes before the first chapter whose id, title or text differs, instead
// of reading the whole book again, and stops reading where its working state is again the last
// build's at the same place with the same chapters after it, taking over the rest of that build.
// Its result is the same as a build from scratch. One holder, one thread at a time.
class LedgerResume {
public:
    LedgerResume();
    ~LedgerResume();
    LedgerResume(const LedgerResume&) = delete;
    LedgerResume& operator=(const LedgerResume&) = delete;

private:
    friend class StoryStateLedgerEngine;
    struct Kept;
    std::unique_ptr<Kept> kept_;
};

class StoryStateLedgerEngine {
public:
    // Marker tables, each in its fixed order. A sentence contains a table when one of its words is
    // a substring of the sentence.
    static const QStringList DEATH_MARKERS;
    static const QStringList REVIVAL_MARKERS;
    static const QStringList NON_ACTIVE_MARKERS;
    static const QStringList SEVERE_INJURY_MARKERS;
    static const QStringList INJURY_MARKERS;
    static const QStringList RECOVERY_MARKERS;
    static const QStringList HEALTHY_MARKERS;
    static const QStringList ACQUIRE_MARKERS;
    static const QStringList TRANSFER_MARKERS;
    static const QStringList LOSS_MARKERS;
    static const QStringList SKILL_MARKERS;
    static const QStringList LOCATION_MARKERS;

    static inline const QString CHECK_TIMELINE = QStringLiteral("一致性：人物狀態時間軸與傷勢過渡");
    static inline const QString CHECK_APPROVED_EVENTS = QStringLiteral("結構化事件中心：已核准事件優先");

    // With a book folder the engine reads the approved events of its data/story_events.json on
    // every build; without one (an empty text) it reads none.
    explicit StoryStateLedgerEngine(const QString& project_root = QString());

    // The ledger of the document over the given records. Raises nothing of its own: a story-event
    // store that cannot be read, or one over its limits, counts as having no approved events.
    StateLedgerResult build(const NovelDocument& document, const QList<Character>& characters,
                            const QList<WorldEntry>& world_entries, const QList<MapEntry>& map_entries) const;
    // The same with the approved events as a reader shared by several pages has them, in place of
    // the engine's own read of its store.
    StateLedgerResult build(const NovelDocument& document, const QList<Character>& characters,
                            const QList<WorldEntry>& world_entries, const QList<MapEntry>& map_entries,
                            QList<StoryEvent> approved_events) const;
    // The same, resuming what `resume` kept of the previous build where it still holds.
    StateLedgerResult build(const NovelDocument& document, const QList<Character>& characters,
                            const QList<WorldEntry>& world_entries, const QList<MapEntry>& map_entries,
                            LedgerResume& resume) const;

    // The character's age as its card gives it: the first run of one to three decimal digits that
    // does not follow a digit, its digits as written (full-width ones stay full width) followed by
    // " 歲"; empty when there is none. A text of 1000 thus gives "100 歲".
    static QString profile_age(const QString& age_text);
    // The age a sentence states: of the runs of one to three decimal digits that do not follow a
    // digit and are followed, after optional white space, by "歲", the first whose value lies
    // between 1 and 199, as its digits as written + " 歲"; empty when there is none. Chinese numerals
    // are not read.
    static QString stated_age(const QString& sentence);

private:
    // The approved events of the store; none without a book folder or when it cannot be read.
    QList<StoryEvent> approved_events() const;

    std::optional<StoryEventRepository> store_;
};
