#include "app/manuscript_analysis/character_identity_resolver.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/characters/character_repository.h"
#include "app/common/text.h"
#include "app/common/token_scanner.h"
#include "app/manuscript_analysis/recognition_terms.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr QStringView GENERIC_NAME_WORDS[] = {u"女人", u"女子", u"女孩", u"孩子", u"少女", u"少年",
                                              u"男人", u"男子", u"男孩", u"老人", u"老者", u"青年"};
constexpr QStringView NAME_ACTION_WORDS[] = {
    u"安靜", u"沉默", u"微微", u"輕輕", u"緩緩", u"忽然", u"立刻", u"隨即", u"鼓起", u"抬起", u"低下",
    u"點頭", u"搖頭", u"開口", u"回答", u"說道", u"笑",   u"皺眉", u"瞪",   u"看",   u"望",   u"走",
    u"停",   u"握",   u"抽出", u"抗議", u"神情", u"身體", u"瞳孔", u"目光", u"臉色", u"語氣"};
constexpr QStringView BLOCKING_WORDS[] = {u"看向", u"望向", u"指向", u"凝視", u"盯著", u"面對", u"攻向",
                                          u"斬向", u"詢問", u"問道", u"對著", u"與",   u"和"};

// The words of the title pattern, spelled out so that one scan finds titles and names together. No
// prefix begins with the first character of a base word or of another prefix, so at most one of
// these words starts at any position, and the leftmost words without overlaps are exactly the
// pattern's successive matches.
constexpr QStringView TITLE_PREFIXES[] = {u"銀髮", u"白髮",   u"黑髮",   u"紅髮", u"金髮", u"紫髮",
                                          u"淡銀髮", u"武器", u"幸運星", u"守夜人", u"神秘"};
constexpr QStringView TITLE_BASES[] = {u"少女", u"少年", u"魔女", u"女子", u"男子"};

// Words that stand before a title without being part of it.
constexpr QStringView TITLE_LEAD_WORDS[] = {u"那名", u"這名", u"一名", u"那位", u"這位", u"眼前", u"身旁", u"神秘"};
constexpr qsizetype TITLE_KEPT_LENGTH = 8;
constexpr qsizetype TITLE_MIN_LENGTH = 4;

constexpr qsizetype NAME_MIN_LENGTH = 2;
constexpr qsizetype NAME_MAX_LENGTH = 5;
constexpr char16_t NAME_MIDDLE_DOT = u'·';

// What ends the text just before a title or a name to say that the two are one person.
constexpr QStringView NAMING_WORDS_BEFORE_TITLE[] = {u"是", u"正是", u"名為", u"叫做", u"稱為"};
constexpr QStringView NAMING_WORDS_BEFORE_NAME[] = {u"是", u"正是", u"名為", u"叫做"};
constexpr qsizetype NAMING_REACH_BEFORE_TITLE = 8;
constexpr qsizetype NAMING_REACH_BEFORE_NAME = 3;
// A bridge made only of these marks (after one of the lead words) closes one sentence or quote
// and opens the next.
constexpr QStringView TRANSITION_LEADS[] = {u"身上", u"面前", u"背影", u"身影"};
constexpr QStringView TRANSITION_MARKS = u"。！？」』”";
// How a figure called a weapon answers being called one.
constexpr QStringView WEAPON_TITLE_LEAD = u"武器";
constexpr QStringView REACTION_WORDS[] = {u"抗議", u"糾正", u"反駁", u"鼓起臉頰", u"立刻不滿"};

constexpr qsizetype REVERSE_REACH = 30;
constexpr qsizetype REACTION_DISTANCE = 150;
constexpr qsizetype REACTION_REACH = 100;
constexpr qsizetype ACTION_REACH = 12;
constexpr qsizetype CLOSE_DISTANCE = 35;
constexpr qsizetype NEAR_DISTANCE = 80;
constexpr qsizetype EXCERPT_BEFORE = 45;
constexpr qsizetype EXCERPT_AFTER = 80;

constexpr int CLOSE_POINTS = 4;
constexpr int NEAR_POINTS = 3;
constexpr int FAR_POINTS = 1;
constexpr int TITLE_POINTS = 2;
constexpr int ACTION_POINTS = 2;
constexpr int NAMING_POINTS = 4;
constexpr int REVERSE_POINTS = 3;
constexpr int BLOCKING_PENALTY = 5;
constexpr int MIN_PAIR_SCORE = 4;

constexpr int COUNTED_EVIDENCES = 4;
constexpr int MIN_TOTAL = 5;
constexpr int HIGH_TOTAL = 9;
constexpr int HIGH_COUNT = 2;
constexpr int EVIDENCE_LINES = 5;
constexpr qsizetype EVIDENCE_LIMIT = 2500;

const QString KEY_SEPARATOR = QStringLiteral("\x1f");

bool is_name_character(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == NAME_MIDDLE_DOT;
}

bool is_title_word(const QString& word) {
    const RuleMatch match = CharacterIdentityResolver::TITLE_PATTERN->match_at(word);
    return match && match.end() == text::length(word);
}

// Whether a trimmed name can stand for one named person.
bool is_proper_name(const QString& name) {
    const qsizetype length = text::length(name);
    return length >= NAME_MIN_LENGTH && length <= NAME_MAX_LENGTH &&
           !recognition_terms::is_one_of(name, CharacterIdentityResolver::GENERIC_NAMES) && !is_title_word(name) &&
           std::all_of(name.cbegin(), name.cend(), is_name_character);
}

// A sentence, line or quote that opens with a short run of name characters followed by something
// a person does: the shortest run that reaches the action is the name.
const RulePattern& acting_name_pattern() {
    static const RulePattern pattern = [] {
        QStringList actions;
        for (const QStringView action : NAME_ACTION_WORDS)
            actions << RulePattern::escaped(action.toString());
        return RulePattern(QStringLiteral("(?:^|[。！？!?」』”\\n])(?:是|正是)?(?P<name>[\\u4e00-\\u9fffA-Za-z·]{2,5}?)(?=") +
                           actions.join(QLatin1Char('|')) + QLatin1Char(')'));
    }();
    return pattern;
}

// Names that the document shows acting, chapter by chapter, each once.
QStringList names_from_document(const NovelDocument& document) {
    QStringList names;
    QSet<QString> seen;
    for (const Chapter& chapter : document.chapters) {
        if (chapter.content.isEmpty()) continue;
        for (const RuleMatch& match : acting_name_pattern().every_match(chapter.content)) {
            QString name = match.captured(QStringView(u"name"));
            if (!seen.contains(name)) {
                seen.insert(name);
                names << std::move(name);
            }
        }
    }
    return names;
}

// The candidate names, then the document's own, trimmed and kept when they can name a person.
QStringList proper_names(const QStringList& candidate_names, const NovelDocument& document) {
    QStringList names;
    QSet<QString> seen;
    for (const QStringList& source : {candidate_names, names_from_document(document)}) {
        for (const QString& raw : source) {
            QString name = text::trimmed(raw);
            if (seen.contains(name) || !is_proper_name(name)) continue;
            seen.insert(name);
            names << std::move(name);
        }
    }
    return names;
}

QString clean_title(const QString& title) {
    QStringView rest = text::trimmed_view(title);
    for (bool removed = true; removed;) {
        removed = false;
        for (const QStringView lead : TITLE_LEAD_WORDS) {
            if (rest.startsWith(lead)) {
                rest = rest.sliced(lead.size());
                removed = true;
            }
        }
    }
    return text::right(rest.toString(), TITLE_KEPT_LENGTH);
}

bool is_useful_title(const QString& alias) {
    return !alias.isEmpty() && !recognition_terms::is_one_of(alias, CharacterIdentityResolver::GENERIC_NAMES) &&
           text::length(alias) >= TITLE_MIN_LENGTH;
}

// The whole bridge closes a sentence or quote, optionally after 身上, 面前, 背影 or 身影.
bool is_transition(QStringView bridge) {
    const auto only_marks = [](QStringView marks) {
        return !marks.isEmpty() &&
               std::all_of(marks.begin(), marks.end(), [](QChar c) { return TRANSITION_MARKS.contains(c); });
    };
    for (const QStringView lead : TRANSITION_LEADS)
        if (bridge.startsWith(lead)) return only_marks(bridge.sliced(lead.size()));
    return only_marks(bridge);
}

struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
};

struct NameAt {
    Span span;
    int name = 0;  // place in the proper names
};

struct Evidence {
    QString alias;
    QString canonical_name;
    QString chapter_title;
    QString excerpt;
    int score = 0;
};

// The evidences of one (case-folded alias, case-folded name) pair, in the order found.
struct PairEvidence {
    QString folded_alias;
    std::vector<Evidence> evidences;

    int total() const {
        int sum = 0;
        for (std::size_t i = 0; i < evidences.size() && i < std::size_t(COUNTED_EVIDENCES); ++i)
            sum += evidences[i].score;
        return sum;
    }
    int count() const { return int(evidences.size()); }
};

// One chapter's text without white space, with the titles and name occurrences that one pass of
// the scanner found in it.
class RevealText {
public:
    RevealText(const QString& content, const TokenScanner& scanner, int title_words, int name_count)
        : text_(recognition_terms::without_white_space(content)) {
        std::vector<qsizetype> last_end(std::size_t(name_count), 0);
        std::vector<Span> title_hits;
        for (const TokenScanner::Occurrence& hit : scanner.occurrences(text_.original())) {
            if (hit.token < title_words) {
                title_hits.push_back({hit.start, hit.end});
                continue;
            }
            // Each name's successive occurrences without overlaps; one name's hits come in order.
            const int name = hit.token - title_words;
            if (hit.start < last_end[std::size_t(name)]) continue;
            last_end[std::size_t(name)] = hit.end;
            names_.push_back({{hit.start, hit.end}, name});
        }
        std::sort(title_hits.begin(), title_hits.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
        qsizetype taken_to = 0;
        for (const Span& hit : title_hits) {
            if (hit.start < taken_to) continue;
            titles_.push_back(hit);
            taken_to = hit.end;
        }
    }

    const RuleText& text() const { return text_; }
    const std::vector<Span>& titles() const { return titles_; }

    // The name occurrences that may lie within reach of the title, in the order of the proper
    // names and, for one name, of the text.
    std::vector<NameAt> names_near(const Span& title) const {
        const qsizetype from = title.start - CharacterIdentityResolver::TITLE_REACH;
        const qsizetype to = title.end + CharacterIdentityResolver::TITLE_REACH + NAME_MAX_LENGTH;
        const auto first = std::lower_bound(names_.begin(), names_.end(), from,
                                            [](const NameAt& n, qsizetype at) { return n.span.end < at; });
        const auto last = std::upper_bound(first, names_.end(), to,
                                           [](qsizetype at, const NameAt& n) { return at < n.span.end; });
        std::vector<NameAt> near(first, last);
        std::sort(near.begin(), near.end(), [](const NameAt& a, const NameAt& b) {
            return a.name != b.name ? a.name < b.name : a.span.start < b.span.start;
        });
        return near;
    }

private:
    RuleText text_;
    std::vector<Span> titles_;
    std::vector<NameAt> names_;  // by end, as the scanner gives them
};

// The score of a title and a name occurrence when the text supports that they are one person.
std::optional<int> score_pair(const RuleText& text, const QString& alias, const QString& folded_alias,
                              const QString& folded_name, const Span& title, const Span& name) {
    if (folded_name == folded_alias) return std::nullopt;
    // A name that shares characters with the title is a piece of the title, not a second figure.
    if (name.start < title.end && title.start < name.end) return std::nullopt;
    const qsizetype distance = std::min(std::abs(name.start - title.end), std::abs(title.start - name.end));
    if (distance > CharacterIdentityResolver::TITLE_REACH) return std::nullopt;
    const bool title_first = title.end <= name.start;
    const QString bridge = title_first ? text.slice(title.end, name.start) : text.slice(name.end, title.start);

    const bool transition = is_transition(bridge);
    const bool reverse = !title_first && distance <= REVERSE_REACH &&
                         recognition_terms::ends_with_any(
                             text.slice(std::max<qsizetype>(0, name.start - NAMING_REACH_BEFORE_NAME), name.start),
                             NAMING_WORDS_BEFORE_NAME);
    const bool reaction = title_first && alias.startsWith(WEAPON_TITLE_LEAD) && distance <= REACTION_DISTANCE &&
                          recognition_terms::contains_any(text.slice(name.end, name.end + REACTION_REACH), REACTION_WORDS);
    if (!transition && !reverse && !reaction) return std::nullopt;

    int score = distance <= CLOSE_DISTANCE ? CLOSE_POINTS : distance <= NEAR_DISTANCE ? NEAR_POINTS : FAR_POINTS;
    score += TITLE_POINTS;
    const QString after_name = text.slice(name.end, name.end + ACTION_REACH);
    if (recognition_terms::starts_with_any(after_name, CharacterIdentityResolver::NAME_ACTIONS)) score += ACTION_POINTS;
    const QString before_title = text.slice(std::max<qsizetype>(0, title.start - NAMING_REACH_BEFORE_TITLE), title.start);
    if (recognition_terms::ends_with_any(before_title, NAMING_WORDS_BEFORE_TITLE)) score += NAMING_POINTS;
    if (reverse) score += REVERSE_POINTS;
    if (recognition_terms::contains_any(bridge, CharacterIdentityResolver::BLOCKING_BRIDGE_TERMS))
        score -= BLOCKING_PENALTY;
    if (score < MIN_PAIR_SCORE) return std::nullopt;
    return score;
}

// Every pair of the document that qualifies, grouped by (case-folded alias, case-folded name) in
// the order the groups were first filled.
std::vector<PairEvidence> collect_evidence(const NovelDocument& document, const QStringList& names) {
    QStringList words;
    for (const QStringView prefix : TITLE_PREFIXES)
        for (const QStringView base : TITLE_BASES) words << prefix.toString() + base.toString();
    for (const QStringView base : TITLE_BASES) words << base.toString();
    const int title_words = int(words.size());
    const TokenScanner scanner(words + names);
    QStringList folded_names;
    for (const QString& name : names) folded_names << text::case_fold(name);

    std::vector<PairEvidence> pairs;
    QHash<QString, std::size_t> place_of_pair;
    for (const Chapter& chapter : document.chapters) {
        const RevealText chapter_text(chapter.content, scanner, title_words, int(names.size()));
        const RuleText& text = chapter_text.text();
        if (text.length() == 0) continue;
        for (const Span& title : chapter_text.titles()) {
            const QString alias = clean_title(text.slice(title.start, title.end));
            if (!is_useful_title(alias)) continue;
            const QString folded_alias = text::case_fold(alias);
            for (const NameAt& name : chapter_text.names_near(title)) {
                const QString& folded_name = folded_names[name.name];
                const std::optional<int> score = score_pair(text, alias, folded_alias, folded_name, title, name.span);
                if (!score) continue;
                const QString key = folded_alias + KEY_SEPARATOR + folded_name;
                auto place = place_of_pair.find(key);
                if (place == place_of_pair.end()) {
                    place = place_of_pair.insert(key, pairs.size());
                    pairs.push_back({folded_alias, {}});
                }
                const qsizetype excerpt_start = std::max<qsizetype>(0, std::min(title.start, name.span.start) - EXCERPT_BEFORE);
                const qsizetype excerpt_end = std::max(title.end, name.span.end) + EXCERPT_AFTER;
                pairs[*place].evidences.push_back(
                    {alias, names[name.name], chapter.title, text.slice(excerpt_start, excerpt_end), *score});
            }
        }
    }
    return pairs;
}

// The stored characters, or none when the store cannot be read.
QList<Character> stored_characters(const QString& project_root) {
    try {
        return CharacterRepository(BookPaths(project_root).characters()).load_all();
    } catch (const std::exception&) {
        return {};
    }
}

// The stored card that the reveal renames: the one card named as the title, else the one
// placeholder card with a generic name that ends the title (少女 for 銀髮少女).
QString previous_name_of(const QString& alias, const QString& folded_alias, const QList<Character>& stored,
                         const QStringList& folded_stored_names) {
    QStringList same;
    QStringList placeholders;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QString& name = stored[i].name;
        if (folded_stored_names[i] == folded_alias) same << name;
        if (recognition_terms::is_one_of(name, CharacterIdentityResolver::GENERIC_NAMES) && alias.endsWith(name))
            placeholders << name;
    }
    if (same.size() == 1) return same.front();
    if (placeholders.size() == 1) return placeholders.front();
    return {};
}

QString evidence_text(const std::vector<Evidence>& evidences) {
    QStringList lines;
    for (std::size_t i = 0; i < evidences.size() && i < std::size_t(EVIDENCE_LINES); ++i)
        lines << evidences[i].chapter_title + QStringLiteral("：") + evidences[i].excerpt;
    return text::left(lines.join(QLatin1Char('\n')), EVIDENCE_LIMIT);
}

}  // namespace

constinit const RulePatternConstant CharacterIdentityResolver::TITLE_PATTERN{
    u"(?P<title>(?:(?:銀|白|黑|紅|金|紫|淡銀)髮|武器|幸運星|守夜人|神秘)?(?:少女|少年|魔女|女子|男子))"};
const std::span<const QStringView> CharacterIdentityResolver::GENERIC_NAMES = GENERIC_NAME_WORDS;
const std::span<const QStringView> CharacterIdentityResolver::NAME_ACTIONS = NAME_ACTION_WORDS;
const std::span<const QStringView> CharacterIdentityResolver::BLOCKING_BRIDGE_TERMS = BLOCKING_WORDS;

CharacterIdentityResolver::CharacterIdentityResolver(QString project_root) : project_root_(std::move(project_root)) {}

QList<CharacterIdentityUpdate> CharacterIdentityResolver::resolve(const NovelDocument& document,
                                                                  const QStringList& candidate_names) const {
    const QStringList names = proper_names(candidate_names, document);
    if (names.isEmpty()) return {};
    const std::vector<PairEvidence> pairs = collect_evidence(document, names);

    // One name per title: the greater total of the first evidences, then the more evidences; a
    // full tie keeps the name found first.
    std::vector<std::size_t> kept;
    QHash<QString, std::size_t> kept_place_of_alias;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto place = kept_place_of_alias.constFind(pairs[i].folded_alias);
        if (place == kept_place_of_alias.cend()) {
            kept_place_of_alias.insert(pairs[i].folded_alias, kept.size());
            kept.push_back(i);
            continue;
        }
        const PairEvidence& held = pairs[kept[*place]];
        if (std::pair(pairs[i].total(), pairs[i].count()) > std::pair(held.total(), held.count())) kept[*place] = i;
    }

    std::optional<QList<Character>> stored;
    QStringList folded_stored_names;
    QList<CharacterIdentityUpdate> updates;
    QHash<QString, qsizetype> place_of_update;
    for (const std::size_t i : kept) {
        const PairEvidence& pair = pairs[i];
        const int total = pair.total();
        if (total < MIN_TOTAL) continue;
        if (!stored) {
            stored = stored_characters(project_root_);
            for (const Character& character : *stored) folded_stored_names << text::case_fold(character.name);
        }
        const Evidence& first = pair.evidences.front();
        const QString previous_name = previous_name_of(first.alias, pair.folded_alias, *stored, folded_stored_names);
        const QString key = text::case_fold(previous_name) + KEY_SEPARATOR + text::case_fold(first.canonical_name);
        const auto held = place_of_update.constFind(key);

        QStringList aliases{first.alias};
        if (!previous_name.isEmpty()) aliases << previous_name;
        if (held != place_of_update.cend()) aliases << updates[*held].aliases();
        aliases.removeDuplicates();
        const QString& confidence = total >= HIGH_TOTAL || pair.count() >= HIGH_COUNT ? recognition_terms::HIGH
                                                                                      : recognition_terms::MEDIUM;
        CharacterIdentityUpdate update(previous_name, first.canonical_name, aliases, evidence_text(pair.evidences),
                                       confidence);
        if (held != place_of_update.cend()) {
            updates[*held] = std::move(update);
        } else {
            place_of_update.insert(key, updates.size());
            updates << std::move(update);
        }
    }
    return updates;
}
