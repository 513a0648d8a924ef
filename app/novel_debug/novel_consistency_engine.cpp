/*
 * Checks a novel's chapters against its character, world, map, entity-link and story-design
 * records and gathers the issues into one ConsistencyResult. analyze builds a ConsistencyPass,
 * whose constructor splits every chapter into sentences and scans each sentence once with a single
 * TokenScanner for character tokens, skill, item, place and timeline names, marker words and
 * condition evidence words. The per-sentence SentenceScan and per-chapter ChapterMarks it fills
 * are shared read-only by the check methods, which walk the sentences in document order and add
 * issues at most once per key and chapter. analyze runs them in a fixed order, mixing in the
 * foreshadow and outline trackers' results and the state ledger's issues, the last deduplicated
 * against what is already there.
 */
#include "app/novel_debug/novel_consistency_engine.h"

#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/common/rule_pattern.h"
#include "app/common/text.h"
#include "app/common/token_scanner.h"
#include "app/entity_links/entity_link.h"
#include "app/map_editor/map_entry.h"
#include "app/story_design/story_design_document.h"
#include "app/world/world_entry.h"

#include <QDate>
#include <QHash>
#include <QSet>

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

// A movement word anywhere in a chapter's content sets that chapter's movement mark, which excuses
// any change of place in check_locations for that chapter.
const QStringList NovelConsistencyEngine::MOVEMENT_MARKERS = {
    QStringLiteral("前往"), QStringLiteral("抵達"), QStringLiteral("到達"), QStringLiteral("離開"),
    QStringLiteral("趕往"), QStringLiteral("傳送"), QStringLiteral("移動"), QStringLiteral("旅途"),
    QStringLiteral("上路"), QStringLiteral("數日後"), QStringLiteral("隔天"), QStringLiteral("翌日"),
    QStringLiteral("乘坐"), QStringLiteral("搭乘"), QStringLiteral("飛行")};
// check_item_holders looks only at sentences holding one of these words plus an item name and at
// least one named character.
const QStringList NovelConsistencyEngine::POSSESSION_MARKERS = {
    QStringLiteral("持有"), QStringLiteral("拿著"), QStringLiteral("拿起"), QStringLiteral("拿到"),
    QStringLiteral("獲得"), QStringLiteral("撿起"), QStringLiteral("佩戴"), QStringLiteral("裝備"),
    QStringLiteral("交給"), QStringLiteral("遞給"), QStringLiteral("送給"), QStringLiteral("轉交")};
// A word's position here is its slot in SentenceScan::transfer_ends, an array of four, and the
// order here is the order in which check_item_holders tries the words to find a receiver.
const QStringList NovelConsistencyEngine::TRANSFER_MARKERS = {QStringLiteral("交給"), QStringLiteral("遞給"),
                                                              QStringLiteral("送給"), QStringLiteral("轉交")};
// A sentence with one of these words and exactly one named character is read as that character
// using every skill the sentence names.
const QStringList NovelConsistencyEngine::SKILL_USE_MARKERS = {QStringLiteral("施展"), QStringLiteral("使用"),
                                                               QStringLiteral("發動"), QStringLiteral("使出"),
                                                               QStringLiteral("啟動"), QStringLiteral("釋放")};
// Every character named in a sentence with one of these words gets that chapter as their death
// chapter.
const QStringList NovelConsistencyEngine::DEATH_MARKERS = {QStringLiteral("死亡"), QStringLiteral("身亡"),
                                                           QStringLiteral("死去"), QStringLiteral("斷氣"),
                                                           QStringLiteral("被殺"), QStringLiteral("殞命")};
// Revival is tested before death, so a sentence holding both kinds of word clears the death
// instead of recording it.
const QStringList NovelConsistencyEngine::REVIVAL_MARKERS = {QStringLiteral("復活"), QStringLiteral("甦醒"),
                                                             QStringLiteral("重生"), QStringLiteral("生還"),
                                                             QStringLiteral("假死")};
// A dead character named in a sentence holding one of these words is not treated as appearing
// again.
const QStringList NovelConsistencyEngine::NON_ACTIVE_APPEARANCE_MARKERS = {
    QStringLiteral("回憶"), QStringLiteral("往事"), QStringLiteral("夢見"), QStringLiteral("照片"),
    QStringLiteral("遺體"), QStringLiteral("屍體"), QStringLiteral("墓碑"), QStringLiteral("提到"),
    QStringLiteral("名字"), QStringLiteral("曾經"), QStringLiteral("傳聞")};

// Each group joins condition words, looked for in a skill's conditions field, with evidence words,
// looked for in chapter content; the group's position is its bit in the evidence_groups masks, so
// a 32-bit mask covers 32 groups.
const QList<NovelConsistencyEngine::ConditionGroup> NovelConsistencyEngine::CONDITION_GROUPS = {
    {{QStringLiteral("滿月")}, {QStringLiteral("滿月")}},
    {{QStringLiteral("夜晚"), QStringLiteral("夜間"), QStringLiteral("黑夜")},
     {QStringLiteral("夜"), QStringLiteral("晚上"), QStringLiteral("月光")}},
    {{QStringLiteral("受傷"), QStringLiteral("負傷")},
     {QStringLiteral("受傷"), QStringLiteral("傷口"), QStringLiteral("流血")}},
    {{QStringLiteral("瀕死")}, {QStringLiteral("瀕死"), QStringLiteral("重傷")}},
    {{QStringLiteral("水中"), QStringLiteral("水下")},
     {QStringLiteral("水中"), QStringLiteral("水下"), QStringLiteral("河"), QStringLiteral("湖"), QStringLiteral("海")}},
    {{QStringLiteral("日光"), QStringLiteral("白天")},
     {QStringLiteral("日光"), QStringLiteral("陽光"), QStringLiteral("白天")}},
};

namespace {

// The names each check appends to result.checks once it has run, whether or not it added any
// issue.
const QString AGE_CHECK = QStringLiteral("一致性：人物年齡與資料");
const QString DEATH_CHECK = QStringLiteral("一致性：死亡、復活與再次出場");
const QString SKILL_CHECK = QStringLiteral("一致性：能力、技能使用者與條件");
const QString ITEM_CHECK = QStringLiteral("一致性：物品與裝備持有狀態");
const QString PLACE_CHECK = QStringLiteral("一致性：人物位置、地圖距離與移動時間");
const QString FORESHADOW_CHECK = QStringLiteral("一致性：伏筆埋設、遞進與回收");
const QString TIME_ORDER_CHECK = QStringLiteral("一致性：章節與事件時間順序");

// The lookbehind keeps a match from starting inside a longer run of digits.
constinit RulePatternConstant PROFILE_AGE_PATTERN(u"(?<!\\d)(\\d{1,3})");
// Digits, optional white space, then 歲; in "1200歲" no start works, since "120" is not followed by
// 歲 and later starts are preceded by a digit, so nothing is found.
constinit RulePatternConstant MENTIONED_AGE_PATTERN(u"(?<!\\d)(\\d{1,3})\\s*歲");
// Matches "第 12 章" as well as "12章", capturing 12.
constinit RulePatternConstant CHAPTER_NUMBER_PATTERN(u"(?:第\\s*)?(\\d+)\\s*章");
// A three- or four-digit year then month and day, each separated by 年 / or - (the kinds may be
// mixed), as in "1024年3月5日" or "1024-3-5".
constinit RulePatternConstant DATE_PATTERN(u"(?<!\\d)(\\d{3,4})[年/-](\\d{1,2})[月/-](\\d{1,2})日?");
// Matches "第 3 天", capturing 3.
constinit RulePatternConstant DAY_PATTERN(u"第\\s*(\\d+)\\s*天");
// An optional era prefix then up to four digits before 年; parse_time_value tries DATE_PATTERN
// first, so a full date never falls to this pattern.
constinit RulePatternConstant YEAR_PATTERN(u"(?:王曆|帝國曆|新曆|紀元)?\\s*(\\d{1,4})\\s*年");

// The characters at which the sentence split may cut a text.
const QString SENTENCE_BREAKS = QStringLiteral("\n。！？!?");

// Both profile ages and ages mentioned in the text outside 1 to 199 are ignored, so "0歲" raises
// nothing.
constexpr int MIN_AGE = 1;
constexpr int MAX_AGE = 199;

// The groups of marker words, one bit each in a sentence's marker set.
enum MarkerGroup : std::uint32_t {
    MOVEMENT_GROUP = 1u << 0,
    POSSESSION_GROUP = 1u << 1,
    TRANSFER_GROUP = 1u << 2,
    SKILL_USE_GROUP = 1u << 3,
    DEATH_GROUP = 1u << 4,
    REVIVAL_GROUP = 1u << 5,
    NON_ACTIVE_GROUP = 1u << 6,
    // 歲 alone carries this bit, so check_character_ages runs its regular expression only on
    // sentences that hold it.
    AGE_WORD_GROUP = 1u << 7,
};

// What a word of the one scanner stands for.
struct ScannedWord {
    // The kind decides which field of the sentence's SentenceScan a hit updates.
    enum Kind : std::uint8_t { CHARACTER, SKILL, ITEM, PLACE, TIMELINE, MARKER, EVIDENCE } kind;
    int index;  // character, skill, item, place, timeline event or condition group; a marker's transfer word or -1
    // A marker word's group bit, ORed into the sentence's markers; zero for every other kind.
    std::uint32_t markers = 0;
};

// What one sentence names and which marker words it holds, from one scan of the sentence.
struct SentenceScan {
    std::vector<int> characters;         // named characters, in list order
    std::vector<qsizetype> last_starts;  // for each of them: where its last token occurrence starts
    std::vector<int> skills;             // skills whose name it contains, in list order
    std::vector<int> items;              // items likewise
    std::vector<int> places;             // distinct place names, in the place list's order
    // The union of the group bits of every marker word found in the sentence.
    std::uint32_t markers = 0;
    std::uint32_t evidence_groups = 0;   // condition groups with an evidence word here
    std::array<qsizetype, 4> transfer_ends{-1, -1, -1, -1};  // end of each transfer word's first place

    bool has(std::uint32_t group) const { return (markers & group) != 0; }
};

// What the chapter-wide rules need of one chapter's content.
struct ChapterMarks {
    // True when any sentence of the chapter holds a movement word.
    bool movement = false;
    // The union of its sentences' evidence groups: bit g is set when some evidence word of
    // condition group g occurs in the chapter.
    std::uint32_t evidence_groups = 0;
};

// The length foreshadow_keywords measures a piece by, taken from text::length rather than
// QString::size.
int code_point_count(const QString& s) { return static_cast<int>(text::length(s)); }


// Sorts ascending and drops repeats; a name or age can occur several times in one sentence, and
// the checks must see each index once.
void sort_unique(std::vector<int>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// An issue placed at the sentence's chapter, with the chapter title as location and no target.
NovelIssue chapter_issue(const QString& severity, const QString& category, const SentenceOccurrence& at,
                         const QString& message, const QString& suggestion) {
    return NovelIssue({.severity = severity,
                       .category = category,
                       .location = at.chapter_title,
                       .message = message,
                       .suggestion = suggestion,
                       .chapter_id = at.chapter_id});
}

// The profile age of a character: the first one to three digits not preceded by a digit, when they
// give 1 to 199.
std::optional<int> profile_age(const QString& age_text) {
    // Only the first digit run counts: "25 or 26" gives 25, and text with no digits gives no age,
    // so the character falls back to comparing mentions with each other.
    const RuleMatch match = PROFILE_AGE_PATTERN->search(age_text);
    if (!match) return std::nullopt;
    const std::optional<qint64> value = WholeNumber::from_digits(match.captured(1))->to_int64();
    if (!value || *value < MIN_AGE || *value > MAX_AGE) return std::nullopt;
    return static_cast<int>(*value);
}

// The distinct ages from 1 to 199 that a sentence writes as digits before 歲, ascending.
std::vector<int> mentioned_ages(const QString& sentence) {
    std::vector<int> ages;
    for (const RuleMatch& match : MENTIONED_AGE_PATTERN->every_match(sentence)) {
        const std::optional<qint64> value = WholeNumber::from_digits(match.captured(1))->to_int64();
        if (value && *value >= MIN_AGE && *value <= MAX_AGE) ages.push_back(static_cast<int>(*value));
    }
    sort_unique(ages);
    return ages;
}

// One run of analyze: the records handed in, what was read from them once, and the result.
class ConsistencyPass {
public:
    // The pass keeps references to every record and to the result, so all of them must outlive it;
    // all scanning happens here, before any check runs.
    ConsistencyPass(const NovelDocument& document, const QList<Character>& characters,
                    const QList<WorldEntry>& world_entries, const QList<MapEntry>& map_entries,
                    const QList<EntityLink>& entity_links, ConsistencyResult& result)
        : document_(document),
          characters_(characters),
          world_entries_(world_entries),
          map_entries_(map_entries),
          entity_links_(entity_links),
          result_(result) {
        prepare();
    }

    // Each check only reads the shared scans and appends issues and its check name; analyze calls
    // them in a fixed order, which is the order of their issues in the result.
    void check_character_ages();
    void check_death_continuity();
    void check_skills();
    void check_item_holders();
    void check_locations();
    void check_foreshadows(const StoryDesignDocument& story_design);
    void check_chapter_time_order();

private:
    void prepare();
    void scan_sentences();
    bool names_any_token_of(int character, const QString& text) const;
    void add(NovelIssue issue) { result_.issues.append(std::move(issue)); }
    // Takes the records by value because it sorts them.
    void report_time_reversals(std::vector<std::pair<qsizetype, StoryTimeValue>> records);

    const NovelDocument& document_;
    const QList<Character>& characters_;
    const QList<WorldEntry>& world_entries_;
    const QList<MapEntry>& map_entries_;
    const QList<EntityLink>& entity_links_;
    ConsistencyResult& result_;

    // Every sentence of the document, chapter by chapter; scans_ is indexed in parallel with it.
    QList<SentenceOccurrence> occurrences_;
    std::vector<SentenceScan> scans_;
    std::vector<ChapterMarks> chapter_marks_;             // by 0-based chapter
    // One token list per character, indexed like characters_.
    std::vector<QStringList> tokens_;                     // by character
    // Filled as sentences are scanned in order, so each list is ascending.
    std::vector<std::vector<int>> occurrences_naming_;    // by character: occurrence indexes
    // Pointers into world_entries_, valid only while that list is neither changed nor destroyed.
    std::vector<const WorldEntry*> skills_;
    std::vector<const WorldEntry*> items_;
    // Distinct non-empty names, map entries first, then world location entries, in first-seen
    // order.
    QStringList place_names_;
    // Timeline entries with a time, and the first chapter (0-based) whose content names each, -1
    // while none does.
    std::vector<std::pair<const WorldEntry*, StoryTimeValue>> timeline_;
    std::vector<qsizetype> timeline_content_chapter_;
};

// The sentences and character tokens must exist, and timeline_content_chapter_ must be sized,
// before scan_sentences fills the scans and writes into it.
void ConsistencyPass::prepare() {
    occurrences_ = NovelConsistencyEngine::sentence_occurrences(document_);
    tokens_.reserve(characters_.size());
    for (const Character& character : characters_) tokens_.push_back(diagnostic_text::character_tokens(character));
    QSet<QString> seen_places;
    const auto add_place = [&](const QString& name) {
        if (!name.isEmpty() && !seen_places.contains(name)) {
            seen_places.insert(name);
            place_names_.append(name);
        }
    };
    // Map names are added first, so a location entry with the same name as a map entry shares the
    // map entry's index.
    for (const MapEntry& entry : map_entries_) add_place(entry.name);
    // A timeline entry whose time field does not parse is dropped, so it is neither scanned for
    // nor ordered in check_chapter_time_order.
    for (const WorldEntry& entry : world_entries_) {
        if (entry.category == QLatin1String("skill")) skills_.push_back(&entry);
        else if (entry.category == QLatin1String("item") || entry.category == QLatin1String("equipment"))
            items_.push_back(&entry);
        else if (entry.category == QLatin1String("location")) add_place(entry.name);
        else if (entry.category == QLatin1String("timeline"))
            if (std::optional<StoryTimeValue> time = NovelConsistencyEngine::parse_time_value(entry.field(QStringLiteral("time"))))
                timeline_.emplace_back(&entry, std::move(*time));
    }
    timeline_content_chapter_.assign(timeline_.size(), -1);
    scan_sentences();
}

// Every sentence is scanned once for every name, marker and evidence word together. A word without
// a line feed or end mark, and without white space at its ends, lies wherever it occurs in a
// chapter's content inside one of the chapter's sentences (the split drops only line feeds, extra
// end marks and the white space around a sentence). So the chapter-wide marks are the union of
// its sentences' marks, and such a timeline name occurs in the content exactly when it occurs in
// one of its sentences.
void ConsistencyPass::scan_sentences() {
    // words and meaning are parallel: the token index a scanner hit reports selects its meaning.
    QStringList words;
    std::vector<ScannedWord> meaning;
    const auto add_word = [&](const QString& word, ScannedWord what) {
        words.append(word);
        meaning.push_back(what);
    };
    // All of a character's tokens map to the same index c, so any one of them counts as naming
    // that character.
    for (int c = 0; c < int(tokens_.size()); ++c)
        for (const QString& token : tokens_[c]) add_word(token, {ScannedWord::CHARACTER, c});
    for (int s = 0; s < int(skills_.size()); ++s) add_word(skills_[s]->name, {ScannedWord::SKILL, s});
    for (int i = 0; i < int(items_.size()); ++i) add_word(items_[i]->name, {ScannedWord::ITEM, i});
    for (int p = 0; p < place_names_.size(); ++p) add_word(place_names_[p], {ScannedWord::PLACE, p});
    for (int t = 0; t < int(timeline_.size()); ++t) add_word(timeline_[t].first->name, {ScannedWord::TIMELINE, t});
    const auto add_markers = [&](const QStringList& group, std::uint32_t bit) {
        for (int w = 0; w < group.size(); ++w)
            add_word(group[w], {ScannedWord::MARKER, bit == TRANSFER_GROUP ? w : -1, bit});
    };
    add_markers(NovelConsistencyEngine::MOVEMENT_MARKERS, MOVEMENT_GROUP);
    add_markers(NovelConsistencyEngine::POSSESSION_MARKERS, POSSESSION_GROUP);
    add_markers(NovelConsistencyEngine::TRANSFER_MARKERS, TRANSFER_GROUP);
    add_markers(NovelConsistencyEngine::SKILL_USE_MARKERS, SKILL_USE_GROUP);
    add_markers(NovelConsistencyEngine::DEATH_MARKERS, DEATH_GROUP);
    add_markers(NovelConsistencyEngine::REVIVAL_MARKERS, REVIVAL_GROUP);
    add_markers(NovelConsistencyEngine::NON_ACTIVE_APPEARANCE_MARKERS, NON_ACTIVE_GROUP);
    add_markers({QStringLiteral("歲")}, AGE_WORD_GROUP);
    for (int g = 0; g < NovelConsistencyEngine::CONDITION_GROUPS.size(); ++g)
        for (const QString& word : NovelConsistencyEngine::CONDITION_GROUPS[g].evidence_words)
            add_word(word, {ScannedWord::EVIDENCE, g});
    // One scanner over every word, so each sentence is searched once rather than once per list.
    const TokenScanner scanner(words);

    // Sized to match occurrences_, so occurrence o's scan is scans_[o].
    scans_.resize(occurrences_.size());
    chapter_marks_.assign(document_.chapters.size(), {});
    occurrences_naming_.assign(characters_.size(), {});
    // Per character: the occurrence it was last seen in and its slot in that sentence's list.
    std::vector<int> seen_in(characters_.size(), -1);
    std::vector<int> slot(characters_.size(), 0);
    // Storing the last occurrence that saw each character or place deduplicates within a sentence
    // without clearing any table between sentences.
    std::vector<int> place_seen_in(place_names_.size(), -1);
    std::vector<TokenScanner::Occurrence> hits;
    for (int o = 0; o < occurrences_.size(); ++o) {
        SentenceScan& scan = scans_[o];
        // hits is refilled for each sentence, reusing one buffer.
        scanner.occurrences(occurrences_[o].text, hits);
        for (const TokenScanner::Occurrence& hit : hits) {
            const ScannedWord& what = meaning[hit.token];
            switch (what.kind) {
            case ScannedWord::CHARACTER:
                // The first hit of a character in this sentence appends it; later hits only raise
                // its last start, so hits at 3 and 10 leave 10.
                if (seen_in[what.index] != o) {
                    seen_in[what.index] = o;
                    slot[what.index] = int(scan.characters.size());
                    scan.characters.push_back(what.index);
                    scan.last_starts.push_back(hit.start);
                } else {
                    qsizetype& last = scan.last_starts[slot[what.index]];
                    last = std::max(last, hit.start);
                }
                break;
            // Repeats are allowed here and removed by sort_unique after the loop.
            case ScannedWord::SKILL: scan.skills.push_back(what.index); break;
            case ScannedWord::ITEM: scan.items.push_back(what.index); break;
            case ScannedWord::PLACE:
                if (place_seen_in[what.index] != o) {
                    place_seen_in[what.index] = o;
                    scan.places.push_back(what.index);
                }
                break;
            case ScannedWord::MARKER:
                scan.markers |= what.markers;
                // Occurrences come by end position, so a word's first one is its first place.
                if (what.index >= 0 && scan.transfer_ends[what.index] < 0) scan.transfer_ends[what.index] = hit.end;
                break;
            case ScannedWord::TIMELINE:
                // Sentences come in chapter order, so the first chapter recorded stays the
                // earliest; chapter_index is 1-based, hence the minus one.
                if (timeline_content_chapter_[what.index] < 0)
                    timeline_content_chapter_[what.index] = occurrences_[o].chapter_index - 1;
                break;
            // Condition group g sets bit g of the sentence's evidence mask.
            case ScannedWord::EVIDENCE: scan.evidence_groups |= 1u << what.index; break;
            }
        }
        // Named characters in list order, each with its last start.
        std::vector<std::pair<int, qsizetype>> named;
        // Each character appears once, so sorting the pairs orders them by character index and
        // keeps each last start beside its own character.
        for (std::size_t k = 0; k < scan.characters.size(); ++k) named.emplace_back(scan.characters[k], scan.last_starts[k]);
        std::sort(named.begin(), named.end());
        for (std::size_t k = 0; k < named.size(); ++k) {
            scan.characters[k] = named[k].first;
            scan.last_starts[k] = named[k].second;
            // Appended as o rises, which keeps every character's occurrence list ascending.
            occurrences_naming_[named[k].first].push_back(o);
        }
        sort_unique(scan.skills);
        sort_unique(scan.items);
        // Places were already deduplicated in the loop, so sorting alone gives list order.
        std::sort(scan.places.begin(), scan.places.end());
        // chapter_index is 1-based while chapter_marks_ is 0-based.
        ChapterMarks& marks = chapter_marks_[occurrences_[o].chapter_index - 1];
        marks.movement = marks.movement || scan.has(MOVEMENT_GROUP);
        marks.evidence_groups |= scan.evidence_groups;
    }
}

// A plain substring test of each token against free text such as a skill's users field or an
// item's owner field.
bool ConsistencyPass::names_any_token_of(int character, const QString& text) const {
    for (const QString& token : tokens_[character])
        if (text.contains(token)) return true;
    return false;
}

// For each character, walks the sentences naming them in order. With a profile age, each mentioned
// age differing from it is reported; without one, each age differing from the previous mention is.
// Example without a profile: 17 in chapter 1, 18 twice in chapter 2, 17 in chapter 3 gives one
// issue for 18 in chapter 2 and one for 17 in chapter 3. Every age in a sentence is checked
// against each character the sentence names.
void ConsistencyPass::check_character_ages() {
    // The ages a sentence mentions, read once however many characters it names.
    std::vector<std::optional<std::vector<int>>> ages_of(occurrences_.size());
    for (int c = 0; c < characters_.size(); ++c) {
        const Character& character = characters_[c];
        const std::optional<int> profile = profile_age(character.age);
        std::optional<int> last_age;
        std::set<std::pair<int, int>> reported;  // (chapter index, age)
        for (const int o : occurrences_naming_[c]) {
            const SentenceOccurrence& at = occurrences_[o];
            if (!scans_[o].has(AGE_WORD_GROUP)) continue;
            if (!ages_of[o]) ages_of[o] = mentioned_ages(at.text);
            for (const int age : *ages_of[o]) {
                // The (chapter, age) key is per character, so a given age is reported at most once
                // per chapter for that character.
                const bool fresh = !reported.contains({at.chapter_index, age});
                if (profile && *profile != age && fresh) {
                    reported.insert({at.chapter_index, age});
                    add(chapter_issue(NovelIssue::WARNING, QStringLiteral("一致性：人物年齡"), at,
                                      character.name + QStringLiteral(" 的人物資料為 ") + QString::number(*profile) +
                                          QStringLiteral(" 歲，正文卻寫成 ") + QString::number(age) + QStringLiteral(" 歲。"),
                                      QStringLiteral("確認故事時間點；若沒有時間跳躍，統一年齡描述。")));
                } else if (!profile && last_age && *last_age != age && fresh) {
                    reported.insert({at.chapter_index, age});
                    add(chapter_issue(NovelIssue::WARNING, QStringLiteral("一致性：人物年齡"), at,
                                      character.name + QStringLiteral(" 先前為 ") + QString::number(*last_age) +
                                          QStringLiteral(" 歲，本章變成 ") + QString::number(age) + QStringLiteral(" 歲。"),
                                      QStringLiteral("確認兩章之間是否有足以造成增齡的時間跳躍。")));
                }
                // Updated even when the age was just reported, so the next mention is compared
                // with this one.
                last_age = age;
            }
        }
    }
    result_.checks.append(AGE_CHECK);
}

// Walks sentences in order, keeping each character's death chapter. Example: dies in chapter 3;
// named again later in chapter 3 gives nothing, since the chapter must be greater; named in
// chapter 5 outside any non-active marker gives one error, and further sentences of chapter 5 add
// none.
void ConsistencyPass::check_death_continuity() {
    std::vector<int> death_chapter(characters_.size(), 0);  // 1-based chapter of the recorded death, 0 none
    std::set<std::pair<int, int>> reported;                  // (character, chapter index)
    for (int o = 0; o < occurrences_.size(); ++o) {
        const SentenceOccurrence& at = occurrences_[o];
        const SentenceScan& scan = scans_[o];
        for (const int c : scan.characters) {
            if (scan.has(REVIVAL_GROUP)) {
                death_chapter[c] = 0;
            } else if (scan.has(DEATH_GROUP)) {
                death_chapter[c] = at.chapter_index;
            } else if (death_chapter[c] != 0 && at.chapter_index > death_chapter[c] && !scan.has(NON_ACTIVE_GROUP) &&
                       !reported.contains({c, at.chapter_index})) {
                reported.insert({c, at.chapter_index});
                // death_chapter is 1-based, chapters are 0-based.
                const QString& death_title = document_.chapters[death_chapter[c] - 1].title;
                add(chapter_issue(NovelIssue::ERROR, QStringLiteral("一致性：死亡狀態"), at,
                                  characters_[c].name + QStringLiteral(" 在「") + death_title +
                                      QStringLiteral("」已死亡，但本章再次主動出現，且未偵測到復活或假死說明。"),
                                  QStringLiteral("補上復活／假死依據，或修正出場人物與章節順序。")));
            }
        }
    }
    result_.checks.append(DEATH_CHECK);
}

// A skill is restricted when its users field is not blank or any entity link joins it to a
// character; the user is then allowed if their token appears in that field, a link joins them by
// id, or their abilities hold the skill's name. Condition groups are then checked against the
// evidence of the whole chapter, not only the sentence.
void ConsistencyPass::check_skills() {
    // The characters an entity link joins to each skill, in either direction.
    QHash<QString, QSet<QString>> linked_users_by_skill_id;
    QSet<QString> skill_ids;
    for (const WorldEntry* skill : skills_) skill_ids.insert(skill->entry_id);
    const QString skill_type = QStringLiteral("world:skill");
    const QString character_type = QStringLiteral("character");
    for (const EntityLink& link : entity_links_) {
        if (link.source_type == character_type && link.target_type == skill_type && skill_ids.contains(link.target_id))
            linked_users_by_skill_id[link.target_id].insert(link.source_id);
        if (link.target_type == character_type && link.source_type == skill_type && skill_ids.contains(link.source_id))
            linked_users_by_skill_id[link.source_id].insert(link.target_id);
    }
    std::set<std::tuple<int, int, int>> reported_users;  // (user, skill, chapter index)
    std::set<std::pair<int, int>> reported_conditions;   // (skill, chapter index)
    for (int o = 0; o < occurrences_.size(); ++o) {
        const SentenceScan& scan = scans_[o];
        // With exactly one named character, the user of the skill is not in doubt.
        if (!scan.has(SKILL_USE_GROUP) || scan.characters.size() != 1) continue;
        const SentenceOccurrence& at = occurrences_[o];
        const int user = scan.characters.front();
        const Character& character = characters_[user];
        for (const int s : scan.skills) {
            const WorldEntry& skill = *skills_[s];
            const QString users = skill.field(QStringLiteral("users"));
            const QSet<QString> linked = linked_users_by_skill_id.value(skill.entry_id);
            const bool restricted = !text::trimmed(users).isEmpty() || !linked.isEmpty();
            const bool allowed = names_any_token_of(user, users) || linked.contains(character.character_id) ||
                                 character.abilities.contains(skill.name);
            if (restricted && !allowed && !reported_users.contains({user, s, at.chapter_index})) {
                reported_users.insert({user, s, at.chapter_index});
                add(chapter_issue(NovelIssue::WARNING, QStringLiteral("一致性：技能使用者"), at,
                                  character.name + QStringLiteral(" 使用「") + skill.name +
                                      QStringLiteral("」，但技能資料與聯動中沒有授權此人物。"),
                                  QStringLiteral("補上人物能力／技能使用者聯動，或更正施術人物。")));
            }
            const QString conditions = skill.field(QStringLiteral("conditions"));
            if (text::trimmed(conditions).isEmpty()) continue;
            const std::uint32_t evidence = chapter_marks_[at.chapter_index - 1].evidence_groups;
            QString missing;
            // Groups are tried in order and the loop stops at the first group the conditions name
            // but the chapter lacks evidence for, so only that first missing word is reported.
            for (int g = 0; g < NovelConsistencyEngine::CONDITION_GROUPS.size() && missing.isEmpty(); ++g) {
                for (const QString& word : NovelConsistencyEngine::CONDITION_GROUPS[g].condition_words) {
                    if (!conditions.contains(word)) continue;
                    if (!(evidence & (1u << g))) missing = word;
                    // One matching condition word is enough to decide a group, whether or not its
                    // evidence is present.
                    break;
                }
            }
            // At most one condition issue per skill and chapter, whoever uses it.
            if (!missing.isEmpty() && !reported_conditions.contains({s, at.chapter_index})) {
                reported_conditions.insert({s, at.chapter_index});
                add(chapter_issue(NovelIssue::INFO, QStringLiteral("一致性：技能條件"), at,
                                  QStringLiteral("「") + skill.name + QStringLiteral("」的條件包含「") + missing +
                                      QStringLiteral("」，本章使用時未找到對應描述。"),
                                  QStringLiteral("確認條件確實成立，或在使用技能前補上必要狀態。")));
            }
        }
    }
    result_.checks.append(SKILL_CHECK);
}

// Finds who holds the items a possession sentence names and warns when an item's owner field is
// not blank and names none of that character's tokens, once per item, holder and chapter.
void ConsistencyPass::check_item_holders() {
    std::set<std::tuple<int, int, int>> reported;  // (item, holder, chapter index)
    for (int o = 0; o < occurrences_.size(); ++o) {
        const SentenceScan& scan = scans_[o];
        if (!scan.has(POSSESSION_GROUP) || scan.items.empty() || scan.characters.empty()) continue;
        const SentenceOccurrence& at = occurrences_[o];
        // The holder: the one character named after the first place of a transfer word, else the
        // only character the sentence names.
        int holder = -1;
        // Transfer words are tried in list order; a word settles the holder when exactly one named
        // character's last token starts at or after the end of the word's first place. Example: "A
        // hands the sword 交給 B" where only B's token starts after the word gives B.
        for (const qsizetype marker_end : scan.transfer_ends) {
            if (marker_end < 0) continue;
            int after = 0;
            int candidate = -1;
            for (std::size_t k = 0; k < scan.characters.size(); ++k) {
                if (scan.last_starts[k] >= marker_end) {
                    ++after;
                    candidate = scan.characters[k];
                }
            }
            if (after == 1) {
                holder = candidate;
                break;
            }
        }
        // Without a settled receiver, the only character a sentence names is its holder; with two
        // or more and none settled, the sentence is skipped.
        if (holder < 0 && scan.characters.size() == 1) holder = scan.characters.front();
        if (holder < 0) continue;
        for (const int i : scan.items) {
            const WorldEntry& item = *items_[i];
            const QString owner = text::trimmed(item.field(QStringLiteral("owner")));
            if (owner.isEmpty() || names_any_token_of(holder, owner) || reported.contains({i, holder, at.chapter_index}))
                continue;
            reported.insert({i, holder, at.chapter_index});
            add(chapter_issue(NovelIssue::WARNING, QStringLiteral("一致性：物品持有"), at,
                              QStringLiteral("正文顯示「") + item.name + QStringLiteral("」由 ") + characters_[holder].name +
                                  QStringLiteral(" 持有，設定庫登記的持有者卻是「") + owner + QStringLiteral("」。"),
                              QStringLiteral("確認是否發生轉交；同步設定庫持有者或修正文敘述。")));
        }
    }
    result_.checks.append(ITEM_CHECK);
}

// Tracks the last place each character was named at, from sentences naming exactly one place. A
// move is suspicious when it happens within the chapter of the last sighting, or when both places
// have positions, lie at least FAR_DISTANCE apart and the chapters differ by at most one; any
// movement word in the current chapter excuses it. Example: positions (0,0) and (300,400) give
// distance 500.
void ConsistencyPass::check_locations() {
    struct Position {
        double x;
        double y;
    };
    // Only cities and regions have positions; other places can still be flagged within one chapter
    // but carry no distance.
    QHash<QString, Position> positions;  // a later entry of the same name wins
    for (const MapEntry& entry : map_entries_)
        if (entry.kind == MapEntry::CITY || entry.kind == MapEntry::REGION) positions.insert(entry.name, {entry.x, entry.y});
    std::vector<int> last_place(characters_.size(), -1);
    std::vector<int> last_chapter(characters_.size(), 0);
    std::set<std::pair<int, int>> reported;  // (character, chapter index)
    for (int o = 0; o < occurrences_.size(); ++o) {
        const SentenceScan& scan = scans_[o];
        if (scan.places.size() != 1) continue;
        const SentenceOccurrence& at = occurrences_[o];
        const int place = scan.places.front();
        for (const int c : scan.characters) {
            const int from = last_place[c];
            if (from >= 0 && from != place) {
                const QString& from_name = place_names_[from];
                const QString& to_name = place_names_[place];
                const auto from_position = positions.constFind(from_name);
                const auto to_position = positions.constFind(to_name);
                const bool positioned = from_position != positions.cend() && to_position != positions.cend();
                const double distance =
                    positioned ? std::hypot(to_position->x - from_position->x, to_position->y - from_position->y) : 0;
                const bool suspicious =
                    last_chapter[c] == at.chapter_index ||
                    (positioned && distance >= NovelConsistencyEngine::FAR_DISTANCE &&
                     at.chapter_index - last_chapter[c] <= 1);
                const bool explained = chapter_marks_[at.chapter_index - 1].movement;
                if (suspicious && !explained && !reported.contains({c, at.chapter_index})) {
                    reported.insert({c, at.chapter_index});
                    const QString distance_text =
                        positioned ? QStringLiteral("，兩地相距約 ") + text::round_half_even(distance, 0) +
                                         QStringLiteral(" 地圖單位")
                                   : QString();
                    add(chapter_issue(NovelIssue::WARNING, QStringLiteral("一致性：人物位置"), at,
                                      characters_[c].name + QStringLiteral(" 從「") + from_name +
                                          QStringLiteral("」出現在「") + to_name + QStringLiteral("」") + distance_text +
                                          QStringLiteral("，但未找到移動或時間經過描述。"),
                                      QStringLiteral("補上旅程、傳送或時間跳躍，或修正人物所在地。")));
                }
            }
            // Recorded after every sighting, reported or not, so the next comparison starts from
            // here.
            last_place[c] = place;
            last_chapter[c] = at.chapter_index;
        }
    }
    result_.checks.append(PLACE_CHECK);
}

// Statuses planted, developing and resolved need a planting chapter whose content holds a keyword;
// resolved also needs a payoff chapter holding one. Any other status with a payoff chapter before
// the last one is warned as overdue: with ten chapters, a payoff at chapter 7 (index 6) is warned,
// one at chapter 10 is not. No keywords means no content test.
void ConsistencyPass::check_foreshadows(const StoryDesignDocument& story_design) {
    const QList<Chapter>& chapters = document_.chapters;
    const QString planted = QStringLiteral("planted");
    const QString developing = QStringLiteral("developing");
    const QString resolved = QStringLiteral("resolved");
    for (const ForeshadowItem& foreshadow : story_design.foreshadows) {
        // Chapter references resolve by title first, then by chapter number.
        const std::optional<qsizetype> planting =
            NovelConsistencyEngine::chapter_by_title_or_chapter_number(foreshadow.planted_chapter, chapters);
        const std::optional<qsizetype> payoff =
            NovelConsistencyEngine::chapter_by_title_or_chapter_number(foreshadow.payoff_chapter, chapters);
        const QStringList keywords = NovelConsistencyEngine::foreshadow_keywords(foreshadow);
        const auto issue = [&](const QString& severity, const QString& category, const QString& location,
                               const QString& message, const QString& suggestion, const QString& chapter_id) {
            add(NovelIssue({.severity = severity,
                            .category = category,
                            .location = location,
                            .message = message,
                            .suggestion = suggestion,
                            .chapter_id = chapter_id,
                            .target_type = NovelIssue::TARGET_FORESHADOW,
                            .target_id = foreshadow.item_id}));
        };
        const QString& status = foreshadow.status;
        if (status == planted || status == developing || status == resolved) {
            if (!planting) {
                issue(NovelIssue::WARNING, QStringLiteral("一致性：伏筆"), foreshadow.title,
                      QStringLiteral("伏筆標示為已埋設，但找不到有效的埋設章節。"),
                      QStringLiteral("指定實際埋設章節，並確認正文包含相關線索。"), QString());
            } else if (!keywords.isEmpty() && !diagnostic_text::contains_any(chapters[*planting].content, keywords)) {
                issue(NovelIssue::INFO, QStringLiteral("一致性：伏筆"), chapters[*planting].title,
                      QStringLiteral("伏筆「") + foreshadow.title + QStringLiteral("」指定在本章埋設，但未找到名稱或線索關鍵字。"),
                      QStringLiteral("確認線索使用了不同說法，或補強可辨識的埋設內容。"), chapters[*planting].chapter_id);
            }
        }
        if (status == resolved) {
            if (!payoff) {
                issue(NovelIssue::WARNING, QStringLiteral("一致性：伏筆"), foreshadow.title,
                      QStringLiteral("伏筆標示為已回收，但找不到有效的回收章節。"),
                      QStringLiteral("指定實際回收章節，或把狀態改回尚未回收。"), QString());
            } else if (!keywords.isEmpty() && !diagnostic_text::contains_any(chapters[*payoff].content, keywords)) {
                issue(NovelIssue::WARNING, QStringLiteral("一致性：伏筆回收"), chapters[*payoff].title,
                      QStringLiteral("伏筆「") + foreshadow.title + QStringLiteral("」標示為已回收，但回收章節未找到相關關鍵字。"),
                      QStringLiteral("確認回收內容是否使用不同說法，或補足揭露與結果。"), chapters[*payoff].chapter_id);
            }
        } else if (payoff && *payoff != chapters.size() - 1) {
            issue(NovelIssue::WARNING, QStringLiteral("一致性：伏筆回收"), chapters[*payoff].title,
                  QStringLiteral("伏筆「") + foreshadow.title + QStringLiteral("」的預定回收章節已經過去，狀態仍不是已回收。"),
                  QStringLiteral("檢查正文是否已回收並更新狀態，或調整回收章節。"), QString());
        }
    }
    result_.checks.append(FORESHADOW_CHECK);
}

// Each chapter's time comes from its title, summary and first TIME_TEXT_LENGTH characters of
// content, taking the first match in date, day, year priority. Timeline entries are placed at
// their first naming chapter, and the two kinds of record are checked for reversals separately.
void ConsistencyPass::check_chapter_time_order() {
    const QList<Chapter>& chapters = document_.chapters;
    std::vector<std::pair<qsizetype, StoryTimeValue>> chapter_times;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const Chapter& chapter = chapters[i];
        const QString head = chapter.title + u'\n' + chapter.summary + u'\n' +
                             text::left(chapter.content, NovelConsistencyEngine::TIME_TEXT_LENGTH);
        if (std::optional<StoryTimeValue> time = NovelConsistencyEngine::parse_time_value(head))
            chapter_times.emplace_back(i, std::move(*time));
    }
    // Each timeline entry stands at the first chapter whose content or summary names it.
    std::vector<std::pair<qsizetype, StoryTimeValue>> timeline_times;
    if (!timeline_.empty()) {
        QStringList names;
        for (const auto& [entry, time] : timeline_) names.append(entry->name);
        const TokenScanner scanner(names);
        // A copy, so the chapters found by the sentence scan stay as recorded while this check
        // lowers them.
        std::vector<qsizetype> first_chapter = timeline_content_chapter_;
        for (std::size_t t = 0; t < timeline_.size(); ++t) {
            // A name that a sentence split could cut is looked for in the content itself.
            const QString& name = names[qsizetype(t)];
            // A name holding a break character can never lie inside one sentence, so the scan
            // cannot have found it and the content is searched directly.
            if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return SENTENCE_BREAKS.contains(c); })) {
                for (qsizetype i = 0; i < chapters.size() && first_chapter[t] < 0; ++i)
                    if (chapters[i].content.contains(name)) first_chapter[t] = i;
            }
        }
        // A summary naming an entry in an earlier chapter than the content did moves the entry to
        // that earlier chapter.
        for (qsizetype i = 0; i < chapters.size(); ++i)
            for (const TokenScanner::Occurrence& hit : scanner.occurrences(chapters[i].summary))
                if (first_chapter[hit.token] < 0 || first_chapter[hit.token] > i) first_chapter[hit.token] = i;
        for (std::size_t t = 0; t < timeline_.size(); ++t)
            if (first_chapter[t] >= 0) timeline_times.emplace_back(first_chapter[t], timeline_[t].second);
    }
    report_time_reversals(std::move(chapter_times));
    report_time_reversals(std::move(timeline_times));
    result_.checks.append(TIME_ORDER_CHECK);
}

// The stable sort keeps a chapter's records in their input order. Times are compared only within
// one kind, against the greatest seen so far; a smaller time is reported and not kept, so one
// flashback does not lower the reference. Example: day 3, day 5, day 4, day 6 in chapters 1 to 4
// warns only at chapter 3.
void ConsistencyPass::report_time_reversals(std::vector<std::pair<qsizetype, StoryTimeValue>> records) {
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QHash<QString, StoryTimeValue> greatest;  // by kind
    for (const auto& [chapter_index, time] : records) {
        const auto reference = greatest.constFind(time.kind);
        if (reference != greatest.cend() && time.value < reference->value) {
            const Chapter& chapter = document_.chapters[chapter_index];
            add(NovelIssue({.severity = NovelIssue::WARNING,
                            .category = QStringLiteral("一致性：時間順序"),
                            .location = chapter.title,
                            .message = QStringLiteral("本章時間「") + time.display + QStringLiteral("」早於前面章節的「") +
                                       reference->display + QStringLiteral("」。"),
                            .suggestion = QStringLiteral("確認是否為回憶章；若是請明確標示，否則調整時間或章節順序。"),
                            .chapter_id = chapter.chapter_id}));
        } else {
            greatest.insert(time.kind, time);
        }
    }
}

}  // namespace

// Only the state ledger engine takes the project root; the other engines are built by default.
NovelConsistencyEngine::NovelConsistencyEngine(const QString& project_root) : state_ledger_engine(project_root) {}

// The issue order is ages, deaths, skills, items, places, foreshadows, the foreshadow tracker, the
// outline tracker, time order, then ledger issues not already present. details, when given,
// receives the three sub-results, moved in after they have been copied into result.
ConsistencyResult NovelConsistencyEngine::analyze(const NovelDocument& document, const QList<Character>& characters,
                                                  const QList<WorldEntry>& world_entries,
                                                  const QList<MapEntry>& map_entries,
                                                  const StoryDesignDocument& story_design,
                                                  const QList<EntityLink>& entity_links,
                                                  ConsistencyDetails* details) const {
    ConsistencyResult result;
    ConsistencyPass pass(document, characters, world_entries, map_entries, entity_links, result);
    pass.check_character_ages();
    pass.check_death_continuity();
    pass.check_skills();
    pass.check_item_holders();
    pass.check_locations();
    pass.check_foreshadows(story_design);
    ForeshadowTrackerResult foreshadows = foreshadow_tracker_engine.analyze(document, story_design);
    result.issues.append(foreshadows.issues);
    result.checks.append(foreshadows.checks);
    OutlineTrackerResult outline = outline_tracker_engine.analyze(document, story_design);
    result.issues.append(outline.issues);
    result.checks.append(outline.checks);
    pass.check_chapter_time_order();
    StateLedgerResult ledger = state_ledger_engine.build(document, characters, world_entries, map_entries);
    append_ledger_issues(result, ledger.issues);
    result.checks.append(ledger.checks);
    if (details) *details = {std::move(foreshadows), std::move(outline), std::move(ledger)};
    return result;
}

// The key leaves out the suggestion and target, so ledger issues matching an earlier issue on
// severity, category, location, message and chapter are dropped; repeats within the ledger list
// are dropped too, because each appended key joins present.
void NovelConsistencyEngine::append_ledger_issues(ConsistencyResult& result, const QList<NovelIssue>& ledger_issues) {
    using Key = std::tuple<QString, QString, QString, QString, QString>;
    const auto key_of = [](const NovelIssue& issue) {
        return Key(issue.severity(), issue.category(), issue.location(), issue.message(), issue.chapter_id());
    };
    std::set<Key> present;
    for (const NovelIssue& issue : result.issues) present.insert(key_of(issue));
    for (const NovelIssue& issue : ledger_issues)
        if (present.insert(key_of(issue)).second) result.issues.append(issue);
}

// Chapter and sentence numbers are 1-based.
QList<SentenceOccurrence> NovelConsistencyEngine::sentence_occurrences(const NovelDocument& document) {
    QList<SentenceOccurrence> occurrences;
    for (qsizetype i = 0; i < document.chapters.size(); ++i) {
        const Chapter& chapter = document.chapters[i];
        const QStringList sentences = diagnostic_text::split_sentences(chapter.content);
        for (qsizetype s = 0; s < sentences.size(); ++s)
            occurrences.append({int(i + 1), chapter.chapter_id, chapter.title, int(s + 1), sentences[s]});
    }
    return occurrences;
}

// The first chapter whose title contains the trimmed reference, or is contained in it, wins before
// any number is read. Otherwise "第 3 章" gives index 2, and "第 12 章" with ten chapters gives
// nothing.
std::optional<qsizetype> NovelConsistencyEngine::chapter_by_title_or_chapter_number(const QString& reference,
                                                                                   const QList<Chapter>& chapters) {
    const QString wanted = text::trimmed(reference);
    if (wanted.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const QString& title = chapters[i].title;
        if (title.contains(wanted) || wanted.contains(title)) return i;
    }
    const RuleMatch match = CHAPTER_NUMBER_PATTERN->search(wanted);
    if (!match) return std::nullopt;
    const std::optional<WholeNumber> number = WholeNumber::from_digits(match.captured(1));
    if (!number || *number < 1 || *number > qint64(chapters.size())) return std::nullopt;
    return *number->to_int64() - 1;
}

// A date wins over a day count, which wins over a year. A date matched but invalid, such as month
// 2 day 30 or year 0, returns nothing without trying the other patterns. Dates compare by Julian
// day and show as a zero-padded year-month-day, so "1024年3月5日" shows as "1024-03-05".
std::optional<StoryTimeValue> NovelConsistencyEngine::parse_time_value(const QString& text) {
    const RuleText subject(text);
    if (const RuleMatch date = DATE_PATTERN->search(subject)) {
        // At most four digits each, so the parts fit.
        const auto part = [&](int group) { return int(*WholeNumber::from_digits(date.captured(group))->to_int64()); };
        const int year = part(1);
        const int month = part(2);
        const int day = part(3);
        const QDate calendar_date(year, month, day);
        if (year < 1 || !calendar_date.isValid()) return std::nullopt;
        return StoryTimeValue{StoryTimeValue::DATE, WholeNumber(calendar_date.toJulianDay()),
                              QStringLiteral("%1-%2-%3")
                                  .arg(year, 4, 10, QLatin1Char('0'))
                                  .arg(month, 2, 10, QLatin1Char('0'))
                                  .arg(day, 2, 10, QLatin1Char('0'))};
    }
    // The day count can hold any number of digits, kept as a WholeNumber.
    if (const RuleMatch day = DAY_PATTERN->search(subject)) {
        const WholeNumber number = *WholeNumber::from_digits(day.captured(1));
        return StoryTimeValue{StoryTimeValue::DAY, number, QStringLiteral("第 ") + number.to_string() + QStringLiteral(" 天")};
    }
    // An era prefix is matched but not kept, so years of different eras compare as plain numbers.
    if (const RuleMatch year = YEAR_PATTERN->search(subject)) {
        const WholeNumber number = *WholeNumber::from_digits(year.captured(1));
        return StoryTimeValue{StoryTimeValue::YEAR, number, number.to_string() + QStringLiteral(" 年")};
    }
    return std::nullopt;
}

// Joins the title, setup, clues and payoff plan, splits on white space and the separators, and
// keeps distinct pieces of at least two code points, up to MAX_FORESHADOW_KEYWORDS. Example: title
// "AB CD" and setup "E，FG" give AB, CD and FG; E is too short.
QStringList NovelConsistencyEngine::foreshadow_keywords(const ForeshadowItem& foreshadow) {
    static const QString SEPARATORS = QStringLiteral("，。；：、！？!?（）()【】[]");
    const QString joined = QStringList{foreshadow.title, foreshadow.setup, foreshadow.clues, foreshadow.payoff_plan}.join(u'\n');
    QStringList keywords;
    QString piece;
    const auto take_piece = [&] {
        if (code_point_count(piece) >= 2 && !keywords.contains(piece)) keywords.append(piece);
        piece.clear();
    };
    // Every separator is in the basic plane, so the text is walked by UTF-16 unit and a surrogate
    // pair stays whole inside its piece.
    for (const QChar c : joined) {
        if (text::is_space(c.unicode()) || SEPARATORS.contains(c)) {
            take_piece();
            // Once the cap is reached the rest of the text is ignored.
            if (keywords.size() >= MAX_FORESHADOW_KEYWORDS) break;
        } else {
            piece.append(c);
        }
    }
    // The final piece, which no separator ended, is kept only while there is room.
    if (keywords.size() < MAX_FORESHADOW_KEYWORDS) take_piece();
    return keywords;
}
