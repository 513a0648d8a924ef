/*
 * Builds the story state ledger. Each chapter is read sentence by sentence, and a single token
 * scan finds marker words, place names, item and skill names and character names. The narrative
 * context resolver picks which named character a marker belongs to, and per-character working
 * states (age, life, health, location, items, skills) are updated, with a StateEvent recorded for
 * each change and a NovelIssue for suspicious transitions. Approved story events are applied first
 * at their sentence, and the state types they cover skip text inference there. LedgerResume keeps
 * a LedgerBuild between calls: marks, rewind, restore_state and append let it reread only from the
 * checkpoint before the first changed chapter, then splice in the previous output once the working
 * states meet again.
 */
#include "app/novel_debug/story_state_ledger_engine.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/common/file_util.h"
#include "app/common/file_version.h"
#include "app/common/hashing.h"
#include "app/common/rule_pattern.h"
#include "app/common/text.h"
#include "app/common/token_scanner.h"
#include "app/manuscript_analysis/narrative_context_resolver.h"
#include "app/map_editor/map_entry.h"
#include "app/novel_debug/diagnostic_text.h"
#include "app/world/world_entry.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

// Each marker table is matched as plain substrings through the shared TokenScanner. Order within a
// table does not matter; only which table a hit belongs to does.
const QStringList StoryStateLedgerEngine::DEATH_MARKERS = {
    QStringLiteral("死亡"), QStringLiteral("身亡"), QStringLiteral("死去"),
    QStringLiteral("斷氣"), QStringLiteral("被殺"), QStringLiteral("殞命")};
// track_life checks revival before death, so a sentence holding words of both tables sets the
// character alive.
const QStringList StoryStateLedgerEngine::REVIVAL_MARKERS = {
    QStringLiteral("復活"), QStringLiteral("甦醒"), QStringLiteral("重生"), QStringLiteral("生還"), QStringLiteral("假死")};
// These words change no state. They only keep a character who is dead by profile from raising the
// warning that they appear actively.
const QStringList StoryStateLedgerEngine::NON_ACTIVE_MARKERS = {
    QStringLiteral("回憶"), QStringLiteral("往事"), QStringLiteral("夢見"), QStringLiteral("照片"),
    QStringLiteral("遺體"), QStringLiteral("屍體"), QStringLiteral("墓碑"), QStringLiteral("提到"),
    QStringLiteral("名字"), QStringLiteral("曾經"), QStringLiteral("傳聞")};
// In track_health, recovery comes first, then healthy after an injury, then severe injury, then
// plain injury. So a sentence with both a severe and a plain injury word gives severely injured.
const QStringList StoryStateLedgerEngine::SEVERE_INJURY_MARKERS = {
    QStringLiteral("瀕死"), QStringLiteral("重傷"), QStringLiteral("奄奄一息"), QStringLiteral("命懸一線")};
// Any of these words, with no word from the three tables checked before it, marks the owner
// injured.
const QStringList StoryStateLedgerEngine::INJURY_MARKERS = {
    QStringLiteral("受傷"), QStringLiteral("負傷"), QStringLiteral("流血"),
    QStringLiteral("骨折"), QStringLiteral("中毒"), QStringLiteral("傷口")};
// A recovery word sets the character healthy, whatever their previous health.
const QStringList StoryStateLedgerEngine::RECOVERY_MARKERS = {
    QStringLiteral("痊癒"), QStringLiteral("康復"), QStringLiteral("治癒"), QStringLiteral("療傷完成"), QStringLiteral("傷勢恢復")};
// These words only matter after an injury, where they raise a missing-recovery warning.
const QStringList StoryStateLedgerEngine::HEALTHY_MARKERS = {
    QStringLiteral("毫髮無傷"), QStringLiteral("完好無損"), QStringLiteral("健步如飛"), QStringLiteral("行動自如")};
// Along with transfer words, these make track_items add the named items to the holder.
const QStringList StoryStateLedgerEngine::ACQUIRE_MARKERS = {
    QStringLiteral("持有"), QStringLiteral("拿著"), QStringLiteral("拿起"), QStringLiteral("拿到"),
    QStringLiteral("獲得"), QStringLiteral("撿起"), QStringLiteral("佩戴"), QStringLiteral("裝備")};
// Transfer words count as a gain for the holder. Through transfer_recipient, they also pick the
// one character named after the word.
const QStringList StoryStateLedgerEngine::TRANSFER_MARKERS = {
    QStringLiteral("交給"), QStringLiteral("遞給"), QStringLiteral("送給"), QStringLiteral("轉交")};
// Loss words take priority over every other item change for the same sentence.
const QStringList StoryStateLedgerEngine::LOSS_MARKERS = {
    QStringLiteral("失去"), QStringLiteral("丟失"), QStringLiteral("遺失"), QStringLiteral("交出"),
    QStringLiteral("被奪走"), QStringLiteral("損壞"), QStringLiteral("銷毀")};
// These words decide which named character a skill use in the sentence belongs to.
const QStringList StoryStateLedgerEngine::SKILL_MARKERS = {
    QStringLiteral("施展"), QStringLiteral("使用"), QStringLiteral("發動"),
    QStringLiteral("使出"), QStringLiteral("啟動"), QStringLiteral("釋放")};
// These words decide who moves. Without one, a sentence naming exactly one character still moves
// that character.
const QStringList StoryStateLedgerEngine::LOCATION_MARKERS = {
    QStringLiteral("來到"), QStringLiteral("抵達"), QStringLiteral("進入"), QStringLiteral("回到"),
    QStringLiteral("身處"), QStringLiteral("留在"), QStringLiteral("前往"), QStringLiteral("走進"),
    QStringLiteral("返回"), QStringLiteral("趕往"), QStringLiteral("位於")};

namespace {

using Engine = StoryStateLedgerEngine;

// The values of WorkingState::life_source. Only the profile source allows the warning that a
// profile-dead character appears.
const QString SOURCE_PROFILE = QStringLiteral("人物資料");
const QString SOURCE_DEFAULT = QStringLiteral("預設");
const QString SOURCE_TEXT = QStringLiteral("正文");
// This is also the single word of the AGE table, so age sentences are found by the same scan.
// stated_age compares its first UTF-16 unit.
const QString AGE_MARKER = QStringLiteral("歲");
const QString AGE_SUFFIX = QStringLiteral(" 歲");
// The before text of every skill event, since a skill use has no earlier state.
const QString NO_SKILL_BEFORE = QStringLiteral("—");
// Prefixes of the before and after texts of item events; each is followed by the item name.
const QString HELD = QStringLiteral("持有 ");
const QString ALREADY_HELD = QStringLiteral("已持有 ");
const QString NOT_HELD = QStringLiteral("未持有 ");
const QString LOST = QStringLiteral("失去 ");
const QString HANDED_TO = QStringLiteral("交給 ");

// World entry categories. Item and equipment entries are tracked together as items.
const QString ITEM_CATEGORY = QStringLiteral("item");
const QString EQUIPMENT_CATEGORY = QStringLiteral("equipment");
const QString SKILL_CATEGORY = QStringLiteral("skill");
const QString LOCATION_CATEGORY = QStringLiteral("location");

// Approved story event types the ledger applies.
const QString EVENT_LOCATION = QStringLiteral("location");
// The value of StoryEvent::event_type that sets health from an approved event.
const QString EVENT_HEALTH = QStringLiteral("health");
const QString EVENT_LIFE = QStringLiteral("life");
const QString EVENT_AGE = QStringLiteral("age");
const QString EVENT_SKILL_USE = QStringLiteral("skill_use");
const QString EVENT_ITEM_GAIN = QStringLiteral("item_gain");
const QString EVENT_ITEM_LOSS = QStringLiteral("item_loss");
// For a transfer, the giver loses the object and the named recipient receives it.
const QString EVENT_ITEM_TRANSFER = QStringLiteral("item_transfer");

// The marker tables as one scanner sees them, "歲" last.
enum Table { DEATH, REVIVAL, NON_ACTIVE, SEVERE_INJURY, INJURY, RECOVERY, HEALTHY, ACQUIRE, TRANSFER, LOSS, SKILL,
             // The order must match table_words, because the vocabulary lays out tokens table by
             // table in this order. TABLE_COUNT sizes the table boundary array.
             LOCATION, AGE, TABLE_COUNT };

// Life words. Without any of them, read_sentence passes every named actor to track_life.
const std::initializer_list<Table> LIFE_TABLES = {DEATH, REVIVAL};
const std::initializer_list<Table> HEALTH_TABLES = {SEVERE_INJURY, INJURY, RECOVERY, HEALTHY};
const std::initializer_list<Table> ITEM_TABLES = {ACQUIRE, TRANSFER, LOSS};

// Maps each table to its word list. Only AGE reaches the default branch, so AGE_WORDS holds the
// one age marker.
const QStringList& table_words(Table table) {
    static const QStringList AGE_WORDS = {AGE_MARKER};
    switch (table) {
    case DEATH: return Engine::DEATH_MARKERS;
    case REVIVAL: return Engine::REVIVAL_MARKERS;
    case NON_ACTIVE: return Engine::NON_ACTIVE_MARKERS;
    case SEVERE_INJURY: return Engine::SEVERE_INJURY_MARKERS;
    case INJURY: return Engine::INJURY_MARKERS;
    case RECOVERY: return Engine::RECOVERY_MARKERS;
    case HEALTHY: return Engine::HEALTHY_MARKERS;
    case ACQUIRE: return Engine::ACQUIRE_MARKERS;
    case TRANSFER: return Engine::TRANSFER_MARKERS;
    case LOSS: return Engine::LOSS_MARKERS;
    case SKILL: return Engine::SKILL_MARKERS;
    case LOCATION: return Engine::LOCATION_MARKERS;
    default: return AGE_WORDS;
    }
}


// Sorts by code point so the final lists come out in the same order whatever the set's hash order
// was.
QStringList sorted_by_code_point(const QSet<QString>& names) {
    QStringList list(names.cbegin(), names.cend());
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
    return list;
}

// A maximal run of decimal digits: UTF-16 bounds and its digits as ASCII (for their value); the
// digits as written are the text between the bounds.
struct DigitRun {
    // First UTF-16 index of the run.
    qsizetype begin = 0;
    // One past the last UTF-16 unit of the run.
    qsizetype end = 0;
    // One ASCII digit per code point of the run, so toInt gives its value.
    QString ascii;

    // Returns the digits exactly as they appear in the source text.
    QString written(const QString& s) const { return s.mid(begin, end - begin); }
};

// Every maximal run of Unicode decimal digits in the text, in order.
std::vector<DigitRun> digit_runs(const QString& s) {
    // For example, "age 17, born 2001" gives two runs: "17" and "2001". Characters outside the BMP
    // advance i by two units.
    std::vector<DigitRun> runs;
    DigitRun current;
    bool in_run = false;
    for (qsizetype i = 0; i < s.size();) {
        const auto [code_point, units] = text::code_point_at(s, i);
        const int value = digit_value(code_point);
        if (value >= 0) {
            // A new run starts where the first digit sits; end is then moved forward with each
            // digit.
            if (!in_run) current = DigitRun{i, i, QString()};
            in_run = true;
            current.ascii.append(QChar(u'0' + value));
            current.end = i + units;
        } else if (in_run) {
            runs.push_back(std::move(current));
            in_run = false;
        }
        i += units;
    }
    // A run that reaches the end of the text is not closed inside the loop, so it is added here.
    if (in_run) runs.push_back(std::move(current));
    return runs;
}

// Every word a sentence is matched against, in one scanner: the marker tables, the place names,
// the names of the item and skill entries, and the resolver's name tokens (only to know whether
// the sentence names anybody at all).
class SentenceVocabulary {
public:
    // Token indices form consecutive ranges: each marker table, then place names, then item names,
    // then skill names, then name tokens. The is_ and _of tests read these ranges.
    SentenceVocabulary(const QStringList& places, const QList<const WorldEntry*>& items,
                       const QList<const WorldEntry*>& skills, const QStringList& name_tokens) {
        for (int table = 0; table < TABLE_COUNT; ++table) {
            table_begin_[table] = int(tokens_.size());
            tokens_.append(table_words(Table(table)));
        }
        // This sentinel boundary lets table_end(AGE) give the index where the place names begin.
        table_begin_[TABLE_COUNT] = int(tokens_.size());
        place_begin_ = int(tokens_.size());
        tokens_.append(places);
        item_begin_ = int(tokens_.size());
        add_entries(items, item_entries_);
        skill_begin_ = int(tokens_.size());
        add_entries(skills, skill_entries_);
        name_begin_ = int(tokens_.size());
        tokens_.append(name_tokens);
        // Built once per build, so each sentence costs one scan however many words there are.
        scanner_ = TokenScanner(tokens_);
    }

    const TokenScanner& scanner() const { return scanner_; }
    int token_count() const { return int(tokens_.size()); }
    const QString& token(int index) const { return tokens_[index]; }
    int table_begin(Table table) const { return table_begin_[table]; }
    int table_end(Table table) const { return table_begin_[table + 1]; }
    // Place tokens run from place_begin_ up to the first item token.
    bool is_place(int token) const { return token >= place_begin_ && token < item_begin_; }
    // The entries (their places among the item or skill entries) named by a token; empty for a
    // token of another kind.
    const std::vector<int>* items_of(int token) const { return entries_of(token, item_begin_, skill_begin_, item_entries_); }
    // Indices returned here refer to the skills list passed to the constructor.
    const std::vector<int>* skills_of(int token) const {
        return entries_of(token, skill_begin_, name_begin_, skill_entries_);
    }
    // The name tokens come last, so every token from name_begin_ on is a name.
    bool is_name(int token) const { return token >= name_begin_; }

private:
    // One token per distinct name; each lists the entries of that name in world order.
    void add_entries(const QList<const WorldEntry*>& entries, std::vector<std::vector<int>>& of_token) {
        // Entries with the same name share one token. For example, two items both named X at
        // positions 2 and 5 give one token listing {2, 5}.
        QHash<QString, int> token_of_name;
        for (int i = 0; i < entries.size(); ++i) {
            const QString& name = entries[i]->name;
            if (!token_of_name.contains(name)) {
                token_of_name.insert(name, int(of_token.size()));
                tokens_.append(name);
                of_token.emplace_back();
            }
            of_token[std::size_t(token_of_name.value(name))].push_back(i);
        }
    }
    // Returns null outside [begin, end). Inside it, the returned list is the one for that token's
    // offset in the range.
    static const std::vector<int>* entries_of(int token, int begin, int end, const std::vector<std::vector<int>>& of) {
        return token >= begin && token < end ? &of[std::size_t(token - begin)] : nullptr;
    }

    QStringList tokens_;
    int table_begin_[TABLE_COUNT + 1] = {};
    int place_begin_ = 0;
    int item_begin_ = 0;
    int skill_begin_ = 0;
    int name_begin_ = 0;
    std::vector<std::vector<int>> item_entries_;
    std::vector<std::vector<int>> skill_entries_;
    TokenScanner scanner_;
};

// Where the vocabulary's words first occur in one sentence (code points).
class SentenceHits {
public:
    // first_ has one slot per vocabulary token, with -1 meaning not in the current sentence.
    explicit SentenceHits(const SentenceVocabulary& vocabulary)
        : vocabulary_(vocabulary), first_(std::size_t(vocabulary.token_count()), -1) {}

    // Only the slots the previous sentence set are reset, so clearing costs as many steps as that
    // sentence's hits, not the size of the vocabulary.
    void scan(const QString& sentence) {
        for (const int token : found_) first_[std::size_t(token)] = -1;
        found_.clear();
        for (const TokenScanner::Occurrence& occurrence : vocabulary_.scanner().occurrences(sentence)) {
            // Occurrences come by end position, so a word's first one comes first.
            qsizetype& first = first_[std::size_t(occurrence.token)];
            // Only the earliest occurrence of each token is kept. found_ lists each token once.
            if (first >= 0) continue;
            first = occurrence.start;
            found_.push_back(occurrence.token);
        }
    }

    qsizetype first(int token) const { return first_[std::size_t(token)]; }
    // The tokens that occur, in the order of their first occurrence's end.
    const std::vector<int>& found() const { return found_; }

    // True when any word of the table occurs in the sentence.
    bool contains(Table table) const { return earliest({table}) >= 0; }
    bool contains_any(std::initializer_list<Table> tables) const { return earliest(tables) >= 0; }
    // The smallest first position of a word of the tables; -1 when none occurs.
    qsizetype earliest(std::initializer_list<Table> tables) const {
        qsizetype best = -1;
        for (const Table table : tables) {
            for (int token = vocabulary_.table_begin(table); token < vocabulary_.table_end(table); ++token) {
                const qsizetype at = first_[std::size_t(token)];
                if (at >= 0 && (best < 0 || at < best)) best = at;
            }
        }
        return best;
    }

private:
    const SentenceVocabulary& vocabulary_;
    std::vector<qsizetype> first_;
    std::vector<int> found_;
};

// One character's state while the ledger is built.
struct WorkingState {
    QString age;  // empty while not known
    QString life;
    QString life_source;
    // Before any health change, health shows as unrecorded, not healthy.
    QString health = CharacterState::HEALTH_UNRECORDED;
    QString location;  // empty while not known
    QSet<QString> items;
    QSet<QString> known_skills;
    QSet<QString> used_skills;

    bool operator==(const WorkingState&) const = default;
};

// The characters a sentence names, in the resolver's order, and their names.
struct SentenceActors {
    // The same character can appear only once per name the resolver returns. Names that match no
    // character are dropped before this list is made.
    QList<int> who;  // places in the character list
    QStringList names;
};

// Where a change was seen: the chapter and the sentence (or the approved event).
struct Place {
    int chapter_index = 0;
    QString chapter_id;
    QString chapter_title;
    qint64 sentence_index = 0;
    QString evidence;
};

// One build of the ledger: the whole working state of one call.
class LedgerBuild {
public:
    // characters and world_entries are kept by reference or pointer and must outlive the build.
    // LedgerResume::Kept owns copies for this reason.
    LedgerBuild(const QList<Character>& characters, const QList<WorldEntry>& world_entries,
                const QList<MapEntry>& map_entries, QList<StoryEvent> approved);

    // Reads the chapters from `first_chapter` on (0-based); `at_chapter_start`, when given, is
    // called before each of them is read, with its place, and stops the run when it says false.
    void run(const NovelDocument& document, int first_chapter = 0,
             const std::function<bool(int)>& at_chapter_start = {});
    // The ledger so far; the build stays usable (see LedgerResume).
    StateLedgerResult result(bool approved_loaded) const;

    // What is read and changed while the chapters are read, as it stands between two chapters.
    struct Mark {
        // A deep copy of the working states, by character id.
        QHash<QString, WorkingState> states;
        // The resolver's remembered (sentence, actor) history, replayed on restore.
        std::vector<std::pair<int, QString>> history;
        QSet<QString> reported_dead;
        QSet<QPair<QString, QString>> reported_recovery;
        // events and issues are the counts of output already produced when the mark was taken.
        size_t events = 0;
        qsizetype issues = 0;

        // The same working state: from here on, the same chapters are read the same way.
        bool same_state(const Mark& other) const {
            // The output counts are left out, so two readings can match even after producing
            // different numbers of events.
            return states == other.states && history == other.history && reported_dead == other.reported_dead &&
                   reported_recovery == other.reported_recovery;
        }
    };
    // What the reading of chapters added to the ledger after a mark.
    struct Output {
        std::vector<StateEvent> events;
        QList<NovelIssue> issues;
    };
    Mark mark() const;
    // Back to a mark: what was read after it is forgotten, and handed back.
    Output rewind(const Mark& mark);
    // The working state of a mark, what was read since kept (a reading that fell back in step
    // with an earlier one takes over that reading's state at its end).
    void restore_state(const Mark& mark);
    // Appends what an earlier reading of the following chapters added (from `events` and `issues`
    // of `earlier` on), once the working state is that of the earlier reading at the same place.
    void append(Output&& earlier, size_t events, qsizetype issues);

private:
    // Fills each character's starting state from the profile and world entries.
    void prepare_states(const QList<const WorldEntry*>& items, const QList<const WorldEntry*>& skills);
    // `approved`: (sequence, event) pairs of the sentence's approved events, in stored order.
    void read_sentence(int chapter_index, const Chapter& chapter, const QString& digest, int number,
                       const QString& sentence, std::span<const std::pair<qint64, int>> approved);
    void apply_approved_event(int chapter_index, const StoryEvent& event, QSet<QString>& handled);
    // The actors whose name the resolver settles for the earliest marker of the tables.
    QList<int> actors_for(std::initializer_list<Table> tables, const SentenceActors& actors, const QString& sentence,
                          int number) const;
    // Returns the index of the single actor named after a transfer word, or -1.
    int transfer_recipient(const QList<int>& actors, const QString& sentence) const;

    void track_life(int who, const Place& at);
    void track_health(int who, const Place& at);
    void track_age(int who, const QString& age, const Place& at);
    void track_items(int who, int recipient, const QStringList& found_items, const Place& at);

    // Sets one string slot and records a change. It returns false and records nothing when the
    // value is unchanged.
    bool change(int who, QString WorkingState::*slot, const QString& event_type, const QString& value, const Place& at);
    // Appends one StateEvent. It changes no working state.
    void record(int who, const QString& event_type, const QString& before, const QString& after, const Place& at);
    // Goes through the pointer table, so characters that share an id read and write one state.
    WorkingState& state_of(int who) { return *state_of_[std::size_t(who)]; }

    // A reference: the caller's list must outlive the build.
    const QList<Character>& characters_;
    QStringList names_;                  // each character's name, trimmed as the resolver gives it
    QList<QStringList> tokens_;          // each character's name and whole alias
    QHash<QString, int> by_name_;        // a shared name: the later character
    QHash<QString, WorkingState> states_;  // by character id
    std::vector<WorkingState*> state_of_;   // by place in the character list (a shared id, one state)
    // Keeps name history across sentences so later sentences can be resolved against earlier ones.
    NarrativeContextResolver resolver_;
    // Declared after resolver_, whose tokens it needs during construction.
    SentenceVocabulary vocabulary_;
    // Declared after vocabulary_, which it references.
    SentenceHits hits_;
    QList<const WorldEntry*> items_;
    QList<const WorldEntry*> skills_;
    QList<StoryEvent> approved_;
    // By chapter id: (sequence, place in approved_) sorted by sequence, stored order kept within one.
    QHash<QString, std::vector<std::pair<qint64, int>>> approved_by_chapter_;
    QSet<QString> hashed_chapters_;  // chapters with an approved event tied to a version of the text
    // Characters already warned about appearing while dead by profile, each warned once per build.
    QSet<QString> reported_dead_;
    // (character id, chapter id) pairs already warned about a missing recovery.
    QSet<QPair<QString, QString>> reported_recovery_;
    std::vector<StateEvent> events_;  // grows without copying; handed over once at the end
    // Only the issues of this member are used. result() builds the states and events anew.
    StateLedgerResult result_;
};

// Returns pointers into entries, in their order, so the list must outlive the returned pointers.
QList<const WorldEntry*> entries_of(const QList<WorldEntry>& entries, std::initializer_list<const QString*> categories) {
    QList<const WorldEntry*> found;
    for (const WorldEntry& entry : entries) {
        if (std::any_of(categories.begin(), categories.end(), [&](const QString* c) { return entry.category == *c; }))
            found.append(&entry);
    }
    return found;
}

// Map entries and location entries, without repeats, longest first.
QStringList place_names(const QList<WorldEntry>& world_entries, const QList<MapEntry>& map_entries) {
    // For example, map names "Hall" and "Great Hall" plus location "Hall" give "Great Hall",
    // "Hall".
    QStringList names;
    for (const MapEntry& entry : map_entries) names.append(entry.name);
    for (const WorldEntry* entry : entries_of(world_entries, {&LOCATION_CATEGORY})) names.append(entry->name);
    // Duplicate names are removed, along with the empty name, so no token matches empty text.
    names.removeDuplicates();
    names.removeAll(QString());
    // A stable sort keeps map names ahead of location names of equal length.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return text::length(a) > text::length(b); });
    return names;
}

// items_ and skills_ are computed with the same filters as the lists given to vocabulary_, so the
// vocabulary's entry indices index straight into them.
LedgerBuild::LedgerBuild(const QList<Character>& characters, const QList<WorldEntry>& world_entries,
                         const QList<MapEntry>& map_entries, QList<StoryEvent> approved)
    : characters_(characters),
      resolver_(characters),
      vocabulary_(place_names(world_entries, map_entries), entries_of(world_entries, {&ITEM_CATEGORY, &EQUIPMENT_CATEGORY}),
                  entries_of(world_entries, {&SKILL_CATEGORY}), resolver_.tokens()),
      hits_(vocabulary_),
      items_(entries_of(world_entries, {&ITEM_CATEGORY, &EQUIPMENT_CATEGORY})),
      skills_(entries_of(world_entries, {&SKILL_CATEGORY})),
      approved_(std::move(approved)) {
    // by_name_ keys on the trimmed name. When two characters share a name, the later insert wins.
    for (int i = 0; i < characters.size(); ++i) {
        names_.append(text::trimmed(characters[i].name));
        tokens_.append(diagnostic_text::character_tokens(characters[i]));
        by_name_.insert(names_[i], i);
    }
    prepare_states(items_, skills_);
    // Groups approved events by chapter while keeping their index into approved_.
    for (int i = 0; i < approved_.size(); ++i) {
        const StoryEvent& event = approved_[i];
        approved_by_chapter_[event.chapter_id()].emplace_back(event.sequence(), i);
        // Only chapters with a hashed event need a digest of their text while running.
        if (!event.source_hash().isEmpty()) hashed_chapters_.insert(event.chapter_id());
    }
    // A stable sort by sequence keeps stored order among events with the same sequence.
    for (auto& events : approved_by_chapter_) std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void LedgerBuild::prepare_states(const QList<const WorldEntry*>& items, const QList<const WorldEntry*>& skills) {
    // Owner and user fields are matched once each against every character's tokens, and the
    // abilities texts once each against every skill name.
    QStringList all_tokens;
    // Maps each token back to the character it came from, in step with all_tokens.
    std::vector<int> character_of_token;
    for (int i = 0; i < characters_.size(); ++i) {
        for (const QString& token : tokens_[i]) {
            all_tokens.append(token);
            character_of_token.push_back(i);
        }
    }
    // One scanner over every character's name and aliases. A field naming two characters gives
    // both.
    const TokenScanner token_scanner(all_tokens);
    const auto characters_named_in = [&](const QString& field) {
        QSet<int> named;
        for (const auto& occurrence : token_scanner.occurrences(field)) named.insert(character_of_token[std::size_t(occurrence.token)]);
        return named;
    };
    // Indexed by place in the character list, in step with characters_.
    QList<QSet<QString>> held(characters_.size());
    QList<QSet<QString>> known(characters_.size());
    for (const WorldEntry* item : items) {
        // An item's owner field grants the item to each character it names.
        for (const int who : characters_named_in(item->field(QStringLiteral("owner")))) held[who].insert(item->name);
    }
    QStringList skill_names;
    for (const WorldEntry* skill : skills) {
        skill_names.append(skill->name);
        // A skill's users field makes the skill known to each character it names.
        for (const int who : characters_named_in(skill->field(QStringLiteral("users")))) known[who].insert(skill->name);
    }
    // Skill names found in a character's abilities text also count as known skills.
    const TokenScanner skill_scanner(skill_names);
    for (int i = 0; i < characters_.size(); ++i) {
        for (const auto& occurrence : skill_scanner.occurrences(characters_[i].abilities))
            known[i].insert(skill_names[occurrence.token]);
    }

    for (int i = 0; i < characters_.size(); ++i) {
        const Character& character = characters_[i];
        WorkingState state;
        // A death word in the profile status makes the character dead by profile. Otherwise the
        // character is alive by default.
        const bool dead = diagnostic_text::contains_any(character.status, Engine::DEATH_MARKERS);
        state.life = dead ? CharacterState::DEAD : CharacterState::ALIVE;
        state.life_source = dead ? SOURCE_PROFILE : SOURCE_DEFAULT;
        // An age text without digits leaves the age empty, which shows as unknown.
        state.age = Engine::profile_age(character.age);
        state.items = held[i];
        state.known_skills = known[i];
        // Characters that share an id keep only the later state. Both entries of state_of_ then
        // point to it.
        states_.insert(character.character_id, std::move(state));
    }
    // No state is added later, so the hash keeps every value where it is.
    for (const Character& character : characters_) state_of_.push_back(&states_[character.character_id]);
}

// When at_chapter_start returns false, reading stops before that chapter and leaves the state as
// it was after the previous one.
void LedgerBuild::run(const NovelDocument& document, int first_chapter,
                      const std::function<bool(int)>& at_chapter_start) {
    for (int c = first_chapter; c < document.chapters.size(); ++c) {
        if (at_chapter_start && !at_chapter_start(c)) return;
        const Chapter& chapter = document.chapters[c];
        // The digest is computed only for chapters that have an approved event tied to a text
        // version.
        const QString digest = hashed_chapters_.contains(chapter.chapter_id) ? sha256_hex(chapter.content) : QString();
        const QStringList sentences = diagnostic_text::split_sentences(chapter.content);
        const auto listed = approved_by_chapter_.constFind(chapter.chapter_id);
        const std::span<const std::pair<qint64, int>> events =
            listed == approved_by_chapter_.cend() ? std::span<const std::pair<qint64, int>>() : std::span(listed.value());
        auto next = events.begin();
        for (int s = 0; s < sentences.size(); ++s) {
            // Events with a sequence below the current number are passed over. Only events with
            // the exact 1-based sentence number reach read_sentence.
            const qint64 number = s + 1;
            while (next != events.end() && next->first < number) ++next;
            auto end = next;
            while (end != events.end() && end->first == number) ++end;
            // Chapter indices in events are 1-based.
            read_sentence(c + 1, chapter, digest, s + 1, sentences[s], std::span(next, end));
            next = end;
        }
    }
}

LedgerBuild::Mark LedgerBuild::mark() const {
    // The state and output counts as they stand between chapters.
    Mark kept{states_, resolver_.history(), reported_dead_, reported_recovery_, events_.size(), result_.issues.size()};
    // The working states are changed in place through state_of_, past the hash's sharing: the
    // mark holds nodes of its own.
    kept.states.detach();
    return kept;
}

// The working state goes back to the mark, and the events and issues produced after it are moved
// out into the returned Output.
LedgerBuild::Output LedgerBuild::rewind(const Mark& mark) {
    restore_state(mark);
    Output later;
    later.events.assign(std::make_move_iterator(events_.begin() + std::ptrdiff_t(mark.events)),
                        std::make_move_iterator(events_.end()));
    // The moved-from tail is erased so events_ ends at the mark.
    events_.erase(events_.begin() + std::ptrdiff_t(mark.events), events_.end());
    later.issues = result_.issues.mid(mark.issues);
    result_.issues.erase(result_.issues.begin() + mark.issues, result_.issues.end());
    return later;
}

// The output produced since the mark is kept; only the working state is reset.
void LedgerBuild::restore_state(const Mark& mark) {
    states_ = mark.states;
    // The pointers rebuilt below must point into this build's own nodes, not ones shared with the
    // mark.
    states_.detach();
    state_of_.clear();
    for (const Character& character : characters_) state_of_.push_back(&states_[character.character_id]);
    // The resolver is cleared, then the marked history is replayed in order.
    resolver_.reset();
    for (const auto& [sequence, actor] : mark.history) resolver_.remember(sequence, actor);
    reported_dead_ = mark.reported_dead;
    reported_recovery_ = mark.reported_recovery;
}

// Skips the first `events` entries of earlier.events and the first `issues` of earlier.issues,
// then appends the rest.
void LedgerBuild::append(Output&& earlier, size_t events, qsizetype issues) {
    events_.insert(events_.end(), std::make_move_iterator(earlier.events.begin() + std::ptrdiff_t(events)),
                   std::make_move_iterator(earlier.events.end()));
    result_.issues.append(earlier.issues.mid(issues));
}

// Steps in order: scan, approved events, names, life, health, age, location, items, skills,
// resolver history. An approved event marks its state type handled, so text inference for that
// type is skipped in this sentence.
void LedgerBuild::read_sentence(int chapter_index, const Chapter& chapter, const QString& digest, int number,
                                const QString& sentence, std::span<const std::pair<qint64, int>> approved) {
    hits_.scan(sentence);
    QSet<QString> handled;
    for (const auto& [sequence, place] : approved) {
        const StoryEvent& event = approved_[place];
        // An event tied to a text version applies only when the chapter's digest matches. An event
        // without a hash applies regardless.
        if (event.source_hash().isEmpty() || event.source_hash() == digest) apply_approved_event(chapter_index, event, handled);
    }
    // A sentence that names nobody changes no state and leaves the resolver's history alone.
    const std::vector<int>& found = hits_.found();
    // Approved events above still apply to sentences that name nobody.
    if (std::none_of(found.cbegin(), found.cend(), [&](int token) { return vocabulary_.is_name(token); })) return;

    SentenceActors named;
    // Names the resolver gives that no character carries are dropped.
    for (const QString& name : resolver_.characters_in_text(sentence)) {
        const auto listed = by_name_.constFind(name);
        if (listed == by_name_.cend()) continue;
        named.who.append(listed.value());
        named.names.append(name);
    }
    const QList<int>& actors = named.who;

    const Place at{chapter_index, chapter.chapter_id, chapter.title, number, sentence};

    QList<int> life_actors;
    // With a life marker, only the resolver's owner of the earliest such marker is tracked, unless
    // an approved event already set life here.
    if (!handled.contains(StateEvent::LIFE)) life_actors = actors_for(LIFE_TABLES, named, sentence, number);
    // Without any death or revival word, every named actor is passed on, even when an approved
    // event handled life. track_life can then only raise the dead-by-profile warning.
    if (!hits_.contains_any(LIFE_TABLES)) life_actors = actors;
    for (const int who : life_actors) track_life(who, at);

    if (!handled.contains(StateEvent::HEALTH)) {
        for (const int who : actors_for(HEALTH_TABLES, named, sentence, number)) track_health(who, at);
    }

    if (!handled.contains(StateEvent::AGE)) {
        const QList<int> age_actors = actors_for({AGE}, named, sentence, number);
        // The sentence is parsed for an age only when someone owns the age marker. An unparsable
        // age leaves every state unchanged.
        const QString age = age_actors.isEmpty() ? QString() : Engine::stated_age(sentence);
        for (const int who : age_actors) track_age(who, age, at);
    }

    if (!handled.contains(StateEvent::LOCATION)) {
        QList<int> movers = actors_for({LOCATION}, named, sentence, number);
        // A lone named character moves even without a location word.
        if (movers.isEmpty() && actors.size() == 1) movers = actors;
        int place = -1;
        int places = 0;
        for (const int token : hits_.found()) {
            if (vocabulary_.is_place(token)) {
                place = token;
                ++places;
            }
        }
        // A sentence with two or more distinct place tokens moves nobody.
        if (places == 1) {
            for (const int who : movers) change(who, &WorkingState::location, StateEvent::LOCATION, vocabulary_.token(place), at);
        }
    }

    // The item and skill entries the sentence names, in world order.
    std::vector<int> item_places;
    std::vector<int> skill_places;
    for (const int token : hits_.found()) {
        if (const std::vector<int>* entries = vocabulary_.items_of(token)) item_places.insert(item_places.end(), entries->begin(), entries->end());
        if (const std::vector<int>* entries = vocabulary_.skills_of(token)) skill_places.insert(skill_places.end(), entries->begin(), entries->end());
    }
    // Sorting puts the entry indices back in world order, since found() is in occurrence order.
    std::sort(item_places.begin(), item_places.end());
    std::sort(skill_places.begin(), skill_places.end());

    if (!handled.contains(StateEvent::ITEM) && !item_places.empty()) {
        // With a transfer word every named actor is a holder, so the recipient test in track_items
        // can tell giver from receiver.
        const QList<int> holders = hits_.contains(TRANSFER) ? actors : actors_for(ITEM_TABLES, named, sentence, number);
        if (!holders.isEmpty()) {
            QStringList found_items;
            for (const int i : item_places) found_items.append(items_[i]->name);
            // -1 unless exactly one actor is named after a transfer word.
            const int recipient = transfer_recipient(actors, sentence);
            for (const int who : holders) track_items(who, recipient, found_items, at);
        }
    }

    // Each text skill use is recorded, even for a skill already used.
    if (!handled.contains(StateEvent::SKILL) && !skill_places.empty()) {
        for (const int who : actors_for({SKILL}, named, sentence, number)) {
            for (const int i : skill_places) {
                const QString& skill = skills_[i]->name;
                state_of(who).used_skills.insert(skill);
                record(who, StateEvent::SKILL, NO_SKILL_BEFORE, skill, at);
            }
        }
    }

    // Each named actor is remembered with this sentence's number. If an approved event covered
    // every type, this is the only effect of the sentence besides that event.
    for (const int who : actors) resolver_.remember(number, names_[who]);
}

// For example, with actors A and B and a death word, the resolver names the owner near that word.
// Every actor with that exact trimmed name is returned, and no marker or no owner gives none.
QList<int> LedgerBuild::actors_for(std::initializer_list<Table> tables, const SentenceActors& actors,
                                   const QString& sentence, int number) const {
    const qsizetype position = hits_.earliest(tables);
    if (position < 0 || actors.who.isEmpty()) return {};
    const QString owner = resolver_.resolve_near_marker(sentence, position, actors.names, number).actor_name();
    if (owner.isEmpty()) return {};
    QList<int> owners;
    for (const int who : actors.who) {
        if (names_[who] == owner) owners.append(who);
    }
    return owners;
}

// Transfer words are tried in table order. For each one found, the text after its first occurrence
// is searched for each actor's name and aliases. For "A hands the sword to B", only B appears
// after the word, so B is returned.
int LedgerBuild::transfer_recipient(const QList<int>& actors, const QString& sentence) const {
    const int begin = vocabulary_.table_begin(TRANSFER);
    for (int token = begin; token < vocabulary_.table_end(TRANSFER); ++token) {
        const qsizetype at = hits_.first(token);
        if (at < 0) continue;
        const QString after = text::mid(sentence, at + text::length(vocabulary_.token(token)));
        int recipient = -1;
        int candidates = 0;
        for (const int who : actors) {
            const QStringList& tokens = tokens_[who];
            if (std::any_of(tokens.cbegin(), tokens.cend(), [&](const QString& t) { return after.contains(t); })) {
                recipient = who;
                ++candidates;
            }
        }
        // When zero or several actors match, the next transfer word is tried.
        if (candidates == 1) return recipient;
    }
    return -1;
}

// The first non-empty text of the list.
QString first_filled(std::initializer_list<const QString*> values) {
    // For example, an empty object name with content "healed" gives "healed".
    for (const QString* value : values) {
        if (!value->isEmpty()) return *value;
    }
    return {};
}

// The actor is found by trimmed name. The state value prefers object name, then content, then
// target name. An item or skill object prefers object name, then target name.
void LedgerBuild::apply_approved_event(int chapter_index, const StoryEvent& event, QSet<QString>& handled) {
    const auto found = by_name_.constFind(text::trimmed(event.actor_name()));
    if (found == by_name_.cend() || !states_.contains(characters_[found.value()].character_id)) return;
    const int who = found.value();
    WorkingState& state = state_of(who);
    const Place at{chapter_index, event.chapter_id(), event.chapter_title(), event.sequence(),
                   event.evidence().isEmpty() ? event.context_evidence().join(QLatin1Char('\n')) : event.evidence()};
    const QString& type = event.event_type();
    const QString value = first_filled({&event.object_name(), &event.content(), &event.target_name()});
    const QString object = first_filled({&event.object_name(), &event.target_name()});

    if (type == EVENT_LOCATION) {
        if (event.location_name().isEmpty()) return;
        change(who, &WorkingState::location, StateEvent::LOCATION, event.location_name(), at);
        handled.insert(StateEvent::LOCATION);
    } else if (type == EVENT_HEALTH || type == EVENT_LIFE || type == EVENT_AGE) {
        // With no value, the type is not marked handled, so text inference still runs for it.
        if (value.isEmpty()) return;
        QString WorkingState::*slot = type == EVENT_HEALTH ? &WorkingState::health
                                      : type == EVENT_LIFE ? &WorkingState::life
                                                           : &WorkingState::age;
        const QString& state_type = type == EVENT_HEALTH ? StateEvent::HEALTH : type == EVENT_LIFE ? StateEvent::LIFE : StateEvent::AGE;
        change(who, slot, state_type, value, at);
        handled.insert(state_type);
    } else if (type == EVENT_SKILL_USE) {
        // Skill use is marked handled even when the object is empty or already used, so text skill
        // inference is skipped for this sentence.
        handled.insert(StateEvent::SKILL);
        if (object.isEmpty() || state.used_skills.contains(object)) return;
        state.used_skills.insert(object);
        record(who, StateEvent::SKILL, NO_SKILL_BEFORE, object, at);
    } else if (type == EVENT_ITEM_GAIN || type == EVENT_ITEM_LOSS) {
        // With an empty object, gain and loss leave items unhandled.
        if (object.isEmpty()) return;
        handled.insert(StateEvent::ITEM);
        if (type == EVENT_ITEM_GAIN && !state.items.contains(object)) {
            state.items.insert(object);
            record(who, StateEvent::ITEM, NOT_HELD + object, HELD + object, at);
        } else if (type == EVENT_ITEM_LOSS && state.items.remove(object)) {
            record(who, StateEvent::ITEM, HELD + object, LOST + object, at);
        }
    } else if (type == EVENT_ITEM_TRANSFER) {
        handled.insert(StateEvent::ITEM);
        if (object.isEmpty()) return;
        // The giver's event is recorded only if the giver held the object. The recipient receives
        // it silently, without an event of their own.
        if (state.items.remove(object)) record(who, StateEvent::ITEM, HELD + object, HANDED_TO + event.recipient_name(), at);
        const auto recipient = by_name_.constFind(text::trimmed(event.recipient_name()));
        if (recipient != by_name_.cend() && states_.contains(characters_[recipient.value()].character_id))
            state_of(recipient.value()).items.insert(object);
    }
}

// Revival sets alive, otherwise death sets dead. With neither word, only the warning check runs.
void LedgerBuild::track_life(int who, const Place& at) {
    if (hits_.contains(REVIVAL)) {
        change(who, &WorkingState::life, StateEvent::LIFE, CharacterState::ALIVE, at);
    } else if (hits_.contains(DEATH)) {
        change(who, &WorkingState::life, StateEvent::LIFE, CharacterState::DEAD, at);
    } else {
        const WorkingState& state = state_of(who);
        const Character& character = characters_[who];
        // The warning needs all of these: dead by profile and never changed by the text, no
        // non-active word, and no earlier warning for this character.
        if (state.life != CharacterState::DEAD || state.life_source != SOURCE_PROFILE || hits_.contains(NON_ACTIVE) ||
            reported_dead_.contains(character.character_id))
            return;
        reported_dead_.insert(character.character_id);
        result_.issues.append(NovelIssue({
            .severity = NovelIssue::WARNING,
            .category = QStringLiteral("一致性：人物狀態"),
            .location = at.chapter_title,
            .message = character.name + QStringLiteral(" 的人物資料標示為死亡，正文卻主動出現，且未偵測到復活或假死說明。"),
            .suggestion = QStringLiteral("確認人物資料是否仍適用；若已復活，補上事件並更新人物狀態。"),
            .chapter_id = at.chapter_id,
            .target_type = NovelIssue::TARGET_CHARACTER,
            .target_id = character.character_id,
        }));
    }
}

// The previous health is taken before any change, because the warning text quotes it.
void LedgerBuild::track_health(int who, const Place& at) {
    const QString previous = state_of(who).health;
    if (hits_.contains(RECOVERY)) {
        change(who, &WorkingState::health, StateEvent::HEALTH, CharacterState::HEALTHY, at);
    } else if ((previous == CharacterState::INJURED || previous == CharacterState::SEVERELY_INJURED) &&
               hits_.contains(HEALTHY)) {
        const Character& character = characters_[who];
        // The warning is raised at most once per character per chapter. The state still changes on
        // every such sentence.
        const QPair<QString, QString> key{character.character_id, at.chapter_id};
        if (!reported_recovery_.contains(key)) {
            reported_recovery_.insert(key);
            result_.issues.append(NovelIssue({
                .severity = NovelIssue::WARNING,
                .category = QStringLiteral("一致性：傷勢狀態"),
                .location = at.chapter_title,
                .message = character.name + QStringLiteral(" 先前處於「") + previous +
                           QStringLiteral("」，本章直接呈現健康行動，但未找到治療或康復過渡。"),
                .suggestion = QStringLiteral("補上治療、休養或時間經過，或調整健康描述。"),
                .chapter_id = at.chapter_id,
            }));
        }
        // The state becomes healthy-without-recovery whether or not the warning was raised just
        // now.
        change(who, &WorkingState::health, StateEvent::HEALTH, CharacterState::HEALTHY_WITHOUT_RECOVERY, at);
    } else if (hits_.contains(SEVERE_INJURY)) {
        change(who, &WorkingState::health, StateEvent::HEALTH, CharacterState::SEVERELY_INJURED, at);
    } else if (hits_.contains(INJURY)) {
        change(who, &WorkingState::health, StateEvent::HEALTH, CharacterState::INJURED, at);
    }
}

// Unlike change, an event is recorded even when the stated age equals the current one.
void LedgerBuild::track_age(int who, const QString& age, const Place& at) {
    if (age.isEmpty()) return;
    WorkingState& state = state_of(who);
    const QString before = state.age.isEmpty() ? CharacterState::AGE_UNKNOWN : state.age;
    state.age = age;
    record(who, StateEvent::AGE, before, age, at);
}

// Priority for each item is loss, then hand-over to a different recipient, then gain. For example,
// "B hands the sword to A" with A as recipient records a hand-over for B and a gain for A.
void LedgerBuild::track_items(int who, int recipient, const QStringList& found_items, const Place& at) {
    WorkingState& state = state_of(who);
    const bool loss = hits_.contains(LOSS);
    const bool gain = hits_.contains_any({ACQUIRE, TRANSFER});
    for (const QString& item : found_items) {
        if (loss) {
            if (state.items.remove(item)) record(who, StateEvent::ITEM, HELD + item, LOST + item, at);
        } else if (recipient >= 0 && recipient != who) {
            if (state.items.remove(item)) record(who, StateEvent::ITEM, HELD + item, HANDED_TO + characters_[recipient].name, at);
        } else if (gain) {
            // A repeated gain still records an event, with the already-held prefix as its before
            // text.
            const QString before = (state.items.contains(item) ? ALREADY_HELD : NOT_HELD) + item;
            state.items.insert(item);
            record(who, StateEvent::ITEM, before, HELD + item, at);
        }
    }
}

// An empty current value is shown as CharacterState::LOCATION_UNKNOWN in the event's before text.
bool LedgerBuild::change(int who, QString WorkingState::*slot, const QString& event_type, const QString& value,
                         const Place& at) {
    WorkingState& state = state_of(who);
    const QString before = (state.*slot).isEmpty() ? CharacterState::LOCATION_UNKNOWN : state.*slot;
    if (before == value) return false;
    state.*slot = value;
    // Once the text sets life, the dead-by-profile warning can no longer fire for this character.
    if (slot == &WorkingState::life) state.life_source = SOURCE_TEXT;
    record(who, event_type, before, value, at);
    return true;
}

// The character's name and id are copied from the profile at recording time.
void LedgerBuild::record(int who, const QString& event_type, const QString& before, const QString& after,
                         const Place& at) {
    const Character& character = characters_[who];
    events_.push_back(StateEvent({
        .chapter_index = at.chapter_index,
        .chapter_id = at.chapter_id,
        .chapter_title = at.chapter_title,
        .sentence_index = at.sentence_index,
        .character_id = character.character_id,
        .character_name = character.name,
        .event_type = event_type,
        .before = before,
        .after = after,
        .evidence = at.evidence,
    }));
}

// Builds a fresh result, leaving the build as it is, so a kept build can be run again.
StateLedgerResult LedgerBuild::result(bool approved_loaded) const {
    StateLedgerResult out;
    out.issues = result_.issues;
    QHash<QString, qsizetype> place_of_id;
    for (const Character& character : characters_) {
        // Characters sharing an id read the same state here.
        const WorkingState& state = states_[character.character_id];
        CharacterState final_state({
            .character_id = character.character_id,
            .character_name = character.name,
            .age = state.age.isEmpty() ? CharacterState::AGE_UNKNOWN : state.age,
            .life = state.life,
            .health = state.health,
            .location = state.location.isEmpty() ? CharacterState::LOCATION_UNKNOWN : state.location,
            .items = sorted_by_code_point(state.items),
            .known_skills = sorted_by_code_point(state.known_skills),
            .used_skills = sorted_by_code_point(state.used_skills),
        });
        const auto known = place_of_id.constFind(character.character_id);
        // A repeated id overwrites the state at its first place, so each id appears once in the
        // states.
        if (known != place_of_id.cend()) {
            out.states[known.value()] = std::move(final_state);
        } else {
            place_of_id.insert(character.character_id, out.states.size());
            out.states.append(std::move(final_state));
        }
    }
    out.events.reserve(qsizetype(events_.size()));
    // The events are copied, not moved, because events_ is still needed when the build resumes.
    for (const StateEvent& event : events_) out.events.append(event);
    out.checks.append(Engine::CHECK_TIMELINE);
    // The approved-events check is listed only when the approved event list was not empty.
    if (approved_loaded) out.checks.append(Engine::CHECK_APPROVED_EVENTS);
    return out;
}

// The chapters a mark is kept before: every MARK_EVERY-th. A resumed build reads at most that many
// chapters again before the first one that changed.
constexpr int MARK_EVERY = 4;

// A chapter as the ledger reads it.
struct ReadChapter {
    QString chapter_id;
    QString title;
    QString content;

    // Chapter equality covers id, title and content, so a change to any of them counts as changed.
    bool operator==(const ReadChapter& other) const = default;
};

}  // namespace

// What a build left for the next one of the same book (see LedgerResume).
struct LedgerResume::Kept {
    // The records the build reads, owned here: the build refers to them.
    QList<Character> characters;
    // The build points into these lists, so the whole Kept is replaced whenever any of them
    // changes.
    QList<WorldEntry> world_entries;
    QList<MapEntry> map_entries;
    // The stamp of the store file when the approved events were last read.
    FileStamp approved_file;
    QList<StoryEvent> approved;
    // Declared after the lists it refers to, so it is destroyed before them.
    std::unique_ptr<LedgerBuild> build;
    std::vector<ReadChapter> chapters;             // as read, in order
    std::vector<std::pair<int, LedgerBuild::Mark>> marks;  // before chapter (0-based), ascending
};

LedgerResume::LedgerResume() = default;
LedgerResume::~LedgerResume() = default;

// Without a project root there is no store, and approved_events() returns nothing.
StoryStateLedgerEngine::StoryStateLedgerEngine(const QString& project_root) {
    if (!project_root.isEmpty()) store_.emplace(BookPaths(resolved_path(project_root)).story_events());
}

QList<StoryEvent> StoryStateLedgerEngine::approved_events() const {
    if (!store_) return {};
    try {
        return store_->load_approved();
    } catch (const std::exception&) {
        // An unreadable or over-limit store counts as having no approved events: the ledger is
        // a read-only aid, and the story-event pages report the store's own fault.
        return {};
    }
}

// Reads approved events from the store, then builds as the overload below does.
StateLedgerResult StoryStateLedgerEngine::build(const NovelDocument& document, const QList<Character>& characters,
                                                const QList<WorldEntry>& world_entries,
                                                const QList<MapEntry>& map_entries) const {
    return build(document, characters, world_entries, map_entries, approved_events());
}

StateLedgerResult StoryStateLedgerEngine::build(const NovelDocument& document, const QList<Character>& characters,
                                                const QList<WorldEntry>& world_entries,
                                                const QList<MapEntry>& map_entries,
                                                QList<StoryEvent> approved) const {
    // An empty approved list is reported as not loaded.
    const bool loaded = !approved.isEmpty();
    LedgerBuild ledger(characters, world_entries, map_entries, std::move(approved));
    ledger.run(document);
    return ledger.result(loaded);
}

// For example, with marks before chapters 0, 4, 8 and 12 and chapter 6 changed, the marks at 8 and
// 12 are set aside and the build rewinds to 4. Reading goes on from chapter 4 and stops early at a
// later mark whose state matches the set-aside one.
StateLedgerResult StoryStateLedgerEngine::build(const NovelDocument& document, const QList<Character>& characters,
                                                const QList<WorldEntry>& world_entries,
                                                const QList<MapEntry>& map_entries, LedgerResume& resume) const {
    // The approved events of a store file in the same state as last time are those read then.
    const FileStamp approved_file = store_ ? FileStamp::of(store_->storage_path()) : FileStamp();
    std::unique_ptr<LedgerResume::Kept>& kept = resume.kept_;
    // The stored events are reused only when the store file exists and its stamp is unchanged.
    // Otherwise the store is read again.
    QList<StoryEvent> approved = kept && approved_file.exists && kept->approved_file == approved_file
                                     ? kept->approved
                                     : approved_events();
    // Different characters, entries or approved events invalidate every mark, so a new build reads
    // the whole book.
    const bool same_records = kept && kept->characters == characters && kept->world_entries == world_entries &&
                              kept->map_entries == map_entries && kept->approved == approved;
    // A fresh Kept has no marks and no chapters, so the code below reads from chapter 0.
    if (!same_records) {
        kept = std::make_unique<LedgerResume::Kept>();
        kept->characters = characters;
        kept->world_entries = world_entries;
        kept->map_entries = map_entries;
        kept->approved = approved;
        kept->build = std::make_unique<LedgerBuild>(kept->characters, kept->world_entries, kept->map_entries,
                                                    std::move(approved));
    }
    // Set in both cases, so the next call compares against the file as it was read here.
    kept->approved_file = approved_file;

    std::vector<ReadChapter> chapters;
    chapters.reserve(size_t(document.chapters.size()));
    for (const Chapter& chapter : document.chapters) chapters.push_back({chapter.chapter_id, chapter.title, chapter.content});
    // Resume before the first chapter that differs from the last build's, at the mark before it.
    size_t same = 0;
    while (same < chapters.size() && same < kept->chapters.size() && chapters[same] == kept->chapters[same]) ++same;
    // From `tail` on the chapters are those of the last build, at the same places.
    size_t tail = chapters.size();
    // tail is looked for only when the chapter count is unchanged. Otherwise tail stays at the end
    // and no splice can occur.
    if (chapters.size() == kept->chapters.size()) {
        while (tail > same && chapters[tail - 1] == kept->chapters[tail - 1]) --tail;
    }
    // The last build's marks past the change: where this build's working state meets one of them
    // again, the rest of the book reads as it did then and its events are taken over.
    std::vector<std::pair<int, LedgerBuild::Mark>> later;
    // A mark at index `same` stays valid, because all chapters before it are unchanged. Marks past
    // it are set aside in `later`.
    while (!kept->marks.empty() && size_t(kept->marks.back().first) > same) {
        later.push_back(std::move(kept->marks.back()));
        kept->marks.pop_back();
    }
    std::reverse(later.begin(), later.end());
    int first = 0;
    LedgerBuild::Output earlier;
    size_t earlier_events = 0;  // where `earlier` begins in the last build's events and issues
    qsizetype earlier_issues = 0;
    std::optional<LedgerBuild::Mark> earlier_end;  // the working state after the last build's last chapter
    if (!kept->marks.empty()) {
        // The state after the last build's final chapter is captured before rewinding, and only
        // when a splice may happen.
        if (!later.empty()) earlier_end = kept->build->mark();
        first = kept->marks.back().first;
        earlier_events = kept->marks.back().second.events;
        earlier_issues = kept->marks.back().second.issues;
        // The output produced after the resume mark is held in `earlier` so its tail can be
        // reused.
        earlier = kept->build->rewind(kept->marks.back().second);
        kept->marks.pop_back();
    } else {
        // No mark means nothing was read, so there is nothing to splice.
        later.clear();  // a fresh build: nothing read before
    }
    auto next_later = later.begin();
    // Without a mark the build has read no chapter yet.
    kept->build->run(document, first, [&](int chapter) {
        // Marks are taken only before chapters 0, 4, 8 and so on.
        if (chapter % MARK_EVERY != 0) return true;
        LedgerBuild::Mark mark = kept->build->mark();
        while (next_later != later.end() && next_later->first < chapter) ++next_later;
        // A splice needs three things: this chapter at or past tail, a set-aside mark at the same
        // chapter, and an equal working state. The rest of the book then reads exactly as before.
        if (size_t(chapter) >= tail && next_later != later.end() && next_later->first == chapter &&
            mark.same_state(next_later->second)) {
            const LedgerBuild::Mark& met = next_later->second;
            // For example, with earlier_events 100 and met.events 180, the previous events from
            // offset 80 of `earlier` are appended.
            kept->build->append(std::move(earlier), met.events - earlier_events, met.issues - earlier_issues);
            // The state jumps to where the last build ended, since the appended output covers the
            // remaining chapters.
            kept->build->restore_state(*earlier_end);
            // For example, if this reading has 175 events where the last had 180, the shift is -5.
            // A later mark at 220 then becomes 215.
            const qint64 event_shift = qint64(mark.events) - qint64(met.events);
            const qsizetype issue_shift = mark.issues - met.issues;
            kept->marks.emplace_back(chapter, std::move(mark));
            for (auto it = next_later + 1; it != later.end(); ++it) {
                it->second.events = size_t(qint64(it->second.events) + event_shift);
                it->second.issues += issue_shift;
                kept->marks.push_back(std::move(*it));
            }
            // Returning false stops run; the remaining chapters are not read.
            return false;
        }
        // When no splice happens, the mark is stored and reading continues.
        kept->marks.emplace_back(chapter, std::move(mark));
        return true;
    });
    // The chapters of this call become the baseline for the next comparison.
    kept->chapters = std::move(chapters);
    return kept->build->result(!kept->approved.isEmpty());
}

// Uses the first digit run of the profile's age text, cut to its first three characters, with
// AGE_SUFFIX appended. For example, "17 years" gives "17" plus AGE_SUFFIX. Text without digits
// gives an empty age.
QString StoryStateLedgerEngine::profile_age(const QString& age_text) {
    const std::vector<DigitRun> runs = digit_runs(age_text);
    return runs.empty() ? QString() : text::left(runs.front().written(age_text), 3) + AGE_SUFFIX;
}

// Returns the first digit run that is followed, after optional spaces, by the age marker and has a
// value from 1 to 199. The digits are returned as written, plus AGE_SUFFIX. For example, "aged 250
// (marker), 18 (marker)" skips 250 and gives 18.
QString StoryStateLedgerEngine::stated_age(const QString& sentence) {
    for (const DigitRun& run : digit_runs(sentence)) {
        // Runs of more than three digits, such as 1999, are skipped before their value is read.
        if (run.ascii.size() > 3) continue;
        qsizetype next = run.end;
        while (next < sentence.size() && text::is_space(sentence[next].unicode())) ++next;
        // Only the first UTF-16 unit after the spaces is compared with the marker.
        if (next >= sentence.size() || sentence[next] != AGE_MARKER[0]) continue;
        const int value = run.ascii.toInt();
        // A value of 0 is skipped along with values above 199.
        if (value >= 1 && value <= 199) return run.written(sentence) + AGE_SUFFIX;
    }
    return {};
}
