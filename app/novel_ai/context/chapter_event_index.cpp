/*
 * Builds one event row per chapter and an inverted index over a book's names. A Vocabulary puts
 * every character token, world and map name and foreshadow word into one scanner. It also hashes
 * those names and the roles they fill into a signature. build matches each chapter once against
 * that scanner. It reuses the shared matches held in ChapterMatchMemory when the signature and all
 * four chapter texts are unchanged, then writes this build's matches back under the memory's
 * mutex. Rows pass through RowReuse, and the same pass gathers each term's chapter indices in
 * first-seen order.
 */
#include "app/novel_ai/context/chapter_event_index.h"

#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/common/hashing.h"
#include "app/common/json_text_nested.h"
#include "app/common/text.h"
#include "app/common/token_scanner.h"
#include "app/map_editor/map_entry.h"
#include "app/novel_ai/context/segment_row_reuse.h"
#include "app/novel_ai/context/segmented_novel_cache.h"
#include "app/novel_debug/state_event.h"
#include "app/story_design/story_design_document.h"
#include "app/world/world_entry.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

// Either an optional period-of-day word, optional white space and a clock time (hour 0-23 in one or
// two digits, a half- or full-width colon, minutes 00-59), or a period-of-day word alone. \d is any
// decimal digit, the bracketed ranges are ASCII. A clock time never starts right after a digit:
// "24:00" holds no time mark (it is no "4:00").
const QString SegmentedNovelCache::TIME_PATTERN = QStringLiteral(
    "(?:凌晨|清晨|早上|上午|中午|下午|傍晚|晚上|深夜)?\\s*(?<!\\d)(?:[01]?\\d|2[0-3])[:：][0-5]\\d"
    "|(?:凌晨|清晨|早上|上午|中午|下午|傍晚|晚上|深夜)");

namespace {

// Caps the time marks kept per chapter; time_marks stops scanning once this many distinct marks
// are found.
constexpr int MAX_TIMES = 8;
// Only locations are capped. Since pick walks names longest first, the cap keeps the longest 20
// names that occur.
constexpr int MAX_LOCATIONS = 20;
// Applies only to event text taken from the content; a non-blank summary is used whole.
constexpr int EVENT_TEXT_LENGTH = 300;
constexpr int EVENT_SENTENCES = 3;
// A foreshadow's setup is matched on its first 20 characters only, as cut by text::left.
constexpr int SETUP_PREFIX = 20;

// What one chapter's text yields against the book's names.
struct ChapterMatches {
    QStringList time;
    QStringList locations;
    QStringList characters;
    QString event;
    QStringList items;  // item names, then equipment names
    QStringList skills;
    QStringList factions;
    QStringList monsters;
    QStringList pets;
    QStringList foreshadows;
    // Counted by text::solid_length over the content alone, not the title, summary or notes.
    qint64 word_count = 0;
};

// Names of one kind, longest first (equal lengths by code point), each with its word in the scanner.
struct NameList {
    QStringList names;
    // words[i] is the scanner word index of names[i]; the two stay parallel.
    std::vector<int> words;
};

struct Person {
    QString name;
    std::vector<int> words;  // the name and the alias, when not blank
};

struct ForeshadowWords {
    QString title;
    // The constructor always sets this; only setup_word can stay -1.
    int title_word = -1;
    int setup_word = -1;  // the first characters of the setup; -1 without a setup
};

// Every name the rows look for, in one scanner.
class Vocabulary {
public:
    Vocabulary(const QList<Character>& characters, const QList<WorldEntry>& world, const QList<MapEntry>& map,
               const StoryDesignDocument& design);

    const TokenScanner& scanner() const { return scanner_; }
    const QString& signature() const { return signature_; }
    ChapterMatches match(const Chapter& chapter) const;

private:
    // Returns the text's position in words_, so the same text added twice gets two indices, each
    // checked on its own. It must run before scanner_ is built at the end of the constructor.
    int word(const QString& text) {
        words_.append(text);
        return int(words_.size()) - 1;
    }
    NameList names_of(QStringList names);
    void pick(const NameList& list, const std::vector<char>& present, QStringList& out, int limit = -1) const;

    // The scanner's words in the order added: people's tokens, then the seven name lists, then
    // foreshadow titles and setups.
    QStringList words_;
    std::vector<Person> people_;
    NameList locations_, items_, equipment_, skills_, factions_, monsters_, pets_;
    std::vector<ForeshadowWords> foreshadows_;
    TokenScanner scanner_;
    // The hex SHA-256 written by the constructor; equal signatures mean the same words standing
    // for the same things.
    QString signature_;
};

// Drops exact duplicates, then sorts longer names first and equal lengths in code-point order. For
// example, {"北城", "北城門", "北城"} becomes {"北城門", "北城"}.
QStringList distinct_longest_first(QStringList names) {
    names.removeDuplicates();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const qsizetype la = text::length(a), lb = text::length(b);
        return la != lb ? la > lb : text::compare_code_points(a, b) < 0;
    });
    return names;
}

// Takes the list by value so that it can be moved into the sort.
NameList Vocabulary::names_of(QStringList names) {
    NameList list{distinct_longest_first(std::move(names)), {}};
    for (const QString& name : list.names) list.words.push_back(word(name));
    return list;
}

Vocabulary::Vocabulary(const QList<Character>& characters, const QList<WorldEntry>& world, const QList<MapEntry>& map,
                       const StoryDesignDocument& design) {
    // One entry per distinct name in the order of first appearance; a later record of the same
    // name gives its tokens.
    QHash<QString, qsizetype> person_of_name;
    // Parallel to people_: the tokens of the latest record of each name.
    std::vector<QStringList> person_tokens;
    for (const Character& character : characters) {
        QStringList tokens;
        for (const QString* token : {&character.name, &character.alias})
            if (!text::trimmed(*token).isEmpty()) tokens.append(*token);
        const auto known = person_of_name.constFind(character.name);
        if (known != person_of_name.cend()) {
            // A later record replaces the tokens wholesale. {"林", alias "小林"} followed by {"林",
            // alias ""} leaves only "林".
            person_tokens[size_t(known.value())] = tokens;
        } else {
            person_of_name.insert(character.name, qsizetype(people_.size()));
            people_.push_back(Person{character.name, {}});
            person_tokens.push_back(tokens);
        }
    }
    // Words are added only after all records are read, so only each name's final tokens reach the
    // scanner.
    for (size_t i = 0; i < people_.size(); ++i)
        for (const QString& token : person_tokens[i]) people_[i].words.push_back(word(token));

    QStringList places;
    // Map names come before world "location" entries; names_of then drops any name found in both.
    for (const MapEntry& entry : map) places.append(entry.name);
    QHash<QString, QStringList> by_category;
    // Groups by exact category string. Categories other than the seven read below are not indexed.
    for (const WorldEntry& entry : world) by_category[entry.category].append(entry.name);
    places.append(by_category.value(QStringLiteral("location")));
    locations_ = names_of(places);
    items_ = names_of(by_category.value(QStringLiteral("item")));
    equipment_ = names_of(by_category.value(QStringLiteral("equipment")));
    skills_ = names_of(by_category.value(QStringLiteral("skill")));
    factions_ = names_of(by_category.value(QStringLiteral("faction")));
    monsters_ = names_of(by_category.value(QStringLiteral("monster")));
    pets_ = names_of(by_category.value(QStringLiteral("pet")));
    for (const ForeshadowItem& item : design.foreshadows) {
        // Every foreshadow gets a title word, even one with an empty or repeated title.
        ForeshadowWords entry{item.title, word(item.title), -1};
        if (!item.setup.isEmpty()) entry.setup_word = word(text::left(item.setup, SETUP_PREFIX));
        foreshadows_.push_back(entry);
    }
    // Built once from the full word list; words added after this line would not be scanned.
    scanner_ = TokenScanner(words_);

    // The matches of a chapter depend on the words and on what each one stands for.
    Sha256Hasher hash;
    // Hashes the UTF-16 bytes and then a two-byte separator, so "ab"+"c" and "a"+"bc" hash
    // differently.
    const auto add = [&](const QString& part) {
        hash.add(QByteArrayView(reinterpret_cast<const char*>(part.utf16()), part.size() * 2));
        hash.add(QByteArrayView("\0\x1f", 2));
    };
    for (const Person& person : people_) {
        add(person.name);
        for (const int w : person.words) add(words_[w]);
        // Closes each person's group, so moving an alias from one person to another changes the
        // signature.
        add(QStringLiteral("\x1e"));
    }
    // The lists are hashed in a fixed order, each closed by a separator, so moving a name from
    // items to skills also changes the signature.
    for (const NameList* list : {&locations_, &items_, &equipment_, &skills_, &factions_, &monsters_, &pets_}) {
        for (const QString& name : list->names) add(name);
        add(QStringLiteral("\x1e"));
    }
    for (const ForeshadowWords& item : foreshadows_) {
        add(item.title);
        // Stands in for a missing setup, keeping "no setup" apart from any setup text.
        add(item.setup_word >= 0 ? words_[item.setup_word] : QStringLiteral("\x1d"));
    }
    signature_ = hash.hex();
}

// Walks the list longest first and appends the names whose word was found. It stops once out holds
// limit entries; a negative limit means no cap.
void Vocabulary::pick(const NameList& list, const std::vector<char>& present, QStringList& out, int limit) const {
    for (qsizetype i = 0; i < list.names.size() && (limit < 0 || out.size() < limit); ++i)
        if (present[size_t(list.words[size_t(i)])]) out.append(list.names[i]);
}

// The first sentences of a text: cut after every 。！？!?, pieces trimmed, empty ones dropped.
QString first_sentences(const QString& content) {
    QString joined;
    int taken = 0;
    qsizetype start = 0;
    // i runs one past the end, so text after the last stop mark counts as a final sentence.
    for (qsizetype i = 0; i <= content.size() && taken < EVENT_SENTENCES; ++i) {
        const bool end = i == content.size();
        const QChar c = end ? QChar() : content[i];
        if (!end && c != u'。' && c != u'！' && c != u'？' && c != u'!' && c != u'?') continue;
        // Each piece keeps its own stop mark (the i + 1). For example, "他來了。走吧！ 好" yields "他來了。",
        // "走吧！" and "好", joined as "他來了。走吧！好".
        const QStringView piece = text::trimmed_view(QStringView(content).mid(start, (end ? i : i + 1) - start));
        start = i + 1;
        if (piece.isEmpty()) continue;
        joined += piece;
        ++taken;
    }
    return text::left(joined, EVENT_TEXT_LENGTH);
}

ChapterMatches Vocabulary::match(const Chapter& chapter) const {
    // The fields are joined with newlines, so a name can span two fields only if it contains a
    // line break.
    const QString searchable = chapter.title + QLatin1Char('\n') + chapter.summary + QLatin1Char('\n') +
                               chapter.notes + QLatin1Char('\n') + chapter.content;
    std::vector<int> found;
    scanner_.occurring_words(searchable, found);
    // One flag per scanner word; a word reported more than once just sets its flag again.
    std::vector<char> present(size_t(words_.size()), 0);
    for (const int w : found) present[size_t(w)] = 1;

    ChapterMatches m;
    // A person counts when any of their tokens occurs. Characters keep first-appearance order and
    // are not capped.
    for (const Person& person : people_) {
        if (std::any_of(person.words.cbegin(), person.words.cend(), [&](int w) { return present[size_t(w)]; }))
            m.characters.append(person.name);
    }
    pick(locations_, present, m.locations, MAX_LOCATIONS);
    pick(items_, present, m.items);
    pick(equipment_, present, m.items);
    pick(skills_, present, m.skills);
    pick(factions_, present, m.factions);
    pick(monsters_, present, m.monsters);
    pick(pets_, present, m.pets);
    // A foreshadow counts when its title or its setup prefix occurs.
    for (const ForeshadowWords& item : foreshadows_) {
        if (present[size_t(item.title_word)] || (item.setup_word >= 0 && present[size_t(item.setup_word)]))
            m.foreshadows.append(item.title);
    }
    // Time marks come from all four fields, not only the content.
    m.time = chapter_event_index::time_marks(searchable);
    const QString summary = text::trimmed(chapter.summary);
    m.event = summary.isEmpty() ? first_sentences(chapter.content) : summary;
    m.word_count = text::solid_length(chapter.content);
    return m;
}

// Everything an event row is made of: its place, the chapter's id and title, what its text
// yields (the same shared matches while text and names are unchanged) and its ledger changes.
struct EventRowInput {
    // The chapter's 1-based position in the document.
    int index = 0;
    QString chapter_id;
    QString title;
    std::shared_ptr<const ChapterMatches> matches;
    QList<StateEvent> changes;
    // The defaulted == compares matches by pointer, as shared_ptr does. An input equals its
    // previous one only when the memory handed back the same shared matches.
    bool operator==(const EventRowInput&) const = default;
};

// Keeps the list's order and adds nothing for an empty list.
ordered_json texts(const QStringList& list) {
    ordered_json out = ordered_json::array();
    out.get_ref<ordered_json::array_t&>().reserve(size_t(list.size()));
    for (const QString& item : list) out.push_back(to_std(item));
    return out;
}

}  // namespace

// Both members are read and written only under mutex. Each chapter id holds a list of entries
// because one document may carry several chapters with the same id.
class ChapterMatchMemory {
public:
    struct Entry {
        QString title, summary, notes, content;
        std::shared_ptr<const ChapterMatches> matches;
    };

    QMutex mutex;
    QString signature;
    QHash<QString, QList<Entry>> by_chapter;  // chapter id -> the texts seen under it
};

std::shared_ptr<ChapterMatchMemory> new_chapter_match_memory() { return std::make_shared<ChapterMatchMemory>(); }

namespace chapter_event_index {

// The pattern is compiled once, on the first call.
QStringList time_marks(const QString& text) {
    static const QRegularExpression pattern(SegmentedNovelCache::TIME_PATTERN, QRegularExpression::UseUnicodePropertiesOption);
    QStringList marks;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext() && marks.size() < MAX_TIMES) {
        // Trimming drops any white space matched before a bare time, so " 14:30" and "14:30" count
        // as one mark.
        const QString mark = text::trimmed(it.next().captured(0));
        if (!mark.isEmpty() && !marks.contains(mark)) marks.append(mark);
    }
    return marks;
}

ordered_json build(const NovelDocument& document, const QList<Character>& characters,
                   const QList<WorldEntry>& world_entries, const QList<MapEntry>& map_entries,
                   const StoryDesignDocument& design, const QList<StateEvent>& ledger_events,
                   ChapterMatchMemory* memory, PreviousSegmentBuild* previous,
                   std::shared_ptr<const SegmentRowInputs>* recorded) {
    // Rebuilt on every call; its signature decides whether the memory can be used.
    const Vocabulary vocabulary(characters, world_entries, map_entries, design);

    // The matches of the previous build with the same names, by chapter id.
    QHash<QString, QList<ChapterMatchMemory::Entry>> known;
    // The memory's map is copied under the lock, and matching then runs without holding it.
    if (memory) {
        const QMutexLocker lock(&memory->mutex);
        // With a different signature, known stays empty and every chapter is matched again.
        if (memory->signature == vocabulary.signature()) known = memory->by_chapter;
    }
    QHash<QString, QList<ChapterMatchMemory::Entry>> seen;
    std::vector<std::shared_ptr<const ChapterMatches>> matches;
    matches.reserve(size_t(document.chapters.size()));
    for (const Chapter& chapter : document.chapters) {
        std::shared_ptr<const ChapterMatches> found;
        // Reuse needs the same id and all four texts equal; the first stored entry that matches is
        // taken.
        for (const ChapterMatchMemory::Entry& entry : known.value(chapter.chapter_id)) {
            if (entry.title == chapter.title && entry.summary == chapter.summary && entry.notes == chapter.notes &&
                entry.content == chapter.content) {
                found = entry.matches;
                break;
            }
        }
        if (!found) found = std::make_shared<const ChapterMatches>(vocabulary.match(chapter));
        // Every chapter of this build is recorded, reused or not. The memory then holds exactly
        // this document's chapters, and those removed are forgotten.
        seen[chapter.chapter_id].append({chapter.title, chapter.summary, chapter.notes, chapter.content, found});
        matches.push_back(std::move(found));
    }
    if (memory) {
        const QMutexLocker lock(&memory->mutex);
        // Replaces whatever the memory held, including anything another build wrote while this one
        // was matching.
        memory->signature = vocabulary.signature();
        memory->by_chapter = std::move(seen);
    }

    QHash<QString, QList<StateEvent>> changes_of;
    // Grouped by chapter id in ledger order. Chapters that share an id each get every event of
    // that id.
    for (const StateEvent& event : ledger_events) changes_of[event.chapter_id()].append(event);
    // Each change becomes an object with its five members in a fixed order.
    const auto changes_in = [](const QList<StateEvent>& events) {
        ordered_json list = ordered_json::array();
        list.get_ref<ordered_json::array_t&>().reserve(size_t(events.size()));
        for (const StateEvent& event : events) {
            ordered_json change = json_object_with_room(5);
            append_json_member(change, "character", to_std(event.character_name()));
            append_json_member(change, "type", to_std(event.event_type()));
            append_json_member(change, "before", to_std(event.before()));
            append_json_member(change, "after", to_std(event.after()));
            append_json_member(change, "evidence", to_std(event.evidence()));
            list.push_back(std::move(change));
        }
        return list;
    };

    QList<EventRowInput> inputs;
    inputs.reserve(document.chapters.size());
    for (qsizetype c = 0; c < document.chapters.size(); ++c) {
        const Chapter& chapter = document.chapters[c];
        inputs.append({int(c) + 1, chapter.chapter_id, chapter.title, matches[size_t(c)],
                       changes_of.value(chapter.chapter_id)});
    }
    // Rows whose input equals the previous build's input are taken from it; the others are built
    // by the lambda.
    RowReuse<EventRowInput> reuse(previous, "chapters", inputs);

    ordered_json rows = ordered_json::array();
    rows.get_ref<ordered_json::array_t&>().reserve(size_t(inputs.size()));
    // Maps a term to its slot in terms. Terms keep the order in which chapters first name them,
    // and the index follows that order.
    QHash<QString, qsizetype> term_place;
    std::vector<std::pair<QString, std::vector<int>>> terms;
    for (qsizetype c = 0; c < inputs.size(); ++c) {
        const EventRowInput& input = inputs[c];
        const ChapterMatches& m = *input.matches;
        const int index = input.index;
        // The lambda captures by reference and is only used within this call.
        rows.push_back(reuse.row(c, [&] {
            ordered_json row = json_object_with_room(15);
            append_json_member(row, "index", index);
            append_json_member(row, "chapter_id", to_std(input.chapter_id));
            append_json_member(row, "title", to_std(input.title));
            append_json_member(row, "time", texts(m.time));
            append_json_member(row, "locations", texts(m.locations));
            append_json_member(row, "characters", texts(m.characters));
            append_json_member(row, "event", to_std(m.event));
            append_json_member(row, "state_changes", changes_in(input.changes));
            append_json_member(row, "items", texts(m.items));
            append_json_member(row, "skills", texts(m.skills));
            append_json_member(row, "factions", texts(m.factions));
            append_json_member(row, "monsters", texts(m.monsters));
            append_json_member(row, "pets", texts(m.pets));
            append_json_member(row, "foreshadows", texts(m.foreshadows));
            append_json_member(row, "word_count", m.word_count);
            return row;
        }));

        // Removes repeats within one chapter, so a title "北城" that is also a location gives [3],
        // not [3, 3].
        QSet<QString> row_terms;
        const auto add_term = [&](const QString& term) {
            // Blank terms are skipped, so an untitled chapter adds no title term.
            if (text::trimmed(term).isEmpty() || row_terms.contains(term)) return;
            row_terms.insert(term);
            auto place = term_place.constFind(term);
            if (place == term_place.cend()) {
                place = term_place.insert(term, qsizetype(terms.size()));
                terms.emplace_back(term, std::vector<int>());
            }
            // Chapters are visited in order, so each term's list rises.
            terms[size_t(place.value())].second.push_back(index);
        };
        add_term(input.title);
        for (const QStringList* list : {&m.characters, &m.locations, &m.items, &m.skills, &m.factions, &m.monsters,
                                        &m.pets, &m.foreshadows})
            for (const QString& term : *list) add_term(term);
    }

    // Room for every term at once: growing the member list copies every member already in it
    // (a member's key is const, so a move falls back to a deep copy).
    ordered_json index = json_object_with_room(terms.size());
    // For example, terms [("北城", [1, 3]), ("劍", [2])] become {"北城": [1, 3], "劍": [2]}.
    for (auto& [term, chapters] : terms) {
        ordered_json list = ordered_json::array();
        for (const int chapter : chapters) list.push_back(chapter);
        append_json_member(index, to_std(term), std::move(list));
    }
    // Members appended to an object sized for both: a second member added to a one-member object
    // would copy the first (every row) when the member list grows.
    ordered_json payload = json_object_with_room(2);
    append_json_member(payload, "chapters", std::move(rows));
    append_json_member(payload, "inverted_index", std::move(index));
    // Only with a non-null recorded are the inputs kept; otherwise they are dropped with the
    // function.
    if (recorded) *recorded = std::make_shared<const RowInputList<EventRowInput>>(std::move(inputs));
    return payload;
}

}  // namespace chapter_event_index
