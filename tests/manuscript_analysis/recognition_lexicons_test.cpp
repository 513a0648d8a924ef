/*
 * Checks the hand-kept word lists and regular expressions of entity_lexicon and event_lexicon.
 * Each list must hold its stated number of distinct, non-empty words, and some lists have their
 * first and last entries pinned. A pattern that repeats a list must contain it word for word, and
 * every pattern and every filled-in event template must compile. A last test pins what
 * TIME_PATTERN captures on sample sentences. Lists stored as spans go through words_of and those
 * stored as '|'-joined alternations through split_words, so both kinds are compared in one form;
 * the tests share no state.
 */
#include "app/manuscript_analysis/recognition_lexicons.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>

namespace {

namespace lex = entity_lexicon;

// Keeps the span's order, which the later joins with '|' and the first/last checks rely on.
QStringList words_of(std::span<const QStringView> words) {
    QStringList out;
    for (const QStringView w : words) out.append(w.toString());
    return out;
}

// The lists were transcribed by hand: each must hold the number of words its rule states, none
// empty and none twice.
TEST(RecognitionLexicons, ListsHoldTheStatedNumberOfDistinctWords) {
    // One row per list: a name streamed into failure messages, the words, and the count the list
    // must hold; SPEECH_VERBS is a single alternation string, so its row splits it on '|'.
    const struct {
        const char* name;
        QStringList words;
        qsizetype size;
    } cases[] = {
        {"CHARACTER_BLOCKLIST", words_of(lex::CHARACTER_BLOCKLIST), 62},
        {"ENTITY_BLOCKLIST", words_of(lex::ENTITY_BLOCKLIST), 32},
        {"LOCATION_SUFFIXES", words_of(lex::LOCATION_SUFFIXES), 39},
        {"ITEM_SUFFIXES", words_of(lex::ITEM_SUFFIXES), 39},
        {"SPEECH_MODIFIERS", words_of(lex::SPEECH_MODIFIERS), 50},
        {"SPEECH_VERBS", lex::SPEECH_VERBS.toString().split(QLatin1Char('|')), 14},
        {"ACQUISITION_VERBS", words_of(lex::ACQUISITION_VERBS), 18},
        {"CREATURE_LABELS", words_of(lex::CREATURE_LABELS), 9},
    };
    for (const auto& c : cases) {
        // Count first, then distinctness: a QSet collapses repeats, so 62 words with one written
        // twice pass the count but give a set of 61 and fail the next check.
        EXPECT_EQ(c.words.size(), c.size) << c.name;
        EXPECT_EQ(QSet<QString>(c.words.begin(), c.words.end()).size(), c.words.size()) << c.name;
        // Catches an empty member, such as splitting "a||b" would yield.
        EXPECT_FALSE(c.words.contains(QString())) << c.name;
    }
    // The surnames are one string of single characters; toUcs4 counts code points, so a character
    // outside the Basic Multilingual Plane counts once rather than as two UTF-16 units, and an
    // equal-sized set proves no character repeats.
    const QList<uint> surnames = lex::COMMON_SURNAMES.toUcs4();
    EXPECT_EQ(surnames.size(), 372);
    EXPECT_EQ(QSet<uint>(surnames.begin(), surnames.end()).size(), 372);
    // Only the row count is fixed here; each row's verbs pattern is compiled in
    // EveryPatternCompiles.
    EXPECT_EQ(lex::RELATION_PATTERNS.size(), 8u);
    // Order matters where one word begins another: the longer is tried first.
    EXPECT_LT(words_of(lex::LOCATION_SUFFIXES).indexOf(QString::fromUtf8("林")),
              words_of(lex::LOCATION_SUFFIXES).indexOf(QString::fromUtf8("森林")));
    // Pinning both ends of ITEM_SUFFIXES shows a reordering or a swapped word at either end that
    // the count alone would not.
    EXPECT_EQ(words_of(lex::ITEM_SUFFIXES).first(), QString::fromUtf8("刀"));
    EXPECT_EQ(words_of(lex::ITEM_SUFFIXES).last(), QString::fromUtf8("平板"));
}

// Words that appear both in a list and inside a pattern were written twice: the copies must agree.
TEST(RecognitionLexicons, PatternsAgreeWithTheListsTheyRepeat) {
    // The group text is rebuilt as "(?P<verb>" plus the list and ")"; a pattern holding an older
    // copy of the verbs, or the verbs in another order, no longer contains it and fails.
    const QString speech = QStringLiteral("(?P<verb>") + lex::SPEECH_VERBS.toString() + QLatin1Char(')');
    EXPECT_TRUE(lex::DIALOGUE_FORWARD_PATTERN.text().contains(speech));
    EXPECT_TRUE(lex::DIALOGUE_REVERSE_PATTERN.text().contains(speech));
    // Joined in list order, so the ownership pattern's copy must match ACQUISITION_VERBS word for
    // word and in the same order.
    const QString acquisition = words_of(lex::ACQUISITION_VERBS).join(QLatin1Char('|'));
    EXPECT_TRUE(lex::OWNERSHIP_PATTERN.text().contains(QStringLiteral("(?P<verb>") + acquisition + QLatin1Char(')')));
    const QString labels = words_of(lex::CREATURE_LABELS).join(QLatin1Char('|'));
    // Both creature patterns must hold the same label group built from CREATURE_LABELS.
    for (const RulePatternConstant* p : {&lex::CREATURE_LABEL_PATTERN, &lex::NAMED_CREATURE_PATTERN})
        EXPECT_TRUE(p->text().contains(QStringLiteral("(?P<label>") + labels + QLatin1Char(')')));
    // Only the opening of the target group is compared, so whatever follows NAME_CHARS inside the
    // group may differ between the two patterns.
    const QString name_run = QStringLiteral("(?P<target>") + lex::NAME_CHARS.toString();
    for (const RulePatternConstant* p : {&lex::OWNERSHIP_PATTERN, &lex::LOCATION_PATTERN}) {
        // The connector lookahead must close each pattern, not merely appear in it.
        EXPECT_TRUE(p->text().endsWith(lex::CONNECTOR_LOOKAHEAD));
        EXPECT_TRUE(p->text().contains(name_run));
    }
}

TEST(RecognitionLexicons, EveryPatternCompiles) {
    const RulePatternConstant* patterns[] = {
        &lex::SENTENCE_SPLIT_PATTERN, &lex::LEADING_NOISE, &lex::TRAILING_PARTICLES, &lex::QUANTITY_PREFIX,
        &lex::COUNTED_QUANTITY_PREFIX, &lex::DIALOGUE_FORWARD_PATTERN, &lex::DIALOGUE_REVERSE_PATTERN,
        &lex::CHARACTER_INTRODUCTION_PATTERN, &lex::CHARACTER_ACTION_PATTERN, &lex::CHARACTER_NARRATIVE_PATTERN,
        &lex::CHARACTER_VOCATIVE_PATTERN, &lex::OWNERSHIP_PATTERN, &lex::CREATURE_LABEL_PATTERN,
        &lex::NAMED_CREATURE_PATTERN, &lex::PET_ACTION_PATTERN, &lex::MONSTER_ACTION_PATTERN, &lex::LOCATION_PATTERN,
        &lex::RELATION_ADVERBS, &lex::NEGATION_PREFIX, &lex::HYPOTHETICAL_PREFIX,
    };
    // get() must not throw for any pattern; the streamed pattern text names the one that fails.
    for (const RulePatternConstant* p : patterns) EXPECT_NO_THROW(p->get()) << p->text().toString().toStdString();
    // Each relation row carries its own verbs pattern, checked the same way.
    for (const auto& row : lex::RELATION_PATTERNS) EXPECT_NO_THROW(row.verbs.get()) << row.verbs.text().toString().toStdString();
}

namespace ev = event_lexicon;

// QString::split keeps empty parts, so an empty alternation gives one empty word and a count of 1,
// not 0.
QStringList split_words(QStringView alternation) { return alternation.toString().split(QLatin1Char('|')); }

TEST(RecognitionLexicons, EventListsHoldTheirWordsInOrder) {
    QStringList life;
    // LIFE_STATES and HEALTH_STATES are rows; only their markers are gathered, in row order, so
    // they can be checked like word lists.
    for (const auto& row : ev::LIFE_STATES) life.append(row.marker.toString());
    QStringList health;
    for (const auto& row : ev::HEALTH_STATES) health.append(row.marker.toString());
    const struct {
        const char* name;
        QStringList words;
        qsizetype size;
        const char* first;
        const char* last;
    } cases[] = {
        {"SPEECH_VERBS", split_words(ev::SPEECH_VERBS), 13, "說道", "道"},
        {"LOCATION_VERBS", split_words(ev::LOCATION_VERBS), 10, "來到", "趕往"},
        {"GAIN_VERBS", split_words(ev::GAIN_VERBS), 12, "獲得", "穿上"},
        {"LOSS_VERBS", split_words(ev::LOSS_VERBS), 9, "失去", "卸下"},
        {"INFO_VERBS", split_words(ev::INFO_VERBS), 8, "得知", "了解到"},
        {"INFO_ACQUIRE_VERBS", split_words(ev::INFO_ACQUIRE_VERBS), 5, "收到", "得到"},
        {"SKILL_VERBS", split_words(ev::SKILL_VERBS), 6, "施展", "釋放"},
        {"REFERENCE_PATTERN", split_words(ev::REFERENCE_PATTERN), 8, "他", "那位女人"},
        {"ITEM_SUFFIXES", words_of(ev::ITEM_SUFFIXES), 28, "刀", "筆記"},
        {"LOCATION_ENDINGS", words_of(ev::LOCATION_ENDINGS), 30, "城", "域"},
        {"LIFE_STATES", life, 11, "死亡", "假死"},
        {"HEALTH_STATES", health, 14, "瀕死", "傷勢恢復"},
    };
    // value() returns an empty string for an index out of range, so an empty list fails the
    // first/last comparisons instead of reading past its end.
    for (const auto& c : cases) {
        EXPECT_EQ(c.words.size(), c.size) << c.name;
        EXPECT_EQ(QSet<QString>(c.words.begin(), c.words.end()).size(), c.words.size()) << c.name;
        EXPECT_EQ(c.words.value(0), QString::fromUtf8(c.first)) << c.name;
        EXPECT_EQ(c.words.value(c.words.size() - 1), QString::fromUtf8(c.last)) << c.name;
    }
    // The event recogniser's reference words are those the context resolver resolves.
    const QStringList references = split_words(ev::REFERENCE_PATTERN);
    const QStringList resolved = words_of(context_lexicon::REFERENCES);
    // Compared as sets: the two lists may order their words differently, but each reference word
    // must be in both.
    EXPECT_EQ(QSet<QString>(references.begin(), references.end()), QSet<QString>(resolved.begin(), resolved.end()));
}

// A sentence's pattern holds only the names next to a template's anchor words, so an anchor list
// that misses a word the template needs loses events: each list must cover its template.
TEST(RecognitionLexicons, NameAnchorsCoverTheirTemplates) {
    // ASSERT rather than EXPECT because the checks below index both arrays by the same rule
    // number; a length mismatch stops the test before an index runs past the shorter array.
    ASSERT_EQ(ev::TEMPLATE_NAME_ANCHORS.size(), ev::TEMPLATES.size());
    // Gives the words that must follow a name in the given rule.
    const auto anchors = [](std::size_t rule) { return words_of(ev::TEMPLATE_NAME_ANCHORS[rule].after); };
    // For rules 1, 8 and 10 the anchors are exactly one verb list in its order; rule 7 takes the
    // gain verbs followed by the loss verbs.
    EXPECT_EQ(anchors(1), split_words(ev::LOCATION_VERBS));
    EXPECT_EQ(anchors(7), split_words(ev::GAIN_VERBS) + split_words(ev::LOSS_VERBS));
    EXPECT_EQ(anchors(8), split_words(ev::INFO_VERBS));
    EXPECT_EQ(anchors(10), split_words(ev::INFO_ACQUIRE_VERBS));
    // Every speech verb begins with one of the speech anchors of both speech templates.
    for (const std::size_t rule : {3u, 4u}) {
        // A prefix is enough: a verb passes when any anchor of rule 3 or 4 begins it, so one short
        // anchor can cover several longer verbs.
        const QStringList speech = anchors(rule);
        for (const QString& verb : split_words(ev::SPEECH_VERBS))
            EXPECT_TRUE(std::any_of(speech.begin(), speech.end(), [&](const QString& a) { return verb.startsWith(a); }))
                << rule << " " << verb.toStdString();
    }
    // From rule 1 on, every anchor word, before or after, must appear somewhere in the expanded
    // template text.
    for (std::size_t rule = 1; rule < ev::TEMPLATES.size(); ++rule) {
        const QString pattern = ev::expand(ev::TEMPLATES[rule]);
        for (const QStringView word : ev::TEMPLATE_NAME_ANCHORS[rule].after)
            EXPECT_TRUE(pattern.contains(word)) << rule << " " << word.toString().toStdString();
        for (const QStringView word : ev::TEMPLATE_NAME_ANCHORS[rule].before)
            EXPECT_TRUE(pattern.contains(word)) << rule << " " << word.toString().toStdString();
    }
}

TEST(RecognitionLexicons, EventTemplatesCompileOnceFilledIn) {
    for (const QStringView pattern_template : ev::TEMPLATES) {
        // expand resolves the verb and reference placeholders; {characters} and {places} are left
        // for the caller and filled here with an alternation of two names and one of a single
        // place.
        QString pattern = ev::expand(pattern_template);
        pattern.replace(QStringLiteral("{characters}"), RulePattern::alternation({QStringLiteral("林月"), QStringLiteral("星辰")}));
        pattern.replace(QStringLiteral("{places}"), RulePattern::alternation({QStringLiteral("王城")}));
        // A placeholder still present after both replacements means expand left it unresolved.
        EXPECT_FALSE(pattern.contains(QStringLiteral("{characters}")) || pattern.contains(QStringLiteral("{places}")) ||
                     pattern.contains(QStringLiteral("_verbs}")) || pattern.contains(QStringLiteral("{references}")))
            << pattern.toStdString();
        // Building a RulePattern from the finished text must not throw.
        EXPECT_NO_THROW(RulePattern{pattern}) << pattern.toStdString();
    }
    const RulePatternConstant* patterns[] = {&ev::TARGET_QUANTITY, &ev::TARGET_PARTICLE, &ev::TIME_PATTERN,
                                             &ev::AGE_PATTERN, &ev::SKILL_VERB_PATTERN, &ev::QUOTED_TEXT};
    // Patterns that are not templates compile through get(), like the entity ones.
    for (const RulePatternConstant* p : patterns) EXPECT_NO_THROW(p->get()) << p->text().toString().toStdString();
}

TEST(RecognitionLexicons, StoryTimeWords) {
    // Each sentence with the time text the pattern should capture; an empty time means none is
    // expected.
    const struct {
        const char* sentence;
        const char* time;
    } cases[] = {
        {"清晨三點半，他醒了", "清晨三點半"}, {"下午3時15分開會", "下午3時15分"}, {"晚上十二點", "晚上十二點"},
        {"傍晚時分", "傍晚"},  // 時 needs numerals before it
        {"第二天，雨停了", "第二天"}, {"多年後", "多年後"}, {"第三年春季", "第三年"}, {"2024年", "2024年"},
        {"那年秋季", "秋季"},  // 那 is no numeral
        {"明天再說", ""},
    };
    for (const auto& c : cases) {
        // Worked cases: in 第三年春季 only 第三年 is expected and the season after it is left out, while
        // in 那年秋季 the capture is just 秋季 because 那 is no numeral.
        const RuleMatch match = ev::TIME_PATTERN->search(QString::fromUtf8(c.sentence));
        EXPECT_EQ(match.captured(), QString::fromUtf8(c.time)) << c.sentence;
    }
}

}  // namespace
