/*
 * Finds story events in manuscript prose: movements, speech, told or learnt information, item
 * gains, losses and hand-overs, life, health and age changes, skill use, and relations between
 * characters. The constructor loads characters, world entries and map entries once. It builds a
 * token table that starts with the NarrativeContextResolver's tokens in the same order, plus
 * location and skill lists with their scanners. recognize() resets the resolver's history, learns
 * extra names from the entity result and splits the text into quote-aware sentences. For each
 * sentence in turn it finds the leading actor and the place, then the other event families,
 * remembering actors as it goes. Relations from the entity result come last, and each distinct
 * event is enriched with canon ids, a score, nearby sentences and an evidence id.
 */
#include "app/manuscript_analysis/narrative_event_recognizer.h"

#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "app/common/file_util.h"
#include "app/common/hashing.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"
#include "app/manuscript_analysis/recognition_terms.h"
#include "app/map_editor/map_repository.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/recognition_templates/explainable_confidence.h"
#include "app/world/world_repository.h"

#include <algorithm>

namespace evlex = event_lexicon;

using namespace recognition_terms;

namespace {

// Template indexes into event_lexicon::TEMPLATES.
enum EventTemplate {
    // The order must follow event_lexicon::TEMPLATES and TEMPLATE_NAME_ANCHORS, because
    // names_for() and sentence_pattern() index both with these values.
    LEADING_ACTOR_RULE,
    LOCATION_RULE,
    ADDRESSED_SPEECH_RULE,
    SPEECH_BEFORE_QUOTE_RULE,
    SPEECH_AFTER_QUOTE_RULE,
    TOLD_INFORMATION_RULE,
    HANDOVER_RULE,
    GAIN_LOSS_RULE,
    LEARNING_RULE,
    FROM_SOURCE_RULE,
    ACQUIRED_REPORT_RULE,
};

// Compiled sentence patterns kept at most; past that the cache starts again.
constexpr qsizetype MAX_CACHED_SENTENCE_PATTERNS = 4096;

// These strings are stored as each event's event_type. enriched(), relation_events() and
// default_action() compare against them to choose what to fill in.
const QString EVENT_LOCATION = QStringLiteral("location");
const QString EVENT_DIALOGUE = QStringLiteral("dialogue");
const QString EVENT_INFORMATION = QStringLiteral("information");
const QString EVENT_ITEM_GAIN = QStringLiteral("item_gain");
const QString EVENT_ITEM_LOSS = QStringLiteral("item_loss");
const QString EVENT_ITEM_TRANSFER = QStringLiteral("item_transfer");
const QString EVENT_LIFE = QStringLiteral("life");
const QString EVENT_HEALTH = QStringLiteral("health");
const QString EVENT_AGE = QStringLiteral("age");
const QString EVENT_SKILL_USE = QStringLiteral("skill_use");
const QString EVENT_RELATIONSHIP = QStringLiteral("relationship");
const QString EVENT_CREATURE_RELATION = QStringLiteral("creature_relation");

const QString INFORMATION_CATEGORY = QStringLiteral("information");
const QString STATE_CATEGORY = QStringLiteral("state");
const QString SKILL_CATEGORY = QStringLiteral("skill");

// Prefixed to the content of both hand-over gain and loss events. enriched() searches a loss
// event's content for it to recover the recipient.
const QString HANDOVER_NOTE = QStringLiteral("交接對象：");
const QString PLACE_NOT_IN_BOOK = QStringLiteral("；地點尚未存在資料庫");
const QString ITEM_NOT_IN_BOOK = QStringLiteral("；物品尚未存在資料庫");
const QString REASON_ATTRIBUTED_SPEECH = QStringLiteral("引號、發言動詞與說話者方向皆明確");
const QString REASON_SPEAKER_FROM_CONTEXT = QStringLiteral("依前一句明確主詞推定說話者，需作者確認");
const QString REASON_NO_SPEAKER = QStringLiteral("正文未標示說話者，保留內容供作者確認");
const QString REASON_TOLD = QStringLiteral("明確的情報傳遞人物、接收者與內容");
const QString REASON_HANDOVER = QStringLiteral("明確的物品交接者、接收者與物品");
// The texts starting with ； are appended to an actor's reason, keeping the ；-joined form that an
// event's reason field holds.
const QString REASON_LEARNING = QStringLiteral("；明確的認知／發現動詞");
const QString REASON_FROM_SOURCE = QStringLiteral("；明確標示情報來源、接收者與內容");
const QString REASON_ACQUIRED = QStringLiteral("；明確的情報取得動詞與內容");
const QString REASON_MARKER_OPEN = QStringLiteral("；偵測到「");
const QString REASON_MARKER_CLOSE = QStringLiteral("」");
const QString REASON_AGE = QStringLiteral("；偵測到明確年齡");
const QString REASON_SKILL = QStringLiteral("；明確的技能使用動詞");

const QString ACTION_STATE_CHANGE = QStringLiteral("狀態變更");
const QString ACTION_AGE_UPDATE = QStringLiteral("年齡更新");
const QString ACTION_SKILL_USE = QStringLiteral("使用技能");
const QString ACTION_HANDOVER = QStringLiteral("交給");
const QString AGE_UNIT = QStringLiteral(" 歲");

// Reason words that the score reads.
const QString WORD_EXPLICIT = QStringLiteral("明確");
// enriched() tests these as substrings of the reason. 不明確 contains 明確, so an unclear reason also
// yields the explicit_actor feature, alongside ambiguous.
const QString WORD_REFERENCE = QStringLiteral("代稱");
const QString WORD_RECENT = QStringLiteral("前五句");
const QString WORD_SEVERAL = QStringLiteral("多個");
const QString WORD_UNCLEAR = QStringLiteral("不明確");

// The scores forced onto an event when its reason marks a resolved reference or an ambiguous actor
// and the assessment reached the matching threshold.
constexpr int PRONOUN_CAP = 79;
constexpr int AMBIGUOUS_CAP = 54;
// The number of leading hex digits of the SHA-256 that form an evidence id.
constexpr qsizetype EVIDENCE_ID_DIGITS = 24;
// Ages outside 1 to 199 inclusive yield no age event.
constexpr int MIN_AGE = 1;
constexpr int MAX_AGE = 199;
// The length range, inclusive, for a place name that is not in the book but ends like one.
constexpr qsizetype MIN_GUESSED_PLACE_CHARS = 2;
constexpr qsizetype MAX_GUESSED_PLACE_CHARS = 18;
// The shortest remainder kept after _clean_target() drops a leading particle.
constexpr qsizetype MIN_SHORTENED_TARGET_CHARS = 2;

QString default_action(const QString& event_type) {
    static const QHash<QString, QString> actions = {
        {EVENT_LOCATION, QStringLiteral("移動至")},       {EVENT_DIALOGUE, QStringLiteral("說話")},
        {EVENT_INFORMATION, QStringLiteral("獲得情報")},  {EVENT_ITEM_GAIN, QStringLiteral("取得")},
        {EVENT_ITEM_LOSS, QStringLiteral("失去")},        {EVENT_ITEM_TRANSFER, QStringLiteral("交給")},
        {EVENT_RELATIONSHIP, QStringLiteral("建立關係")},
    };
    // Types missing from the table fall back to their own string. Example: creature_relation gets
    // "creature_relation" as its action. The life, health, age and skill events set their own
    // action and never reach this fallback.
    return actions.value(event_type, event_type);
}

bool is_item_event(const QString& event_type) {
    return event_type == EVENT_ITEM_GAIN || event_type == EVENT_ITEM_LOSS || event_type == EVENT_ITEM_TRANSFER;
}

// The distinct token indexes of the hits, ascending.
std::vector<int> distinct_tokens(const std::vector<TokenScanner::Occurrence>& found) {
    // The hits' token indexes, sorted and de-duplicated. Callers index a word list with them, so
    // the scanner must be built from that same list.
    std::vector<int> tokens;
    tokens.reserve(found.size());
    for (const auto& hit : found) tokens.push_back(hit.token);
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

// The alternation of the words of `words` that the hits name, in list order.
QString alternation_of_hits(const QStringList& words, const std::vector<TokenScanner::Occurrence>& found) {
    // location_scanner_ is built from location_list_, so each index names the matching place.
    QStringList present;
    for (const int token : distinct_tokens(found)) present.append(words[token]);
    return RulePattern::alternation(present);
}

// An empty negative lookahead fails at every position, so a template slot filled with it cannot
// match.
const QString NEVER_MATCHES = QStringLiteral("(?!)");

const QStringList& loss_verbs() {
    // The alternation text is split on '|' into single verbs, which are then compared whole with
    // the captured verb.
    static const QStringList words = evlex::LOSS_VERBS.toString().split(QLatin1Char('|'));
    return words;
}

bool holds_movement_verb(const QString& sentence) {
    static const QStringList verbs = evlex::LOCATION_VERBS.toString().split(QLatin1Char('|'));
    // Plain substring tests, with no pattern and no negation guard.
    return std::any_of(verbs.begin(), verbs.end(), [&](const QString& verb) { return sentence.contains(verb); });
}

}  // namespace

// One sentence as the pass reads it.
struct NarrativeEventRecognizer::Sentence {
    // A reference into the segment list, so a Sentence must not outlive the Segments it was built
    // from.
    const QString& text;
    RuleText rule_text;
    int number = 0;
    // Hits of the character tokens in the sentence, with token indexes into tokens_.
    std::vector<TokenScanner::Occurrence> tokens_found{};
    QStringList explicit_names{};
    // Actors from recent history, with this sentence's leading actor moved to the front.
    QStringList context_actors{};
    // Set only when context_actors holds exactly one name. Unattributed quotes are given to it.
    QString single_context_actor{};
    QString place{};                // the current place
};

// The segments of a text and where each starts and ends in it, in code points.
struct NarrativeEventRecognizer::Segments {
    QStringList texts;
    // Parallel to texts and ascending. The ends are where each trimmed segment stops, so
    // relation_events() can binary-search a hit position.
    std::vector<qsizetype> code_point_starts;
    std::vector<qsizetype> code_point_ends;
};

// --- Class operations ---

NarrativeEventRecognizer::Segments NarrativeEventRecognizer::split(const QString& content) {
    Segments segments;
    split_from(content, 0, 0, false, segments);
    return segments;
}

// Splits the content from a unit (and its code-point position) on. A quote that is never closed
// would keep all the rest of the text, a whole book's worth, in one sentence: then the part from
// the sentence that it opened is split again, this time with every line feed ending the quotes
// still open, so that the damage stays within one paragraph.
void NarrativeEventRecognizer::split_from(const QString& content, qsizetype from, qsizetype from_code_point,
                                          bool line_feed_closes_quotes, Segments& segments) {
    // A stack, so nested quotes of different kinds close in order.
    std::vector<QChar> expected;  // closing quotes awaited, innermost last
    qsizetype buffer_start = from;
    // Code points before buffer_start and before the current unit (a lone surrogate counts as one).
    qsizetype buffer_code_point = from_code_point;
    qsizetype code_point = from_code_point;
    const auto flush = [&](qsizetype end, qsizetype end_code_point) {
        const QStringView piece = QStringView(content).mid(buffer_start, end - buffer_start);
        const QStringView trimmed = text::trimmed_view(piece);
        if (!trimmed.isEmpty()) {
            // White space is never a surrogate: what trimming drops counts one code point a unit.
            const qsizetype dropped_before = trimmed.data() - piece.data();
            const qsizetype dropped_after = piece.size() - trimmed.size() - dropped_before;
            segments.texts.append(trimmed.toString());
            segments.code_point_starts.push_back(buffer_code_point + dropped_before);
            segments.code_point_ends.push_back(end_code_point - dropped_after);
        }
        buffer_start = end;
        buffer_code_point = end_code_point;
    };
    for (qsizetype i = from; i < content.size(); ++i) {
        const char16_t c = content.at(i).unicode();
        // The low half of a surrogate pair adds nothing, so code_point ends each step as the count
        // of code points through unit i.
        if (!(QChar::isLowSurrogate(c) && i > 0 && content.at(i - 1).isHighSurrogate())) ++code_point;
        // In the second pass a line feed empties the stack before the switch, so a line feed
        // itself can end the sentence.
        if (c == u'\n' && line_feed_closes_quotes) expected.clear();
        switch (c) {
        case u'「': expected.push_back(QChar(u'」')); break;
        case u'『': expected.push_back(QChar(u'』')); break;
        case u'“': expected.push_back(QChar(u'”')); break;
        // A straight double quote has no separate closer: it closes when it is awaited on top and
        // opens otherwise.
        case u'"':
            if (!expected.empty() && expected.back() == QChar(u'"'))
                expected.pop_back();
            else
                expected.push_back(QChar(u'"'));
            break;
        // A closing quote pops only when it matches the innermost one awaited; a stray closer is
        // ignored.
        case u'」':
        case u'』':
        case u'”':
            if (!expected.empty() && expected.back() == QChar(c)) expected.pop_back();
            break;
        default: break;
        }
        // Terminators inside quotes do not end a sentence. Example: 他說「好。」然後走了。 stays one segment,
        // split only at the last 。.
        if (!expected.empty()) continue;
        // The terminator stays with its sentence, since the flush ends just after it.
        if (c == u'。' || c == u'！' || c == u'？' || c == u'!' || c == u'?' || c == u'\r' || c == u'\n')
            flush(i + 1, code_point);
    }
    // Segments already flushed are kept and only the rest is redone. The flag is true in the
    // nested call, so the recursion goes at most one level deep.
    if (!expected.empty() && !line_feed_closes_quotes) {
        split_from(content, buffer_start, buffer_code_point, true, segments);
        return;
    }
    // Text after the last terminator, or with none at all, becomes the final segment.
    flush(content.size(), code_point);
}

QStringList NarrativeEventRecognizer::_segments(const QString& content) { return split(content).texts; }

QString NarrativeEventRecognizer::_clean_target(const QString& value) {
    // The steps run in a fixed order: stripping, removing one leading quantity, dropping an aspect
    // particle, and removing one particle pattern.
    QString name = strip_chars(value, evlex::TARGET_STRIPPED);
    name = evlex::TARGET_QUANTITY->remove_first(name);
    // The verb's aspect particle and a quantity behind it (拿到了一把鑰匙) are not the object's name.
    const QString counted = entity_lexicon::without_leading_particle(name, evlex::TARGET_LEADING_PARTICLES);
    // The sizes differ only when a leading particle was dropped, which is the case the length
    // check below applies to.
    const bool shortened = counted.size() != name.size();
    name = text::trimmed(evlex::TARGET_PARTICLE->remove_first(counted));
    // What is left of a name that lost its front may be a piece of a word (了凡 gives 凡): too short
    // to be a name on its own, it is no target at all.
    if (shortened && text::length(name) < MIN_SHORTENED_TARGET_CHARS) return {};
    return name;
}

QString NarrativeEventRecognizer::_clean_content(const QString& value) {
    // Stripped characters are removed first, then the text is cut to MAX_CONTENT_CHARS.
    return text::left(strip_chars(value, evlex::CONTENT_STRIPPED), MAX_CONTENT_CHARS);
}

bool NarrativeEventRecognizer::_is_negated_or_hypothetical(const QString& sentence, qsizetype position) {
    // The entity recogniser guards its verbs with the same two rules over the same window.
    return !ManuscriptEntityRecognizer::_asserted_at(sentence, position);
}

bool NarrativeEventRecognizer::guarded(const Sentence& sentence, qsizetype position) {
    // Only the window before the position counts: cut it out at once rather than counting the
    // code points of a long sentence at every match.
    const QString window = sentence.rule_text.slice(std::max<qsizetype>(0, position - GUARD_WINDOW_CHARS), position);
    // The window ends at the position, so it is checked at its own end.
    return _is_negated_or_hypothetical(window, text::length(window));
}

// --- Construction ---

NarrativeEventRecognizer::NarrativeEventRecognizer(const QString& project_root)
    : project_root_(resolved_path(project_root)),
      registry_(std::make_unique<CanonicalEntityRegistry>(project_root_)) {
    const BookPaths paths(project_root_);
    // Each store that fails to read with runtime_error leaves its list empty, and the recognizer
    // is still built from the others.
    try {
        characters_ = CharacterRepository(paths.characters()).load_all();
    } catch (const std::runtime_error&) {
        characters_.clear();
    }
    QList<WorldEntry> world;
    try {
        world = WorldRepository(paths.world()).load_all();
    } catch (const std::runtime_error&) {
        world.clear();
    }
    QList<MapEntry> map;
    try {
        map = MapRepository(paths.map()).load_all();
    } catch (const std::runtime_error&) {
        map.clear();
    }

    context_resolver_ = NarrativeContextResolver(characters_);
    // The resolver maps names and alias pieces by the same rule as the name table starts with.
    for (const QString& token : context_resolver_.tokens()) add_token(token, context_resolver_.name_of_token(token));
    // This scanner keeps only the stored names. learn_names() uses it to reject a learnt name that
    // contains a stored token.
    stored_token_scanner_ = TokenScanner(tokens_);
    // Builds token_rank_ and token_scanner_, which every sentence scan reads.
    rebuild_token_index();

    QStringList skill_order;
    for (const WorldEntry& entry : world) {
        // insert() overwrites, so a name's category comes from its last world entry.
        world_names_.insert(entry.name, entry.category);
        if (!skill_order.contains(entry.name)) skill_order.append(entry.name);
        if (entry.category == LOCATION) add_location(entry.name);
    }
    // A name's category is that of its last entry; the skills keep the store order of first places.
    for (const QString& name : skill_order)
        if (world_names_.value(name) == SKILL_CATEGORY) skill_names_.append(name);
    // Locations from the world come before those from the map. Factions are left out, and
    // add_location() skips repeats.
    for (const MapEntry& entry : map)
        if (entry.kind != MapEntry::FACTION) add_location(entry.name);
    location_scanner_ = TokenScanner(location_list_);
    skill_scanner_ = TokenScanner(skill_names_);

    // Templates are expanded once here; only the {characters} and {places} slots change per
    // sentence.
    for (const QStringView pattern_template : evlex::TEMPLATES) expanded_templates_.append(evlex::expand(pattern_template));
}

NarrativeEventRecognizer::~NarrativeEventRecognizer() = default;

const QStringList& NarrativeEventRecognizer::read_errors() const { return registry_->read_errors(); }

void NarrativeEventRecognizer::add_location(const QString& name) {
    // The set answers membership tests and the list keeps first-seen order for the scanner; both
    // change together.
    if (name.isEmpty() || location_names_.contains(name)) return;
    location_names_.insert(name);
    location_list_.append(name);
}

void NarrativeEventRecognizer::add_token(const QString& token, const QString& name) {
    // Empty tokens are skipped. An existing token keeps its index while its name is replaced.
    if (token.isEmpty()) return;
    if (!token_to_name_.contains(token)) tokens_.append(token);
    token_to_name_.insert(token, name);
}

void NarrativeEventRecognizer::rebuild_token_index() {
    // Uses the same ranking as the context resolver: indexes stably sorted by descending length,
    // so equal lengths keep insertion order.
    std::vector<int> by_length(std::size_t(tokens_.size()));
    for (std::size_t i = 0; i < by_length.size(); ++i) by_length[i] = int(i);
    std::vector<qsizetype> lengths;
    for (const QString& token : tokens_) lengths.push_back(text::length(token));
    std::stable_sort(by_length.begin(), by_length.end(),
                     [&](int a, int b) { return lengths[std::size_t(a)] > lengths[std::size_t(b)]; });
    token_rank_.assign(by_length.size(), 0);
    for (std::size_t place = 0; place < by_length.size(); ++place) token_rank_[std::size_t(by_length[place])] = int(place);
    token_scanner_ = TokenScanner(tokens_);
}

QString NarrativeEventRecognizer::canonical_character(const QString& name) const {
    const QString value = text::trimmed(name);
    // A name that is no token is returned trimmed but otherwise as given.
    return token_to_name_.value(value, value);
}

void NarrativeEventRecognizer::learn_names(const EntityRecognitionResult& entity_result) {
    bool added = false;
    for (const EntityMention& mention : entity_result.mentions) {
        if (mention.category != CHARACTER) continue;
        const QString name = text::trimmed(mention.name);
        // A learnt name must be non-empty, no longer than MAX_LEARNT_NAME_CHARS and not of LOW
        // confidence.
        if (name.isEmpty() || text::length(name) > MAX_LEARNT_NAME_CHARS || mention.confidence == LOW) continue;
        // A mention counts if the entity store knows it, if it looks like a person's name, or if
        // its reason names an explicit form of address.
        const bool trustworthy = mention.known || ManuscriptEntityRecognizer::_probable_person_name(name) ||
                                 mention.reason.contains(QStringLiteral("明確人物稱呼"));
        // A hit of any stored token inside the name rejects it. A longer learnt name would
        // otherwise overlap a stored one.
        if (!trustworthy || !stored_token_scanner_.occurrences(name).empty()) continue;
        if (token_to_name_.contains(name)) continue;
        add_token(name, name);
        added = true;
    }
    // The index is rebuilt once after all additions, not once per name.
    if (added) rebuild_token_index();
}

// --- Lookups ---

QString NarrativeEventRecognizer::names_for(int template_index, const Sentence& sentence) const {
    const QString& text = sentence.text;
    std::vector<int> chosen;
    // For the leading rule, a token counts only if it starts at the first non-space unit or right
    // after an opening quote there.
    if (template_index == LEADING_ACTOR_RULE) {
        // White space and quotes lie in the basic plane: up to here units and code points agree.
        qsizetype start = 0;
        while (start < text.size() && text::is_space(text.at(start).unicode())) ++start;
        const qsizetype after_quote =
            start < text.size() && evlex::OPENING_QUOTES.contains(text.at(start)) ? start + 1 : start;
        for (const auto& hit : sentence.tokens_found)
            if (hit.start == start || hit.start == after_quote) chosen.push_back(hit.token);
    } else {
        const evlex::NameAnchors& anchors = evlex::TEMPLATE_NAME_ANCHORS[std::size_t(template_index)];
        for (const auto& hit : sentence.tokens_found) {
            // Hit positions are code points; they are turned into UTF-16 indexes before text is
            // compared.
            qsizetype after = sentence.rule_text.to_utf16(hit.end);
            while (after < text.size() && text::is_space(text.at(after).unicode())) ++after;
            const QStringView rest = QStringView(text).mid(after);
            bool anchored = std::any_of(anchors.after.begin(), anchors.after.end(),
                                        [&](QStringView word) { return rest.startsWith(word); });
            // The words before a hit are checked only when the words after it fail and the
            // template has such anchors.
            if (!anchored && !anchors.before.empty()) {
                qsizetype before = sentence.rule_text.to_utf16(hit.start);
                while (before > 0 && text::is_space(text.at(before - 1).unicode())) --before;
                const QStringView head = QStringView(text).left(before);
                anchored = std::any_of(anchors.before.begin(), anchors.before.end(),
                                       [&](QStringView word) { return head.endsWith(word); });
            }
            if (anchored) chosen.push_back(hit.token);
        }
    }
    // Sorting by token index makes the same set of names give the same alternation text, which the
    // pattern cache key relies on.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    QStringList names;
    for (const int token : chosen) names.append(tokens_[token]);
    return RulePattern::alternation(names);
}

const RulePattern& NarrativeEventRecognizer::sentence_pattern(int template_index, const Sentence& sentence,
                                                              const QString& places) {
    // Only the names that can take part in a match go into the pattern: a name that is not there
    // cannot match, and so the few patterns compiled serve many sentences.
    const QString characters = names_for(template_index, sentence);
    // The 0x1F separators keep different splits of the same text apart. "1" with "ab" and "1a"
    // with "b" give different keys.
    const QString key = QString::number(template_index) + QChar(0x1F) + characters + QChar(0x1F) + places;
    const auto found = pattern_cache_.constFind(key);
    if (found != pattern_cache_.constEnd()) return **found;
    QString pattern = expanded_templates_[template_index];
    pattern.replace(QStringLiteral("{characters}"), characters);
    // When there are no places, the {places} slot gets a pattern that cannot match, so any
    // alternative needing a place fails, while the rest of the template still compiles.
    pattern.replace(QStringLiteral("{places}"), places.isEmpty() ? NEVER_MATCHES : places);
    auto compiled = std::make_shared<const RulePattern>(pattern);
    // The reference points into an object the cache owns. It stays valid only until the cache is
    // cleared, which recognize() does between sentences.
    return **pattern_cache_.insert(key, std::move(compiled));
}

QStringList NarrativeEventRecognizer::explicit_characters(const std::vector<TokenScanner::Occurrence>& found) const {
    // Unlike characters_in_text(), overlapping tokens all count. Names are ordered by token rank,
    // longest first, each once.
    std::vector<int> tokens = distinct_tokens(found);
    std::sort(tokens.begin(), tokens.end(),
              [&](int a, int b) { return token_rank_[std::size_t(a)] < token_rank_[std::size_t(b)]; });
    QStringList names;
    for (const int token : tokens) {
        const QString& name = token_to_name_[tokens_[token]];
        if (!names.contains(name)) names.append(name);
    }
    return names;
}

QString NarrativeEventRecognizer::leading_actor(Sentence& sentence) {
    // Without any character token the leading rule cannot match, so no pattern is built.
    if (sentence.tokens_found.empty()) return {};
    const RuleMatch match = sentence_pattern(LEADING_ACTOR_RULE, sentence).search(sentence.rule_text);
    return match ? canonical_character(match.captured(QStringLiteral("actor"))) : QString();
}

ActorResolution NarrativeEventRecognizer::resolve_actor(const QString& word, const Sentence& sentence) const {
    const QString actor = text::trimmed(word);
    // This follows NarrativeContextResolver::resolve(), except that references are looked up among
    // the sentence's context actors, which already include this sentence's leading actor.
    if (!actor.isEmpty() && !NarrativeContextResolver::is_reference(actor)) {
        return ActorResolution({.actor_name = canonical_character(actor),
                                .confidence = HIGH,
                                .reason = NarrativeContextResolver::REASON_EXPLICIT_ACTOR});
    }
    // compatible_candidates() returns something whenever its input is non-empty, so a reference
    // here resolves either to one actor at MEDIUM or to several at LOW.
    if (!actor.isEmpty() && !sentence.context_actors.isEmpty()) {
        const QStringList compatible = context_resolver_.compatible_candidates(actor, sentence.context_actors);
        if (compatible.size() == 1) {
            return ActorResolution({.actor_name = compatible.first(),
                                    .confidence = MEDIUM,
                                    .reason = NarrativeContextResolver::REASON_REFERENCE_RESOLVED,
                                    .candidates = compatible});
        }
        return ActorResolution({.confidence = LOW,
                                .reason = NarrativeContextResolver::REASON_REFERENCE_AMBIGUOUS,
                                .candidates = compatible});
    }
    // An empty word, or a reference with no context actors, goes to the resolver, which falls back
    // to the sentence's single stated character.
    return context_resolver_.resolve(actor, sentence.explicit_names, sentence.number);
}

QString NarrativeEventRecognizer::canonical_location(const QString& value) const {
    const QString place = _clean_target(value);
    // The longest place name that the value ends with (the value itself first).
    for (qsizetype i = 0; i < place.size(); ++i) {
        if (place.at(i).isLowSurrogate()) continue;
        const QString ending = place.mid(i);
        if (location_names_.contains(ending)) return ending;
    }
    // A name that is not in the book is kept only if its length is in range and it ends with a
    // place ending.
    const qsizetype length = text::length(place);
    if (length >= MIN_GUESSED_PLACE_CHARS && length <= MAX_GUESSED_PLACE_CHARS &&
        ends_with_any(place, evlex::LOCATION_ENDINGS))
        return place;
    return {};
}

// A name missing from the world data is treated as ITEM, so item_like() is true for any unknown
// name.
QString NarrativeEventRecognizer::item_category(const QString& name) const { return world_names_.value(name, ITEM); }

bool NarrativeEventRecognizer::item_like(const QString& name) const {
    const QString category = item_category(name);
    return category == ITEM || category == EQUIPMENT || ends_with_any(name, evlex::ITEM_SUFFIXES);
}

QString NarrativeEventRecognizer::canon_id(const QString& name, const QString& category) const {
    // Information has no canon entry, and an empty name or category yields no id.
    if (name.isEmpty() || category.isEmpty() || category == INFORMATION_CATEGORY) return {};
    // Equipment is filed as item in the canon.
    const CanonicalResolution resolution = registry_->resolve(name, category == EQUIPMENT ? ITEM : category);
    return resolution.entity ? resolution.entity->entity_id() : QString();
}

// --- The families ---

QList<NarrativeEvent> NarrativeEventRecognizer::location_events(Sentence& sentence) {
    QList<NarrativeEvent> events;
    const RulePattern& pattern = sentence_pattern(LOCATION_RULE, sentence);
    for (const RuleMatch& match : pattern.every_match(sentence.rule_text)) {
        // The negation and hypothesis guard is checked at the verb, not at the start of the match.
        if (guarded(sentence, match.start(QStringLiteral("verb")))) continue;
        const QString place = _clean_target(match.captured(QStringLiteral("target")));
        const QString known_place = canonical_location(place);
        const ActorResolution actor = resolve_actor(match.captured(QStringLiteral("actor")), sentence);
        // Both an actor and a place, known or guessed, are required.
        if (actor.actor_name().isEmpty() || known_place.isEmpty()) continue;
        QString label = actor.confidence();
        QString reason = actor.reason();
        // The cleaned place is tested, not its known ending, so a place found only by its suffix
        // or its ending drops to MEDIUM with a note.
        if (!location_names_.contains(place)) {
            label = MEDIUM;
            reason += PLACE_NOT_IN_BOOK;
        }
        events.append(NarrativeEvent({.event_type = EVENT_LOCATION,
                                      .actor_name = actor.actor_name(),
                                      .target_category = LOCATION,
                                      .location_name = known_place,
                                      .confidence = label,
                                      .evidence = sentence.text,
                                      .reason = reason,
                                      .sequence = sentence.number}));
    }
    return events;
}

QList<NarrativeEvent> NarrativeEventRecognizer::dialogue_events(Sentence& sentence) {
    QList<NarrativeEvent> events;
    bool quoted = false;
    // Sentences with no opening quote skip every dialogue pattern.
    for (const QChar quote : evlex::OPENING_QUOTES) quoted = quoted || sentence.text.contains(quote);
    if (!quoted) return events;

    // Quote spans already used. A later rule, or the unattributed scan, skips a quote an earlier
    // rule took.
    QSet<std::pair<qsizetype, qsizetype>> taken;
    const auto span_of = [](const RuleMatch& match) {
        return std::pair(match.start(QStringLiteral("quote")), match.end(QStringLiteral("quote")));
    };
    if (!sentence.tokens_found.empty()) {
        for (const int rule : {ADDRESSED_SPEECH_RULE, SPEECH_BEFORE_QUOTE_RULE, SPEECH_AFTER_QUOTE_RULE}) {
            for (const RuleMatch& match : sentence_pattern(rule, sentence).every_match(sentence.rule_text)) {
                const auto span = span_of(match);
                // The span is claimed before the speaker and quote are checked, so even a match
                // that yields nothing keeps the quote from being taken again.
                if (taken.contains(span)) continue;
                taken.insert(span);
                const QString speaker = canonical_character(match.captured(QStringLiteral("speaker")));
                const QString quote = _clean_content(match.captured(QStringLiteral("quote")));
                if (speaker.isEmpty() || quote.isEmpty()) continue;
                const QString listener =
                    rule == ADDRESSED_SPEECH_RULE ? canonical_character(match.captured(QStringLiteral("listener"))) : QString();
                events.append(NarrativeEvent({.event_type = EVENT_DIALOGUE,
                                              .actor_name = speaker,
                                              .target_name = listener,
                                              .target_category = listener.isEmpty() ? QString() : CHARACTER,
                                              .location_name = sentence.place,
                                              .content = quote,
                                              .confidence = HIGH,
                                              .evidence = sentence.text,
                                              .reason = REASON_ATTRIBUTED_SPEECH,
                                              .sequence = sentence.number}));
            }
        }
    }
    // Quotes no rule attributed are still kept. Their speaker is the single context actor, if
    // there is one.
    for (const RuleMatch& match : evlex::QUOTED_TEXT->every_match(sentence.rule_text)) {
        if (taken.contains(span_of(match))) continue;
        const QString quote = _clean_content(match.captured(QStringLiteral("quote")));
        if (quote.isEmpty()) continue;
        // With no single context actor the event has an empty actor and LOW confidence.
        const QString& speaker = sentence.single_context_actor;
        events.append(NarrativeEvent({.event_type = EVENT_DIALOGUE,
                                      .actor_name = speaker,
                                      .location_name = sentence.place,
                                      .content = quote,
                                      .confidence = speaker.isEmpty() ? LOW : MEDIUM,
                                      .evidence = sentence.text,
                                      .reason = speaker.isEmpty() ? REASON_NO_SPEAKER : REASON_SPEAKER_FROM_CONTEXT,
                                      .sequence = sentence.number}));
    }
    if (!sentence.tokens_found.empty()) {
        // This rule does not consult taken, so a quote can give both a dialogue and an information
        // event. The receiver is the actor and the teller is the target.
        for (const RuleMatch& match : sentence_pattern(TOLD_INFORMATION_RULE, sentence).every_match(sentence.rule_text)) {
            const QString teller = canonical_character(match.captured(QStringLiteral("source")));
            const QString receiver = canonical_character(match.captured(QStringLiteral("receiver")));
            const QString quote = _clean_content(match.captured(QStringLiteral("quote")));
            if (teller.isEmpty() || receiver.isEmpty() || quote.isEmpty()) continue;
            events.append(NarrativeEvent({.event_type = EVENT_INFORMATION,
                                          .actor_name = receiver,
                                          .target_name = teller,
                                          .target_category = CHARACTER,
                                          .location_name = sentence.place,
                                          .content = quote,
                                          .confidence = HIGH,
                                          .evidence = sentence.text,
                                          .reason = REASON_TOLD,
                                          .sequence = sentence.number}));
        }
    }
    return events;
}

QList<NarrativeEvent> NarrativeEventRecognizer::item_events(Sentence& sentence) {
    QList<NarrativeEvent> events;
    std::vector<std::pair<qsizetype, qsizetype>> handovers;
    // Cheap substring checks gate the hand-over pattern, which needs a character, a marker and a
    // verb.
    if (!sentence.tokens_found.empty() && contains_any(sentence.text, evlex::HANDOVER_MARKERS) &&
        contains_any(sentence.text, evlex::HANDOVER_VERBS)) {
        // Only places named in this sentence go into the pattern, keeping it small and cacheable.
        const QString places = alternation_of_hits(location_list_, location_scanner_.occurrences(sentence.text));
        for (const RuleMatch& match : sentence_pattern(HANDOVER_RULE, sentence, places).every_match(sentence.rule_text)) {
            // The hand-over guard is checked at the start of the whole match.
            if (guarded(sentence, match.start())) continue;
            const QString item = _clean_target(match.captured(QStringLiteral("item")));
            if (item.isEmpty() || !item_like(item)) continue;
            const QString category = item_category(item);
            const QString giver = canonical_character(match.captured(QStringLiteral("source")));
            const QString receiver = canonical_character(match.captured(QStringLiteral("receiver")));
            // A null capture means the place group did not take part, so the sentence's current
            // place is used. A captured place that is not recognised gives an empty place.
            const QString transfer_place = match.captured(QStringLiteral("transfer_location"));
            const QString place = transfer_place.isNull() ? sentence.place : canonical_location(transfer_place);
            // The span is recorded only for accepted hand-overs. Gain and loss matches starting
            // inside one are skipped below, so the same item is not counted twice.
            handovers.emplace_back(match.start(), match.end());
            const NarrativeEvent::Fields common{.target_name = item,
                                                .target_category = category,
                                                .location_name = place,
                                                .confidence = HIGH,
                                                .evidence = sentence.text,
                                                .reason = REASON_HANDOVER,
                                                .sequence = sentence.number};
            // One hand-over gives three events: a loss for the giver, a gain for the receiver
            // (each naming the other party after HANDOVER_NOTE) and the transfer itself.
            NarrativeEvent::Fields loss = common;
            loss.event_type = EVENT_ITEM_LOSS;
            loss.actor_name = giver;
            loss.content = HANDOVER_NOTE + receiver;
            NarrativeEvent::Fields gain = common;
            gain.event_type = EVENT_ITEM_GAIN;
            gain.actor_name = receiver;
            gain.content = HANDOVER_NOTE + giver;
            NarrativeEvent::Fields transfer = common;
            transfer.event_type = EVENT_ITEM_TRANSFER;
            transfer.actor_name = giver;
            transfer.action = ACTION_HANDOVER;
            transfer.object_name = item;
            transfer.recipient_name = receiver;
            events.append(NarrativeEvent(std::move(loss)));
            events.append(NarrativeEvent(std::move(gain)));
            events.append(NarrativeEvent(std::move(transfer)));
        }
    }

    const QString verb_group = QStringLiteral("verb");
    for (const RuleMatch& match : sentence_pattern(GAIN_LOSS_RULE, sentence).every_match(sentence.rule_text)) {
        // Only the match's start is tested against the hand-over spans.
        const qsizetype start = match.start();
        if (std::any_of(handovers.begin(), handovers.end(),
                        [&](const auto& span) { return start >= span.first && start < span.second; }))
            continue;
        if (guarded(sentence, match.start(verb_group))) continue;
        const QString target = _clean_target(match.captured(QStringLiteral("target")));
        // item_like() runs before the actor is resolved. An empty target still passes it, since it
        // counts as ITEM, and is dropped by the check below.
        if (!item_like(target)) continue;
        const ActorResolution actor = resolve_actor(match.captured(QStringLiteral("actor")), sentence);
        if (actor.actor_name().isEmpty() || target.isEmpty()) continue;
        // A verb found in the loss list makes a loss; any other verb makes a gain.
        const bool loss = loss_verbs().contains(match.captured(verb_group));
        QString label = actor.confidence();
        QString reason = actor.reason();
        // A target not in the world data drops to MEDIUM and gets a note.
        if (!world_names_.contains(target)) {
            label = MEDIUM;
            reason += ITEM_NOT_IN_BOOK;
        }
        events.append(NarrativeEvent({.event_type = loss ? EVENT_ITEM_LOSS : EVENT_ITEM_GAIN,
                                      .actor_name = actor.actor_name(),
                                      .target_name = target,
                                      .target_category = item_category(target),
                                      .location_name = sentence.place,
                                      .confidence = label,
                                      .evidence = sentence.text,
                                      .reason = reason,
                                      .sequence = sentence.number}));
    }
    return events;
}

QList<NarrativeEvent> NarrativeEventRecognizer::information_events(Sentence& sentence) {
    QList<NarrativeEvent> events;
    const QString verb_group = QStringLiteral("verb");
    // reason_end is a reference to a namespace-scope constant, so the table holds no copies.
    const struct {
        int rule;
        const QString& reason_end;
        bool source;      // the event names the source character
        bool sets_action; // the event carries the verb as its action and the content as its object
    } rules[] = {
        {LEARNING_RULE, REASON_LEARNING, false, false},
        {FROM_SOURCE_RULE, REASON_FROM_SOURCE, true, true},
        {ACQUIRED_REPORT_RULE, REASON_ACQUIRED, false, true},
    };
    for (const auto& rule : rules) {
        for (const RuleMatch& match : sentence_pattern(rule.rule, sentence).every_match(sentence.rule_text)) {
            if (guarded(sentence, match.start(verb_group))) continue;
            // The one right after 從 is where the news comes from, not the one who learns it.
            const qsizetype actor_start = match.start(QStringLiteral("actor"));
            if (rule.rule == LEARNING_RULE && actor_start > 0 &&
                sentence.rule_text.slice(actor_start - 1, actor_start) == evlex::SOURCE_MARKER)
                continue;
            const ActorResolution actor = resolve_actor(match.captured(QStringLiteral("actor")), sentence);
            const QString content = _clean_content(match.captured(QStringLiteral("content")));
            const QString source =
                rule.source ? canonical_character(match.captured(QStringLiteral("source"))) : QString();
            // A rule that names its source needs a non-empty source as well as an actor and
            // content.
            if (actor.actor_name().isEmpty() || content.isEmpty() || (rule.source && source.isEmpty())) continue;
            events.append(NarrativeEvent({.event_type = EVENT_INFORMATION,
                                          .actor_name = actor.actor_name(),
                                          .target_name = source,
                                          .target_category = rule.source ? CHARACTER : INFORMATION_CATEGORY,
                                          .location_name = sentence.place,
                                          .content = content,
                                          .confidence = actor.confidence(),
                                          .evidence = sentence.text,
                                          .reason = actor.reason() + rule.reason_end,
                                          .sequence = sentence.number,
                                          .action = rule.sets_action ? match.captured(verb_group) : QString(),
                                          .object_name = rule.sets_action ? content : QString()}));
        }
    }
    return events;
}

QList<NarrativeEvent> NarrativeEventRecognizer::state_events(Sentence& sentence) {
    QList<NarrativeEvent> events;
    // Positions passed here are in code points, as resolve_near_marker() expects.
    const auto owner_at = [&](qsizetype position) {
        return context_resolver_.resolve_near_marker(sentence.text, position, sentence.explicit_names, sentence.number);
    };
    const struct {
        std::span<const evlex::StateMarker> table;
        const QString& event_type;
    } tables[] = {{evlex::LIFE_STATES, EVENT_LIFE}, {evlex::HEALTH_STATES, EVENT_HEALTH}};
    for (const auto& [table, event_type] : tables) {
        const evlex::StateMarker* first = nullptr;
        qsizetype first_at = -1;
        // Each table gives at most one event per sentence, from its earliest marker.
        for (const evlex::StateMarker& row : table) {
            const qsizetype at = sentence.text.indexOf(row.marker);
            if (at < 0) continue;
            // Markers found at the same position are decided by code-point order of the marker
            // text, so the result does not depend on table order.
            if (!first || at < first_at ||
                (at == first_at && text::compare_code_points(row.marker.toString(), first->marker.toString()) < 0)) {
                first = &row;
                first_at = at;
            }
        }
        // A table with no marker in the sentence gives no event.
        if (!first) continue;
        // indexOf gives a UTF-16 index, which is turned into a code point before guarding and
        // finding the owner.
        const qsizetype position = sentence.rule_text.to_code_point(first_at);
        if (guarded(sentence, position)) continue;
        const ActorResolution owner = owner_at(position);
        if (owner.actor_name().isEmpty()) continue;
        const QString state = first->state.toString();
        events.append(NarrativeEvent(
            {.event_type = event_type,
             .actor_name = owner.actor_name(),
             .target_name = state,
             .target_category = STATE_CATEGORY,
             .location_name = sentence.place,
             .content = state,
             .confidence = owner.confidence(),
             .evidence = sentence.text,
             .reason = owner.reason() + REASON_MARKER_OPEN + first->marker.toString() + REASON_MARKER_CLOSE,
             .sequence = sentence.number,
             .action = ACTION_STATE_CHANGE,
             .object_name = state}));
    }

    // Only the first age match in the sentence is read.
    if (const RuleMatch age = evlex::AGE_PATTERN->search(sentence.rule_text)) {
        const QString digits = age.captured(1);
        const std::optional<qint64> value = read_digits(digits);
        // Digits that do not parse, or an age outside MIN_AGE..MAX_AGE, give no event.
        if (value && *value >= MIN_AGE && *value <= MAX_AGE) {
            const ActorResolution owner = owner_at(age.start());
            if (!owner.actor_name().isEmpty()) {
                const QString age_text = digits + AGE_UNIT;
                events.append(NarrativeEvent({.event_type = EVENT_AGE,
                                              .actor_name = owner.actor_name(),
                                              .target_name = age_text,
                                              .target_category = STATE_CATEGORY,
                                              .location_name = sentence.place,
                                              .content = age_text,
                                              .confidence = owner.confidence(),
                                              .evidence = sentence.text,
                                              .reason = owner.reason() + REASON_AGE,
                                              .sequence = sentence.number,
                                              .action = ACTION_AGE_UPDATE,
                                              .object_name = age_text}));
            }
        }
    }

    // A single verb search decides skill use for the whole sentence.
    const RuleMatch verb = evlex::SKILL_VERB_PATTERN->search(sentence.rule_text);
    if (verb && !guarded(sentence, verb.start())) {
        const std::vector<int> skills = distinct_tokens(skill_scanner_.occurrences(sentence.text));
        // The owner is looked up only when the sentence names a skill. Otherwise an empty
        // resolution leaves no actor.
        const ActorResolution owner = skills.empty() ? ActorResolution({}) : owner_at(verb.start());
        if (!owner.actor_name().isEmpty()) {
            // One event per distinct skill named, in the order of skill_names_, all with the same
            // owner.
            for (const int skill : skills) {
                const QString& name = skill_names_[skill];
                events.append(NarrativeEvent({.event_type = EVENT_SKILL_USE,
                                              .actor_name = owner.actor_name(),
                                              .target_name = name,
                                              .target_category = SKILL_CATEGORY,
                                              .location_name = sentence.place,
                                              .content = name,
                                              .confidence = owner.confidence(),
                                              .evidence = sentence.text,
                                              .reason = owner.reason() + REASON_SKILL,
                                              .sequence = sentence.number,
                                              .action = ACTION_SKILL_USE,
                                              .object_name = name}));
            }
        }
    }
    return events;
}

// --- Relations, enrichment and the pass ---

QList<NarrativeEvent> NarrativeEventRecognizer::relation_events(const EntityRecognitionResult& entity_result,
                                                                const QString& content, const Segments& segments,
                                                                const QList<NarrativeEvent>& events) const {
    const int count = int(segments.texts.size());
    // The place of each sentence: that of its last place event, else the previous sentence's.
    QStringList place_of(count + 1);
    // Events come in sentence order, so the last place event of a sentence sets its place.
    for (const NarrativeEvent& event : events)
        if (event.event_type() == EVENT_LOCATION) place_of[event.sequence()] = event.location_name();
    QString place;
    // A sentence with no place event carries the previous place forward. Example: a place set at 2
    // and nothing at 3 gives sentence 3 that place. Index 0 stays empty.
    for (int n = 1; n <= count; ++n) {
        if (place_of[n].isEmpty())
            place_of[n] = place;
        else
            place = place_of[n];
    }

    // The first segment that holds a relation's evidence or is held by it. A segment is a piece of
    // the content as written, so one scan of the content with every evidence finds the segments
    // holding one; a segment held by an evidence is one of the evidence's own segments, found by
    // its text.
    QStringList evidences;
    // Each distinct non-empty evidence gets one index, in first-seen order.
    QHash<QString, int> evidence_index;
    for (const EntityRelation& relation : entity_result.relations) {
        if (relation.evidence.isEmpty() || evidence_index.contains(relation.evidence)) continue;
        evidence_index.insert(relation.evidence, int(evidences.size()));
        evidences.append(relation.evidence);
    }
    // Segment numbers are 1-based, so 0 means no segment found.
    std::vector<int> first_segment(std::size_t(evidences.size()), 0);
    const auto keep_first = [&](qsizetype evidence, int segment) {
        int& current = first_segment[std::size_t(evidence)];
        // Only positive segment numbers count, and the smallest is kept.
        if (segment > 0 && (current == 0 || segment < current)) current = segment;
    };
    if (!evidences.isEmpty()) {
        for (const auto& hit : TokenScanner(evidences).occurrences(content)) {
            // The last segment starting at or before the hit holds it when it ends after it.
            const auto after = std::upper_bound(segments.code_point_starts.begin(), segments.code_point_starts.end(), hit.start);
            // A hit before the first segment's start lies in trimmed space and belongs to no
            // segment.
            if (after == segments.code_point_starts.begin()) continue;
            const std::size_t index = std::size_t(after - segments.code_point_starts.begin() - 1);
            // The segment found is the last one starting at or before the hit. It counts only if
            // the hit ends within it.
            if (hit.end <= segments.code_point_ends[index]) keep_first(hit.token, int(index) + 1);
        }
        QHash<QString, int> segment_by_text;
        // Inserting from the last segment backwards leaves the lowest number for a repeated text.
        for (int i = count - 1; i >= 0; --i) segment_by_text.insert(segments.texts[i], i + 1);
        for (qsizetype e = 0; e < evidences.size(); ++e)
            for (const QString& piece : split(evidences[e]).texts) keep_first(e, segment_by_text.value(piece));
    }

    QList<NarrativeEvent> out;
    for (const EntityRelation& relation : entity_result.relations) {
        // Only relations from a character to a pet, monster or character become events.
        if (relation.source_category != CHARACTER) continue;
        const QString& category = relation.target_category;
        if (category != PET && category != MONSTER && category != CHARACTER) continue;
        // An evidence that is empty or not found gives sequence 0 and no place.
        const int n = relation.evidence.isEmpty() ? 0 : first_segment[std::size_t(evidence_index.value(relation.evidence))];
        out.append(NarrativeEvent({.event_type = category == CHARACTER ? EVENT_RELATIONSHIP : EVENT_CREATURE_RELATION,
                                   .actor_name = relation.source_name,
                                   .target_name = relation.target_name,
                                   .target_category = category,
                                   .location_name = n > 0 ? place_of[n] : QString(),
                                   .content = relation.relation_type,
                                   .confidence = relation.confidence,
                                   .evidence = relation.evidence,
                                   .reason = relation.reason,
                                   .sequence = n}));
    }
    return out;
}

NarrativeEvent NarrativeEventRecognizer::enriched(const NarrativeEvent& event, const Segments& segments,
                                                  const QStringList& time_by_sentence,
                                                  std::vector<QByteArray>& segment_utf8) const {
    NarrativeEvent::Fields f = event.fields();
    const QString& type = f.event_type;

    QString object_category = f.target_category;
    // An object set earlier is kept. Otherwise it comes from the target, the place or the content,
    // depending on the type.
    if (f.object_name.isEmpty()) {
        if (is_item_event(type)) {
            f.object_name = f.target_name;
        } else if (type == EVENT_LOCATION) {
            f.object_name = f.location_name;
            object_category = LOCATION;
        } else if (type == EVENT_RELATIONSHIP) {
            f.object_name = f.target_name;
            object_category = CHARACTER;
        } else if (type == EVENT_DIALOGUE || type == EVENT_INFORMATION) {
            f.object_name = f.content;
            object_category = INFORMATION_CATEGORY;
        }
    }
    if (f.recipient_name.isEmpty()) {
        if (type == EVENT_DIALOGUE) {
            f.recipient_name = f.target_name;
        } else if (type == EVENT_ITEM_LOSS) {
            // The recipient is the text after the note, up to the first ｜, ； or 。, trimmed.
            // Example: the note followed by 林。 gives 林.
            const qsizetype note = f.content.indexOf(HANDOVER_NOTE);
            if (note >= 0) {
                QString rest = f.content.mid(note + HANDOVER_NOTE.size());
                qsizetype end = rest.size();
                for (const QChar stop : {QChar(u'｜'), QChar(u'；'), QChar(u'。')}) {
                    const qsizetype at = rest.indexOf(stop);
                    if (at >= 0) end = std::min(end, at);
                }
                f.recipient_name = text::trimmed(rest.left(end));
            }
        }
    }

    // canon_id() yields an empty id for empty names, so absent parties get no id.
    f.actor_id = canon_id(f.actor_name, CHARACTER);
    f.object_id = canon_id(f.object_name, object_category);
    f.recipient_id = canon_id(f.recipient_name, CHARACTER);
    f.location_id = canon_id(f.location_name, LOCATION);

    QStringList features;
    if (!f.actor_id.isEmpty()) features.append(QStringLiteral("canonical"));
    // Every event gets explicit_action; the other features follow from the canon id and words in
    // the reason.
    if (f.reason.contains(WORD_EXPLICIT)) features.append(QStringLiteral("explicit_actor"));
    features.append(QStringLiteral("explicit_action"));
    const bool pronoun = f.reason.contains(WORD_REFERENCE) || f.reason.contains(WORD_RECENT);
    if (pronoun) features.append({QStringLiteral("pronoun"), QStringLiteral("recent_context")});
    const bool ambiguous = f.reason.contains(WORD_SEVERAL) || f.reason.contains(WORD_UNCLEAR);
    if (ambiguous) features.append(QStringLiteral("ambiguous"));
    // The legacy label and features give the starting score, label and breakdown.
    const ConfidenceAssessment assessment = ExplainableConfidence::from_legacy(f.confidence, features);
    int score = assessment.score;
    QString label = assessment.label;
    // The caps only lower a score. The ambiguous cap runs second, so an event that is both
    // resolved from a reference and ambiguous ends LOW.
    if (pronoun && score >= ExplainableConfidence::HIGH_THRESHOLD) {
        score = PRONOUN_CAP;
        label = MEDIUM;
    }
    if (ambiguous && score >= ExplainableConfidence::MEDIUM_THRESHOLD) {
        score = AMBIGUOUS_CAP;
        label = LOW;
    }

    const int count = int(segments.texts.size());
    const int n = f.sequence;
    f.context_evidence.clear();
    // Segments are trimmed and never empty already.
    for (int i = std::max(1, n - CONTEXT_BEFORE); i <= std::min(count, n + CONTEXT_AFTER); ++i)
        f.context_evidence.append(text::left(segments.texts[i - 1], CONTEXT_SENTENCE_CHARS));

    // Many events share one sentence, which may be long: its UTF-8 form is made once.
    const QStringList id_parts = {QString::number(n), type, f.actor_name, f.object_name, f.recipient_name,
                                  f.location_name, QString()};
    // The joined parts end with '|' because of the trailing empty part, and the evidence bytes
    // follow. The same sentence, type and parties with different evidence give different ids.
    Sha256Hasher hasher;
    hasher.add(id_parts.join(QLatin1Char('|')).toUtf8());
    // Events built from a sentence share its string data. Only those reuse the cached UTF-8 bytes;
    // other evidence, such as a relation's, is encoded directly.
    const bool own_sentence = n >= 1 && n <= count && f.evidence.isSharedWith(segments.texts[n - 1]);
    if (own_sentence) {
        QByteArray& bytes = segment_utf8[std::size_t(n)];
        if (bytes.isNull()) bytes = f.evidence.toUtf8();
        hasher.add(bytes);
    } else {
        hasher.add(f.evidence.toUtf8());
    }
    // The evidence id is the first EVIDENCE_ID_DIGITS characters of hasher.hex().
    f.evidence_id = hasher.hex().left(EVIDENCE_ID_DIGITS);
    if (f.action.isEmpty()) f.action = default_action(type);
    // The story time applies only to events with a sentence number in range.
    f.time_text = n >= 1 && n <= count ? time_by_sentence[n] : QString();
    f.confidence = label;
    f.confidence_score = score;
    f.score_breakdown = assessment.breakdown;
    return NarrativeEvent(std::move(f));
}

NarrativeEventRecognitionResult NarrativeEventRecognizer::recognize(const QString& content) {
    // The entity recognizer is built and run on each call.
    const ManuscriptEntityRecognizer entity_recognizer(project_root_);
    return recognize(content, entity_recognizer.recognize(content));
}

NarrativeEventRecognitionResult NarrativeEventRecognizer::recognize(const QString& content,
                                                                    const EntityRecognitionResult& entity_result) {
    // The history is cleared so actors from an earlier text cannot resolve references in this one.
    context_resolver_.reset();
    // Names are learnt before any scan, since this may rebuild token_scanner_ and the ranks.
    learn_names(entity_result);

    const Segments segments = split(content);
    const int count = int(segments.texts.size());
    QStringList time_by_sentence(count + 1);
    QString story_time;
    QString current_place;
    QList<NarrativeEvent> events;

    for (int n = 1; n <= count; ++n) {
        // No pattern is held from one sentence to the next, so the cache may start again here.
        if (pattern_cache_.size() > MAX_CACHED_SENTENCE_PATTERNS) pattern_cache_.clear();
        Sentence sentence{.text = segments.texts[n - 1], .rule_text = RuleText(segments.texts[n - 1]), .number = n};
        // The latest time expression stays in force for the following sentences until another one
        // appears.
        if (const RuleMatch time = evlex::TIME_PATTERN->search(sentence.rule_text)) story_time = time.captured();
        time_by_sentence[n] = story_time;

        sentence.tokens_found = token_scanner_.occurrences(sentence.text);
        sentence.explicit_names = explicit_characters(sentence.tokens_found);
        const QString leading = leading_actor(sentence);
        // Context is read from history before anything in this sentence is remembered. The leading
        // actor is then remembered and placed first.
        sentence.context_actors = context_resolver_.recent_actors(n);
        if (!leading.isEmpty()) {
            context_resolver_.remember(n, leading);
            sentence.context_actors.removeAll(leading);
            sentence.context_actors.prepend(leading);
        }
        // single_context_actor is set only when the context holds exactly one name.
        if (sentence.context_actors.size() == 1) sentence.single_context_actor = sentence.context_actors.first();

        // Place events run first so that the place they set applies to every other family in the
        // same sentence.
        const QList<NarrativeEvent> places = location_events(sentence);
        if (!places.isEmpty()) {
            events.append(places);
            current_place = places.last().location_name();
        } else if (holds_movement_verb(sentence.text)) {
            current_place.clear();
        }
        sentence.place = current_place;

        const QList<NarrativeEvent> dialogue = dialogue_events(sentence);
        events.append(dialogue);
        // Only the last dialogue event with an actor at HIGH confidence is remembered.
        for (auto it = dialogue.rbegin(); it != dialogue.rend(); ++it) {
            if (!it->actor_name().isEmpty() && it->confidence() == HIGH) {
                context_resolver_.remember(n, it->actor_name());
                break;
            }
        }
        events.append(item_events(sentence));
        events.append(information_events(sentence));
        events.append(state_events(sentence));
        // Stated names are remembered last, in rank order, so the last of them becomes the newest
        // in history.
        for (const QString& name : sentence.explicit_names) context_resolver_.remember(n, name);
    }
    // Relations need the finished location events to give each relation sentence a place.
    events.append(relation_events(entity_result, content, segments, events));

    QSet<QString> seen;
    QList<NarrativeEvent> result;
    std::vector<QByteArray> segment_utf8(std::size_t(count) + 1);
    // Names in the key are case-folded and content is compared exactly. The first event with a key
    // is kept and enriched; repeats are dropped before any hashing.
    for (const NarrativeEvent& event : events) {
        const QStringList key_parts = {QString::number(event.sequence()), event.event_type(),
                                       text::case_fold(event.actor_name()), text::case_fold(event.target_name()),
                                       text::case_fold(event.location_name()), event.content()};
        const QString key = key_parts.join(QChar(0x1F));
        if (seen.contains(key)) continue;
        seen.insert(key);
        result.append(enriched(event, segments, time_by_sentence, segment_utf8));
    }
    return NarrativeEventRecognitionResult(std::move(result), count);
}
