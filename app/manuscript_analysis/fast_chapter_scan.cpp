// The chapter scan of stage 1: one chapter's sentences, known names, rule pipeline, typed rule
// captures, key sentences and event lines, condensed into its ChapterScan.
#include "app/common/errors.h"
#include "app/common/rule_pattern.h"
#include "app/common/text.h"
#include "app/chapters/chapter.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"
#include "app/manuscript_analysis/manuscript_semantic_pipeline.h"
#include "app/manuscript_analysis/recognition_lexicons.h"
#include "app/manuscript_analysis/recognition_terms.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace {

using namespace recognition_terms;

// Short local names for the candidate categories, so the rules and checks below can spell them
// briefly.
const QString& SKILL = ClassificationCandidate::SKILL;
const QString& FACTION = ClassificationCandidate::FACTION;
const QString& LINK = ClassificationCandidate::LINK;
// The reason given on every candidate that the catalog pass in _scan_chapter finds.
const QString KNOWN_NAME_REASON = QStringLiteral("名稱已存在目前資料庫");
// An unknown character mention whose reason contains this text passes _entity_candidates even when
// its name does not look like a person name.
const QString EXPLICIT_PERSON_REASON = QStringLiteral("明確人物稱呼");

// Removed from a captured name by strip_chars before the leading and trailing words are cut.
constexpr QStringView CAPTURE_STRIPPED = u"，。！？；：、,.!?;:『』「」()（） ";
// The particle that may stand before a quantity word; it is also CAPTURE_LEADING's first entry, so
// _clean_candidate meets it first.
constexpr QStringView CAPTURE_PARTICLES[] = {u"了"};
// Only the first of these that starts the capture is removed, in list order; for example 一把長劍
// becomes 長劍.
const QStringList CAPTURE_LEADING{QStringLiteral("了"),   QStringLiteral("一把"), QStringLiteral("一柄"),
                                  QStringLiteral("一件"), QStringLiteral("一隻"), QStringLiteral("一座"),
                                  QStringLiteral("一個")};
// Only the first of these that ends the capture is chopped; for example a capture ending in 著
// loses it.
const QStringList CAPTURE_TRAILING{QStringLiteral("了"),   QStringLiteral("著"),   QStringLiteral("過"),
                                   QStringLiteral("之後"), QStringLiteral("以後"), QStringLiteral("以前"),
                                   QStringLiteral("的時候")};

// The code points a pet name without a pet suffix may hold: CJK unified ideographs U+4E00 to
// U+9FFF, ASCII letters and digits, and the middle dot. This is the same class that the rule
// patterns capture.
bool is_name_class_char(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           (c >= u'0' && c <= u'9') || c == 0x00B7;
}

// Built on the first call and kept; sentence_hits uses it to count the distinct cue words in each
// sentence.
const TokenScanner& cue_scanner() {
    static const TokenScanner scanner(FastManuscriptClassifier::CUE_WORDS);
    return scanner;
}

// True only for categories listed in CATEGORY_LABELS; _entity_candidates drops normalised mentions
// of any other category.
bool is_stage_category(const QString& category) {
    const auto& labels = ClassificationCandidate::CATEGORY_LABELS;
    return std::any_of(labels.begin(), labels.end(), [&](const auto& label) { return label.first == category; });
}

// The candidate carries exactly one evidence, and its status keeps its default.
ClassificationCandidate candidate_of(const QString& category, const QString& name, const QString& confidence,
                                     int occurrences, ClassificationEvidence evidence) {
    ClassificationCandidate candidate;
    candidate.category = category;
    candidate.name = name;
    candidate.confidence = confidence;
    candidate.occurrences = occurrences;
    candidate.evidences.append(std::move(evidence));
    return candidate;
}

}  // namespace

// A skill candidate must end with one of these; ends_with_any lets the two-character endings such
// as 領域 count as well.
const QStringList FastManuscriptClassifier::SKILL_SUFFIXES{
    QStringLiteral("術"),   QStringLiteral("法"),   QStringLiteral("訣"),   QStringLiteral("式"),
    QStringLiteral("斬"),   QStringLiteral("擊"),   QStringLiteral("步"),   QStringLiteral("印"),
    QStringLiteral("領域"), QStringLiteral("之力"), QStringLiteral("能力"), QStringLiteral("技能"),
    QStringLiteral("感知"), QStringLiteral("增幅"), QStringLiteral("權限"), QStringLiteral("強化"),
    QStringLiteral("屏障"), QStringLiteral("契約")};
const QStringList FastManuscriptClassifier::MONSTER_SUFFIXES{
    QStringLiteral("獸"), QStringLiteral("魔"),   QStringLiteral("鬼"), QStringLiteral("妖"),
    QStringLiteral("怪"), QStringLiteral("狼"),   QStringLiteral("狼王"), QStringLiteral("王"),
    QStringLiteral("使徒"), QStringLiteral("亡靈"), QStringLiteral("惡靈")};
// A pet passes with one of these endings, or without one when its name meets the name-class test.
const QStringList FastManuscriptClassifier::PET_SUFFIXES{
    QStringLiteral("寵物"), QStringLiteral("戰寵"),   QStringLiteral("靈寵"),   QStringLiteral("獸寵"),
    QStringLiteral("契約獸"), QStringLiteral("召喚獸"), QStringLiteral("坐騎")};
const QStringList FastManuscriptClassifier::FACTION_SUFFIXES{
    QStringLiteral("會"),   QStringLiteral("盟"),   QStringLiteral("團"),   QStringLiteral("隊"),
    QStringLiteral("軍"),   QStringLiteral("教"),   QStringLiteral("派"),   QStringLiteral("宗"),
    QStringLiteral("門"),   QStringLiteral("家族"), QStringLiteral("公會"), QStringLiteral("組織"),
    QStringLiteral("協會"), QStringLiteral("守夜人"), QStringLiteral("獵魔人")};
// Rejected in every category, but only on an exact match of the whole trimmed value, so a longer
// name that contains 強化 can still pass.
const QStringList FastManuscriptClassifier::BLOCKED_WORDS{
    QStringLiteral("不同"),     QStringLiteral("力量"),     QStringLiteral("對方"), QStringLiteral("強化"),
    QStringLiteral("技能"),     QStringLiteral("攻擊"),     QStringLiteral("方法"), QStringLiteral("東西"),
    QStringLiteral("注意"),     QStringLiteral("狀態"),     QStringLiteral("能力"), QStringLiteral("自己"),
    QStringLiteral("調查"),     QStringLiteral("身旁"),     QStringLiteral("這裡"), QStringLiteral("那裡"),
    QStringLiteral("面前"),     QStringLiteral("一級戒備"), QStringLiteral("一級戰備"),
    QStringLiteral("最後十秒"), QStringLiteral("遠超自身極限的力量")};
// Each distinct cue word in a sentence raises its key-sentence score by one, up to three.
const QStringList FastManuscriptClassifier::CUE_WORDS{
    QStringLiteral("獲得"), QStringLiteral("失去"), QStringLiteral("抵達"), QStringLiteral("離開"),
    QStringLiteral("加入"), QStringLiteral("死亡"), QStringLiteral("受傷"), QStringLiteral("發現"),
    QStringLiteral("決定"), QStringLiteral("施展"), QStringLiteral("擊敗"), QStringLiteral("位於"),
    QStringLiteral("隸屬"), QStringLiteral("裝備"), QStringLiteral("秘密"), QStringLiteral("約定")};

// Each rule holds a category, a confidence label, a pattern whose group 1 is the name, and a
// reason. The lazy capture takes the shortest name that reaches a stop mark or the end. For
// example, 施展了「烈焰斬」， fails at 烈焰 because 斬 is no stop, then matches 烈焰斬 before 」 and ，.
const QList<FastManuscriptClassifier::Rule>& FastManuscriptClassifier::RULES() {
    static const QList<Rule> rules{
        {SKILL, QStringLiteral("medium"),
         QStringLiteral(R"re((?:施展|發動|使出|啟動|釋放)(?:了)?(?:技能|能力|招式)?[「『【]?([\u4e00-\u9fffA-Za-z0-9·]{2,12}?)[」』】]?(?=，|,|。|；|;|！|!|？|\?|$))re"),
         QStringLiteral("明確的技能使用動作")},
        {SKILL, QStringLiteral("high"),
         QStringLiteral(R"re(【(?:獲得)?(?:能力|技能|招式)[：:]([\u4e00-\u9fffA-Za-z0-9·]{2,14}?)(?=。|；|;|】|$))re"),
         QStringLiteral("系統欄明確標示能力或技能名稱")},
        {SKILL, QStringLiteral("medium"),
         QStringLiteral(R"re(【([\u4e00-\u9fffA-Za-z0-9·]{2,14}?(?:權限|感知|強化|領域|之力))(?:已)?(?:啟動|發動)(?=。|；|;|】|$))re"),
         QStringLiteral("系統欄明確記錄能力啟動")},
        {MONSTER, QStringLiteral("medium"),
         QStringLiteral(R"re((?:遭遇|擊敗|討伐|殺死|斬殺)(?:了)?(?:一隻|一頭|那隻|那頭)?([\u4e00-\u9fffA-Za-z0-9·]{2,12}?)(?=，|,|。|；|;|！|!|？|\?|$))re"),
         QStringLiteral("明確的怪物遭遇或戰鬥動作")},
        {MONSTER, QStringLiteral("high"),
         QStringLiteral(R"re((?:怪物|魔物)[：:]([\u4e00-\u9fffA-Za-z0-9·]{2,16}?)(?=，|,|。|；|;|！|!|？|\?|】|$))re"),
         QStringLiteral("正文欄位明確標示怪物名稱")},
        {PET, QStringLiteral("high"),
         QStringLiteral(R"re((?:寵物|戰寵|靈寵|獸寵|契約獸|召喚獸|坐騎)[：:]([\u4e00-\u9fffA-Za-z0-9·]{2,16}?)(?=，|,|。|；|;|！|!|？|\?|】|$))re"),
         QStringLiteral("正文欄位明確標示寵物或戰寵名稱")},
        {PET, QStringLiteral("medium"),
         QStringLiteral(R"re((?:收養|領養|飼養|馴服|收服|契約了|契約)(?:一隻|一頭|那隻|那頭)?(?:名為)?[「『【]?([\u4e00-\u9fffA-Za-z0-9·]{2,16}?)[」』】]?(?=，|,|。|；|;|！|!|？|\?|$))re"),
         QStringLiteral("明確的飼養、馴服或契約動作")},
        {FACTION, QStringLiteral("medium"),
         QStringLiteral(R"re((?:加入|隸屬於|效忠於)(?:了)?([\u4e00-\u9fffA-Za-z0-9·]{2,14}?)(?=，|,|。|；|;|！|!|？|\?|$))re"),
         QStringLiteral("明確的加入或隸屬動作")},
        {FACTION, QStringLiteral("high"),
         QStringLiteral(R"re((?:組織|勢力|公會|宗門)[：:]([\u4e00-\u9fffA-Za-z0-9·]{2,14}?)(?=，|,|。|；|;|！|!|？|\?|】|$))re"),
         QStringLiteral("正文欄位明確標示勢力名稱")},
        {FACTION, QStringLiteral("medium"), QStringLiteral(R"re((守夜人|獵魔人)(?=成員|總部|第|，|。|！|？|$))re"),
         QStringLiteral("名稱反覆出現在組織成員、總部或分部語境")},
    };
    return rules;
}

namespace {

// Compiled once, in the order of RULES(); _scan_chapter takes pattern r for rule r, so both lists
// must stay aligned.
const std::vector<RulePattern>& compiled_rules() {
    static const std::vector<RulePattern> patterns = [] {
        std::vector<RulePattern> out;
        for (const FastManuscriptClassifier::Rule& rule : FastManuscriptClassifier::RULES())
            out.emplace_back(rule.pattern);
        return out;
    }();
    return patterns;
}

}  // namespace

// city, region and location become LOCATION, and item and equipment become EQUIPMENT, so an item
// mention and an equipment mention of one name end up in the same category.
QString FastManuscriptClassifier::_normalized_category(const QString& category) {
    if (category == QLatin1String("city") || category == QLatin1String("region") || category == LOCATION)
        return LOCATION;
    if (category == ITEM || category == EQUIPMENT) return EQUIPMENT;
    return category;
}

// Every category needs a trimmed length from 2 to MAX_CANDIDATE_CHARS and no blocked word; after
// that, each category has its own test. LINK needs nothing more, and a category not named here is
// rejected.
bool FastManuscriptClassifier::_valid_typed_candidate(const QString& category, const QString& name) {
    const QString value = text::trimmed(name);
    const qsizetype length = text::length(value);
    if (length < 2 || length > MAX_CANDIDATE_CHARS || BLOCKED_WORDS.contains(value)) return false;
    if (category == SKILL) return ends_with_any(value, SKILL_SUFFIXES);
    if (category == MONSTER) return ends_with_any(value, MONSTER_SUFFIXES);
    if (category == PET) {
        if (ends_with_any(value, PET_SUFFIXES)) return true;
        // toUcs4 counts code points, so the 12 limit counts characters, not UTF-16 units; for
        // example 小白 passes.
        const QList<uint> chars = value.toUcs4();
        return chars.size() <= 12 && std::all_of(chars.begin(), chars.end(), [](uint c) { return is_name_class_char(c); });
    }
    if (category == FACTION) return ends_with_any(value, FACTION_SUFFIXES);
    if (category == LOCATION) return ManuscriptEntityRecognizer::_location_like(value);
    if (category == EQUIPMENT) return ManuscriptEntityRecognizer::_item_like(value);
    if (category == CHARACTER) return ManuscriptEntityRecognizer::_valid_character(value);
    return category == LINK;
}

// True when the name passes any of the seven categories, tried in turn; LINK is not among them.
bool FastManuscriptClassifier::_valid_candidate(const QString& name) {
    for (const QString& category : {CHARACTER, EQUIPMENT, SKILL, MONSTER, PET, LOCATION, FACTION})
        if (_valid_typed_candidate(category, name)) return true;
    return false;
}

// Strips the punctuation first, so a trailing 了 left behind a stop mark can still be chopped.
QString FastManuscriptClassifier::_clean_candidate(const QString& value) {
    QString name = strip_chars(value, CAPTURE_STRIPPED);
    for (const QString& word : CAPTURE_LEADING) {
        if (!name.startsWith(word)) continue;
        // A particle may stand before the quantity (收服了一隻小白): the name is what it counts.
        name = word == CAPTURE_PARTICLES[0] ? entity_lexicon::without_leading_particle(name, CAPTURE_PARTICLES)
                                            : name.mid(word.size());
        break;
    }
    for (const QString& word : CAPTURE_TRAILING) {
        if (name.endsWith(word)) {
            name.chop(word.size());
            break;
        }
    }
    // The result is also cut to MAX_CANDIDATE_CHARS, which keeps a long capture within the limit
    // that _valid_typed_candidate checks.
    return text::left(name, MAX_CANDIDATE_CHARS);
}

QStringList FastManuscriptClassifier::_sentences(const QString& content) {
    // A sentence ends after 。！？!? and at every line feed; white space inside is dropped, so a
    // carriage return or the blanks after a full stop never count. The breaks and white space all
    // lie in the basic plane, so the text is walked unit by unit and a surrogate is always kept.
    QStringList sentences;
    QString current;
    // A sentence shorter than MIN_SENTENCE_CHARS or longer than MAX_SENTENCE_CHARS is dropped
    // whole, not split, so later lookups never see it.
    const auto flush = [&] {
        const qsizetype length = text::length(current);
        if (length >= MIN_SENTENCE_CHARS && length <= MAX_SENTENCE_CHARS) sentences.append(current);
        current.clear();
    };
    for (const QChar c : content) {
        if (c == u'\n') {
            flush();
        } else if (!text::is_space(c.unicode())) {
            current.append(c);
            if (c == u'。' || c == u'！' || c == u'？' || c == u'!' || c == u'?') flush();
        }
    }
    // Keeps a last sentence that ends with no mark and no line feed.
    flush();
    return sentences;
}

// The match is exact and case-sensitive. The result is empty when no kept sentence holds the name,
// for example when the name runs across a break or its sentence was dropped for length.
QString FastManuscriptClassifier::_evidence_sentence(const QStringList& sentences, const QString& name) {
    for (const QString& sentence : sentences)
        if (sentence.contains(name)) return text::left(sentence, MAX_EXCERPT_CHARS);
    return QString();
}

// Reads the spelling at the folded name's first offset in the original text, so a folded name such
// as alice found at offset 10 shows as text.mid(10, 5), for example Alice.
QString FastManuscriptClassifier::_display_name(const QString& folded_name, const QString& text,
                                                const QString& folded_text) {
    const qsizetype at = folded_text.indexOf(folded_name);
    // Folding keeps the length of every Chinese text; where it does not, the folded name stands.
    if (at < 0 || folded_text.size() != text.size()) return folded_name;
    return text.mid(at, folded_name.size());
}

namespace {

// What two scans find in a chapter's kept sentences, from one text of the sentences case-folded
// and joined by line feeds: how many distinct names and distinct cue words each sentence holds,
// and the first sentence in which each name occurs (-1: none; a name may still occur across a
// sentence break, which no sentence holds). The cue words are Chinese, which folding leaves as
// it is.
struct SentenceHits {
    std::vector<int> names_per_sentence;
    std::vector<int> cues_per_sentence;
    // Indexed by the scanner's token number, which is the name's place in catalog.names().
    std::vector<qsizetype> first_sentence_of_name;
};

// For each sentence, how many distinct words of the scanner it holds; `first_sentence`, when
// given, receives each word's first sentence.
std::vector<int> distinct_words_per_sentence(const TokenScanner& scanner, const QString& joined,
                                             const std::vector<qsizetype>& starts,
                                             std::vector<qsizetype>* first_sentence = nullptr) {
    // seen holds the tokens already counted in each sentence, so a word that repeats within one
    // sentence counts once.
    std::vector<int> counts(starts.size(), 0);
    std::vector<QSet<int>> seen(starts.size());
    for (const TokenScanner::Occurrence& found : scanner.occurrences(joined)) {
        // The sentence is the last one whose start is at or before the match: with starts {0, 6,
        // 15} and a match at 9, upper_bound points at 15 (index 2), so the match falls to sentence
        // 1. A match that runs over a line feed counts for the sentence it starts in.
        const auto index = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), found.start) - starts.begin() - 1);
        if (first_sentence) {
            qsizetype& first = (*first_sentence)[static_cast<size_t>(found.token)];
            // Keeps the smallest sentence index, whatever order the occurrences come in.
            if (first < 0 || first > qsizetype(index)) first = qsizetype(index);
        }
        if (!seen[index].contains(found.token)) {
            seen[index].insert(found.token);
            ++counts[index];
        }
    }
    return counts;
}

SentenceHits sentence_hits(const QStringList& sentences, const StageOneCatalog& catalog) {
    QString folded_joined;
    std::vector<qsizetype> starts;
    qsizetype at = 0;
    // Each start is the sentence's offset in the joined text; the +1 counts the line feed that
    // follows each sentence.
    for (const QString& sentence : sentences) {
        const QString folded = text::case_fold(sentence);
        starts.push_back(at);
        folded_joined += folded + u'\n';
        at += text::length(folded) + 1;
    }
    SentenceHits hits;
    // Starts at -1 for every catalog name, which is the "none" value that _scan_chapter tests.
    hits.first_sentence_of_name.assign(static_cast<size_t>(catalog.names().size()), -1);
    hits.names_per_sentence =
        distinct_words_per_sentence(catalog.scanner(), folded_joined, starts, &hits.first_sentence_of_name);
    hits.cues_per_sentence = distinct_words_per_sentence(cue_scanner(), folded_joined, starts);
    return hits;
}

QStringList best_sentences(const QStringList& sentences, const SentenceHits& hits) {
    if (sentences.isEmpty()) return {};
    const qsizetype count = sentences.size();
    std::vector<int> score(static_cast<size_t>(count));
    // The score is the capped cue count plus the capped name count, plus 1 for the first and the
    // last sentence.
    for (qsizetype i = 0; i < count; ++i) {
        const auto k = static_cast<size_t>(i);
        score[k] = std::min(3, hits.cues_per_sentence[k]) + std::min(3, hits.names_per_sentence[k]) +
                   (i == 0 || i == count - 1 ? 1 : 0);
    }
    std::vector<qsizetype> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps earlier sentences ahead on equal scores. The second sort puts the
    // chosen ones back in text order. For example, scores 2, 4, 0, 2 with a limit of two give the
    // order 1, 0, 3, 2; 1 and 0 are kept and returned as 0, 1.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return score[static_cast<size_t>(a)] > score[static_cast<size_t>(b)];
    });
    order.resize(std::min<size_t>(order.size(), ChapterScan::MAX_KEY_SENTENCES));
    std::sort(order.begin(), order.end());
    QStringList chosen;
    for (const qsizetype i : order) chosen.append(sentences.at(i));
    return chosen;
}

}  // namespace

// Gives the same result as the key sentences of _scan_chapter for the same sentences and catalog.
QStringList FastManuscriptClassifier::_key_sentences(const QStringList& sentences, const StageOneCatalog& catalog) {
    return best_sentences(sentences, sentence_hits(sentences, catalog));
}

QList<ClassificationCandidate> FastManuscriptClassifier::_entity_candidates(const QString& text,
                                                                            const QString& chapter_title,
                                                                            const EntityRecognitionResult* result) {
    // With no result given, runs the recognizer itself; a runtime_error or invalid_argument from
    // it yields no candidates rather than an error.
    EntityRecognitionResult own;
    if (result == nullptr) {
        try {
            own = pipeline().entity_recognizer().recognize(text);
        } catch (const std::runtime_error&) {
            return {};
        } catch (const std::invalid_argument&) {
            return {};
        }
        result = &own;
    }
    QList<ClassificationCandidate> candidates;
    for (const EntityMention& mention : result->mentions) {
        const QString category = _normalized_category(mention.category);
        // An unknown character is kept only when its name looks like a person name or its reason
        // marks an explicit person title.
        if (category == CHARACTER && !mention.known &&
            !ManuscriptEntityRecognizer::_probable_person_name(mention.name) &&
            !mention.reason.contains(EXPLICIT_PERSON_REASON))
            continue;
        // An unknown mention that is labelled LOW and found only once is dropped; a second finding
        // keeps it.
        if (!mention.known && mention.confidence == LOW && mention.occurrences < 2) continue;
        if (!is_stage_category(category) || !_valid_typed_candidate(category, mention.name)) continue;
        // Every unknown non-character mention is set to MEDIUM, whether it was labelled high or
        // low.
        const QString confidence = !mention.known && category != CHARACTER ? MEDIUM : mention.confidence;
        candidates.append(candidate_of(
            category, mention.name, confidence, std::max(1, mention.occurrences),
            ClassificationEvidence{chapter_title, text::left(without_white_space(mention.evidence), MAX_EXCERPT_CHARS),
                                   mention.reason}));
    }
    // A relation becomes one LINK candidate, named by link_name, only when both ends are named and
    // valid in their normalised categories; it keeps the rule's label and counts once.
    for (const EntityRelation& relation : result->relations) {
        if (relation.source_name.isEmpty() || relation.target_name.isEmpty()) continue;
        if (!_valid_typed_candidate(_normalized_category(relation.source_category), relation.source_name) ||
            !_valid_typed_candidate(_normalized_category(relation.target_category), relation.target_name))
            continue;
        const QString name =
            ClassificationCandidate::link_name(relation.source_name, relation.relation_type, relation.target_name);
        candidates.append(candidate_of(
            LINK, name, relation.confidence, 1,
            ClassificationEvidence{chapter_title, text::left(without_white_space(relation.evidence), MAX_EXCERPT_CHARS),
                                   relation.reason}));
    }
    return candidates;
}

QStringList FastManuscriptClassifier::_event_evidence(const QString& text, const NarrativeEventRecognitionResult* result) {
    NarrativeEventRecognitionResult own;
    if (result == nullptr) {
        try {
            own = pipeline().event_recognizer().recognize(text);
        } catch (const std::runtime_error&) {
            return {};
        } catch (const std::invalid_argument&) {
            return {};
        }
        result = &own;
    }
    // Only MEDIUM and HIGH events give lines. When the action is blank, the event type stands in
    // for it, and when the object is blank, the target does. A line reads like
    // 主詞=少女｜動作=抵達｜地點=王都｜信心=… .
    QStringList lines;
    QSet<QString> seen;
    for (const NarrativeEvent& event : result->events()) {
        if (event.confidence() != MEDIUM && event.confidence() != HIGH) continue;
        const std::pair<const char16_t*, QString> values[] = {
            {u"主詞", event.actor_name()},
            {u"動作", text::trimmed(event.action()).isEmpty() ? event.event_type() : event.action()},
            {u"物件", text::trimmed(event.object_name()).isEmpty() ? event.target_name() : event.object_name()},
            {u"接收者", event.recipient_name()},
            {u"地點", event.location_name()},
            {u"時間", event.time_text()},
        };
        QStringList parts;
        for (const auto& [label, value] : values) {
            const QString trimmed = text::trimmed(value);
            if (!trimmed.isEmpty()) parts.append(QString::fromUtf16(label) + u'=' + trimmed);
        }
        // An event with no filled field gives no line, even if it has evidence.
        if (parts.isEmpty()) continue;
        QString line = parts.join(u'｜') + QStringLiteral("｜信心=") + event.confidence();
        const QString evidence = text::left(without_white_space(event.evidence()), MAX_EVENT_EVIDENCE_CHARS);
        // The quote has its white space removed, so FastClassificationCache can store the part
        // after the last ｜原文= as a piece of the chapter's white-space-free text.
        if (!evidence.isEmpty()) line += QStringLiteral("｜原文=") + evidence;
        // Duplicates are judged on the case-folded whole line; the list stops at MAX_EVENT_LINES.
        const QString folded = text::case_fold(line);
        if (seen.contains(folded)) continue;
        seen.insert(folded);
        lines.append(line);
        if (lines.size() >= ChapterScan::MAX_EVENT_LINES) break;
    }
    return lines;
}

ChapterScan FastManuscriptClassifier::_scan_chapter(const QString& unit_id, const Chapter& chapter,
                                                    const QString& digest, const StageOneCatalog& catalog) {
    const QString& content = chapter.content;
    // Candidates are gathered in three passes: catalog names, then the semantic pipeline's
    // entities, then the rule captures. Repeats across the passes are not merged here.
    const QStringList sentences = _sentences(content);
    QList<ClassificationCandidate> candidates;

    // Known names: one pass of the catalog's scanner over the folded text, counting each name's
    // non-overlapping occurrences as a left-to-right search would.
    const QString folded = text::case_fold(content);
    const SentenceHits hits = sentence_hits(sentences, catalog);
    {
        const QStringList& names = catalog.names();
        std::vector<int> count(static_cast<size_t>(names.size()), 0);
        std::vector<qsizetype> last_end(static_cast<size_t>(names.size()), -1);
        // Counts only the occurrences that begin at or after the end of the same name's last
        // counted one: for aa in aaa, the matches at 0 and 1 give a count of 1, because 1 is
        // before the end at 2.
        for (const TokenScanner::Occurrence& found : catalog.scanner().occurrences(folded)) {
            const auto at = static_cast<size_t>(found.token);
            if (found.start < last_end[at]) continue;
            last_end[at] = found.end;
            ++count[at];
        }
        for (qsizetype i = 0; i < names.size(); ++i) {
            const int occurrences = count[static_cast<size_t>(i)];
            if (occurrences == 0) continue;
            const QString& name = names.at(i);
            const QString display = _display_name(name, content, folded);
            // Every sentence holding the name exactly holds it folded too: the search starts at the
            // first sentence the folded pass found it in.
            const qsizetype first = hits.first_sentence_of_name[static_cast<size_t>(i)];
            QString excerpt;
            // The loop runs only when the folded pass placed the name in a sentence; the excerpt
            // stays empty when no kept sentence holds the display spelling.
            for (qsizetype k = std::max<qsizetype>(first, 0); first >= 0 && k < sentences.size(); ++k) {
                if (sentences.at(k).contains(display)) {
                    excerpt = text::left(sentences.at(k), MAX_EXCERPT_CHARS);
                    break;
                }
            }
            // One HIGH candidate is made for each category the catalog gives the name, all sharing
            // the same excerpt and count.
            for (const QString& category : catalog.categories(name))
                candidates.append(candidate_of(_normalized_category(category), display, HIGH, occurrences,
                                               ClassificationEvidence{chapter.title, excerpt, KNOWN_NAME_REASON}));
        }
    }

    // The pipeline runs once for both the entities and the events. If it fails, each of the two
    // helpers gets a null result and tries its own recognizer.
    std::optional<SemanticAnalysisResult> pass;
    try {
        pass.emplace(pipeline().analyze(content));
    } catch (const std::runtime_error&) {
        pass.reset();
    } catch (const std::invalid_argument&) {
        pass.reset();
    }
    candidates += _entity_candidates(content, chapter.title, pass ? &pass->entities() : nullptr);

    // One subject is shared by all rules; each match is cleaned, then checked in the rule's
    // category.
    const RuleText subject(content);
    const QList<Rule>& rules = RULES();
    for (qsizetype r = 0; r < rules.size(); ++r) {
        const Rule& rule = rules.at(r);
        // Any label other than high reads as MEDIUM.
        const QString confidence = rule.confidence == QLatin1String("high") ? HIGH : MEDIUM;
        for (const RuleMatch& match : compiled_rules()[static_cast<size_t>(r)].every_match(subject)) {
            const QString name = _clean_candidate(match.captured(1));
            if (!_valid_typed_candidate(rule.category, name)) continue;
            candidates.append(candidate_of(rule.category, name, confidence, 1,
                                           ClassificationEvidence{chapter.title, _evidence_sentence(sentences, name),
                                                                  rule.reason}));
        }
    }

    ChapterScan scan;
    scan.unit_id = unit_id;
    scan.chapter_title = chapter.title;
    scan.digest = digest;
    scan.characters = static_cast<int>(text::solid_length(content));
    scan.summary = text::left(chapter.summary, ChapterScan::MAX_SUMMARY_CHARS);
    // Reuses the hits computed before the catalog pass instead of calling _key_sentences, which
    // would scan the sentences again.
    scan.key_sentences = best_sentences(sentences, hits);
    scan.event_evidence = _event_evidence(content, pass ? &pass->events() : nullptr);
    scan.candidates = std::move(candidates);
    return scan;
}
