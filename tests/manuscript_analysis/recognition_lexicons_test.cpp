#include "app/manuscript_analysis/recognition_lexicons.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

namespace lex = entity_lexicon;

QStringList words_of(std::span<const QStringView> words) {
    QStringList out;
    for (const QStringView w : words) out.append(w.toString());
    return out;
}

// The lists were transcribed by hand: each must hold the number of words its rule states, none
// empty and none twice.
TEST(RecognitionLexicons, ListsHoldTheStatedNumberOfDistinctWords) {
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
        EXPECT_EQ(c.words.size(), c.size) << c.name;
        EXPECT_EQ(QSet<QString>(c.words.begin(), c.words.end()).size(), c.words.size()) << c.name;
        EXPECT_FALSE(c.words.contains(QString())) << c.name;
    }
    const QList<uint> surnames = lex::COMMON_SURNAMES.toUcs4();
    EXPECT_EQ(surnames.size(), 372);
    EXPECT_EQ(QSet<uint>(surnames.begin(), surnames.end()).size(), 372);
    EXPECT_EQ(lex::RELATION_PATTERNS.size(), 8u);
    // Order matters where one word begins another: the longer is tried first.
    EXPECT_LT(words_of(lex::LOCATION_SUFFIXES).indexOf(QString::fromUtf8("林")),
              words_of(lex::LOCATION_SUFFIXES).indexOf(QString::fromUtf8("森林")));
    EXPECT_EQ(words_of(lex::ITEM_SUFFIXES).first(), QString::fromUtf8("刀"));
    EXPECT_EQ(words_of(lex::ITEM_SUFFIXES).last(), QString::fromUtf8("平板"));
}

// Words that appear both in a list and inside a pattern were written twice: the copies must agree.
TEST(RecognitionLexicons, PatternsAgreeWithTheListsTheyRepeat) {
    const QString speech = QStringLiteral("(?P<verb>") + lex::SPEECH_VERBS.toString() + QLatin1Char(')');
    EXPECT_TRUE(lex::DIALOGUE_FORWARD_PATTERN.text().contains(speech));
    EXPECT_TRUE(lex::DIALOGUE_REVERSE_PATTERN.text().contains(speech));
    const QString acquisition = words_of(lex::ACQUISITION_VERBS).join(QLatin1Char('|'));
    EXPECT_TRUE(lex::OWNERSHIP_PATTERN.text().contains(QStringLiteral("(?P<verb>") + acquisition + QLatin1Char(')')));
    const QString labels = words_of(lex::CREATURE_LABELS).join(QLatin1Char('|'));
    for (const RulePatternConstant* p : {&lex::CREATURE_LABEL_PATTERN, &lex::NAMED_CREATURE_PATTERN})
        EXPECT_TRUE(p->text().contains(QStringLiteral("(?P<label>") + labels + QLatin1Char(')')));
    const QString name_run = QStringLiteral("(?P<target>") + lex::NAME_CHARS.toString();
    for (const RulePatternConstant* p : {&lex::OWNERSHIP_PATTERN, &lex::LOCATION_PATTERN}) {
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
    for (const RulePatternConstant* p : patterns) EXPECT_NO_THROW(p->get()) << p->text().toString().toStdString();
    for (const auto& row : lex::RELATION_PATTERNS) EXPECT_NO_THROW(row.verbs.get()) << row.verbs.text().toString().toStdString();
}

}  // namespace
