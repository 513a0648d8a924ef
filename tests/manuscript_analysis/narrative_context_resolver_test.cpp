/*
 * Checks NarrativeContextResolver against a small cast of Character records: how names and alias
 * pieces become tokens, which words count as references, how a gender is read from custom fields,
 * how the bounded actor history feeds recent_actors, and how resolve and resolve_near_marker pick
 * an actor with a confidence label, reason and candidate list. Each test builds its own resolver.
 * History comes only from remember calls made before resolving, and the sequences are sentence
 * numbers whose differences decide what is still recent. Expected resolutions are built with
 * answer and shown by PrintTo when a check fails.
 */
#include "app/manuscript_analysis/narrative_context_resolver.h"
#include "tests/support/utf8.h"
#include "app/manuscript_analysis/recognition_lexicons.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Builds a Character from an Init. A gender is stored only when one is given, as a single custom
// field under gender_label, so that tests can vary both the field's label and its value.
Character person(const char* name, const char* alias = "", const char* gender = nullptr,
                 const char* gender_label = "性別") {
    Character::Init init{.name = utf8(name), .alias = utf8(alias)};
    if (gender) init.custom_fields = {{utf8(gender_label), utf8(gender)}};
    return Character(init);
}

// 林凡 and 周青 are men, 蘇雪 a woman; 無名 has no gender field.
QList<Character> cast() {
    // 周青's gender is written in English and 無名's record has no custom field, so the cast covers
    // both kinds of value and a missing gender.
    return {person("林凡", "小凡、凡哥", "男"), person("蘇雪", "雪兒", "女"), person("周青", "", "male"),
            person("無名")};
}

}  // namespace

// Prints name, confidence label, reason and candidates, so a failed EXPECT_EQ on resolutions shows
// readable values.
void PrintTo(const ActorResolution& r, std::ostream* os) {
    *os << "{" << r.actor_name().toStdString() << ", " << r.confidence().toStdString() << ", "
        << r.reason().toStdString() << ", [" << r.candidates().join(utf8(",")).toStdString() << "]}";
}

namespace {

// Candidates default to empty, which is what the explicit-actor and unclear answers carry.
ActorResolution answer(const char* actor, const char* label, const QString& reason, QStringList candidates = {}) {
    return ActorResolution(
        {.actor_name = utf8(actor), .confidence = utf8(label), .reason = reason, .candidates = std::move(candidates)});
}

using Resolver = NarrativeContextResolver;

// Token order follows the characters and then each alias's pieces. A token claimed twice keeps its
// first place but maps to the later character. Names are trimmed, and a character whose trimmed
// name is empty contributes nothing.
TEST(NarrativeContextResolver, TokensFromNamesAndAliasPieces) {
    Character blank = person("路人", "幽靈");
    blank.name = utf8("  ");  // a name blanked after the record was made: left out, alias too
    const NarrativeContextResolver resolver({
        person("林凡", "小凡、凡哥 / 阿凡"),
        blank,
        person(" 蘇雪 ", "雪兒\u3000小雪\t阿雪；;,，雪"),  // ideographic space and tab separate too
        person("蘇雪姊", "小凡"),                         // takes over 小凡, which keeps its place
    });
    EXPECT_EQ(resolver.tokens(), utf8_list({"林凡", "小凡", "凡哥", "阿凡", "蘇雪", "雪兒", "小雪", "阿雪", "雪", "蘇雪姊"}));
    for (const char* token : {"林凡", "凡哥", "阿凡"}) EXPECT_EQ(resolver.name_of_token(utf8(token)), utf8("林凡")) << token;
    for (const char* token : {"蘇雪", "雪兒", "小雪", "阿雪", "雪"}) EXPECT_EQ(resolver.name_of_token(utf8(token)), utf8("蘇雪"));
    EXPECT_EQ(resolver.name_of_token(utf8("小凡")), utf8("蘇雪姊"));
    EXPECT_EQ(resolver.name_of_token(utf8("幽靈")), QString());
    EXPECT_EQ(Resolver::alias_tokens(utf8("，小凡、、凡哥 ")), utf8_list({"小凡", "凡哥"}));
    // A default-constructed resolver has no characters and therefore no tokens.
    EXPECT_TRUE(Resolver().tokens().isEmpty());
}

TEST(NarrativeContextResolver, ReferenceWords) {
    // The lexicon holds exactly the eight words accepted below.
    EXPECT_EQ(context_lexicon::REFERENCES.size(), 8u);
    // Words are trimmed before matching, as " 那名少年 " shows.
    for (const char* word : {"他", "其", "她", "對方", "那位女人", "那位男人", "那名少女", " 那名少年 "})
        EXPECT_TRUE(Resolver::is_reference(utf8(word))) << word;
    // Only whole reference words match: a plural, a prefix such as 那名, a bare noun or a name does
    // not.
    for (const char* word : {"", "他們", "那名", "少年", "林凡"}) EXPECT_FALSE(Resolver::is_reference(utf8(word))) << word;
}

// Labels are trimmed and matched without regard to case, and a label containing 性別 also counts.
// Values match without regard to case too. A value that names no gender, an empty value, or a
// field with another label such as 身份 gives an empty gender.
TEST(NarrativeContextResolver, GenderFromCustomFields) {
    struct Case {
        const char* label;
        const char* value;
        const char* gender;
    };
    const Case cases[] = {
        {"性別", "女", "female"},        {"性別", "Male", "male"},        {"gender", "female", "female"},
        {" Gender ", "WOMAN", "female"}, {"生理性別", "男性", "male"},    {"性別", "human", "male"},
        {"性別", "不明", ""},            {"身份", "女", ""},              {"性別", "", ""},
    };
    for (const auto& c : cases) {
        const NarrativeContextResolver resolver({person("某人", "", c.value, c.label)});
        EXPECT_EQ(resolver.gender_of(utf8("某人")), utf8(c.gender)) << c.label << "=" << c.value;
    }
    // Two gender fields are read together; the female words win wherever they stand.
    Character both(Character::Init{.name = utf8("某人"), .custom_fields = {{utf8("gender"), utf8("male")}, {utf8("性別"), utf8("女")}}});
    EXPECT_EQ(NarrativeContextResolver({both}).gender_of(utf8("某人")), utf8("female"));
    // A character with no gender field gives an empty string.
    EXPECT_EQ(NarrativeContextResolver(cast()).gender_of(utf8("無名")), QString());
}

// remember trims the name and ignores a blank one. Remembering 林凡 again at 6 replaces its pair at
// 3, so history holds each actor once, oldest first.
TEST(NarrativeContextResolver, HistoryKeepsEachActorOnceNewestLast) {
    NarrativeContextResolver resolver(cast());
    resolver.remember(3, utf8("林凡"));
    resolver.remember(4, utf8(" 蘇雪 "));
    resolver.remember(5, utf8("  "));  // nothing to remember
    resolver.remember(6, utf8("林凡"));
    const std::vector<std::pair<int, QString>> expected = {{4, utf8("蘇雪")}, {6, utf8("林凡")}};
    EXPECT_EQ(resolver.history(), expected);

    // recent_actors lists actors newest first and keeps those whose remembered sequence is at most
    // distance before the queried one. At 10, 蘇雪 (4) is 6 back and drops, while 林凡 (6) is 4 back
    // and stays. At 7 with distance 1, only 林凡 is 1 back.
    const struct {
        int sequence;
        int distance;
        QStringList actors;
    } cases[] = {
        {9, Resolver::RECENT_DISTANCE, utf8_list({"林凡", "蘇雪"})},  // 9 - 4 = 5 is still within reach
        {10, Resolver::RECENT_DISTANCE, utf8_list({"林凡"})},
        {12, Resolver::RECENT_DISTANCE, {}},
        {2, Resolver::RECENT_DISTANCE, utf8_list({"林凡", "蘇雪"})},  // remembered later: always within reach
        {0, Resolver::RECENT_DISTANCE, utf8_list({"林凡", "蘇雪"})},
        {7, 1, utf8_list({"林凡"})},
    };
    for (const auto& c : cases) EXPECT_EQ(resolver.recent_actors(c.sequence, c.distance), c.actors) << c.sequence;

    // reset empties the history, so no actor is recent afterwards.
    resolver.reset();
    EXPECT_TRUE(resolver.history().empty());
    EXPECT_TRUE(resolver.recent_actors(0).isEmpty());
}

TEST(NarrativeContextResolver, ThirteenthActorPushesTheOldestOut) {
    NarrativeContextResolver resolver;
    // All thirteen actors share sequence 1, so only the cap of twelve, not distance, decides what
    // is dropped.
    for (int i = 1; i <= 13; ++i) resolver.remember(1, QStringLiteral("人物%1").arg(i));
    ASSERT_EQ(resolver.history().size(), 12u);
    EXPECT_EQ(resolver.history().front().second, QStringLiteral("人物2"));
    EXPECT_EQ(resolver.history().back().second, QStringLiteral("人物13"));
    // The dropped oldest actor is no longer recalled at all.
    EXPECT_FALSE(resolver.recent_actors(1).contains(QStringLiteral("人物1")));
    // Remembering an actor again moves it to the newest place instead of adding a second pair.
    resolver.remember(2, QStringLiteral("人物2"));
    EXPECT_EQ(resolver.history().size(), 12u);
    // Newest first: the re-remembered 人物2 leads and 人物3, now the oldest, comes last.
    EXPECT_EQ(resolver.recent_actors(2).first(), QStringLiteral("人物2"));
    EXPECT_EQ(resolver.recent_actors(2).last(), QStringLiteral("人物3"));
}

// With recent actors, a gendered reference keeps the matching ones. If none match it falls back to
// all of them. One candidate gives 中, several give 低 and ambiguous, and stated names are then
// ignored. Without recent actors only a single stated name answers, at 高. A non-reference word is
// an alias, a name, or itself trimmed, at 高.
TEST(NarrativeContextResolver, ResolvesActorWords) {
    struct Case {
        const char* name;
        QStringList recent;  // remembered oldest first, one sentence apart, ending at sentence 10
        const char* raw;
        QStringList stated;
        ActorResolution expected;
    };
    const Case cases[] = {
        {"她 picks the only woman", utf8_list({"林凡", "蘇雪"}), "她", {},
         answer("蘇雪", "中", Resolver::REASON_REFERENCE_RESOLVED, utf8_list({"蘇雪"}))},
        {"他 with two men settles nothing", utf8_list({"周青", "林凡"}), "他", utf8_list({"蘇雪"}),
         answer("", "低", Resolver::REASON_REFERENCE_AMBIGUOUS, utf8_list({"林凡", "周青"}))},
        {"他 falls back to the only woman when no man is recent", utf8_list({"蘇雪"}), "他", {},
         answer("蘇雪", "中", Resolver::REASON_REFERENCE_RESOLVED, utf8_list({"蘇雪"}))},
        {"那名少年 is male", utf8_list({"林凡", "蘇雪"}), " 那名少年 ", {},
         answer("林凡", "中", Resolver::REASON_REFERENCE_RESOLVED, utf8_list({"林凡"}))},
        {"neutral 對方 takes every recent actor", utf8_list({"林凡", "蘇雪"}), "對方", {},
         answer("", "低", Resolver::REASON_REFERENCE_AMBIGUOUS, utf8_list({"蘇雪", "林凡"}))},
        {"reference without recent actors: the only stated one", {}, "她", utf8_list({"林凡"}),
         answer("林凡", "高", Resolver::REASON_SINGLE_EXPLICIT, utf8_list({"林凡"}))},
        {"reference without recent actors nor a single stated one", {}, "其", utf8_list({"林凡", "蘇雪"}),
         answer("", "低", Resolver::REASON_UNCLEAR, utf8_list({"林凡", "蘇雪"}))},
        {"empty word, one stated name given twice", utf8_list({"蘇雪"}), "", utf8_list({"林凡", "林凡"}),
         answer("林凡", "高", Resolver::REASON_SINGLE_EXPLICIT, utf8_list({"林凡"}))},
        {"empty word, nothing stated", utf8_list({"蘇雪"}), "  ", {}, answer("", "低", Resolver::REASON_UNCLEAR)},
        {"an alias names its character", utf8_list({"蘇雪"}), "凡哥", utf8_list({"蘇雪"}),
         answer("林凡", "高", Resolver::REASON_EXPLICIT_ACTOR)},
        {"a word that is no token is taken as it is", {}, " 路人甲 ", {}, answer("路人甲", "高", Resolver::REASON_EXPLICIT_ACTOR)},
    };
    for (const auto& c : cases) {
        NarrativeContextResolver resolver(cast());
        // Starts at 10 minus the count so that the pre-increment gives the last actor sequence 10.
        // For two actors the sequences are 9 and 10.
        int sequence = 10 - int(c.recent.size());
        for (const QString& actor : c.recent) resolver.remember(++sequence, actor);
        EXPECT_EQ(resolver.resolve(utf8(c.raw), c.stated, 10), c.expected) << c.name;
    }
}

// RECENT_DISTANCE reaches back five sentences: 蘇雪 remembered at 1 is reached from 6 (5 back) but
// not from 7 (6 back). With nothing stated, the answer is then unclear.
TEST(NarrativeContextResolver, ReferenceOnlyReachesFiveSentencesBack) {
    NarrativeContextResolver resolver(cast());
    resolver.remember(1, utf8("蘇雪"));
    EXPECT_EQ(resolver.resolve(utf8("她"), {}, 6).actor_name(), utf8("蘇雪"));
    EXPECT_EQ(resolver.resolve(utf8("她"), {}, 7), answer("", "低", Resolver::REASON_UNCLEAR));
}

// Longer tokens claim their spans first, and a shorter token counts only at an occurrence outside
// any claimed span. Results follow token length, then token order, not text order, with each
// character listed once. For example, 李王 at 0 overlaps 王小明 at 1 to 3, so only the second 李王
// counts.
TEST(NarrativeContextResolver, CharactersInText) {
    const NarrativeContextResolver resolver({
        person("王小明"), person("小明"), person("林月華", "月華"), person("蘇雪", "雪兒、阿雪"), person("李王"),
    });
    const struct {
        const char* name;
        QString text;
        QStringList expected;
    } cases[] = {
        {"two people, one name inside the other", utf8("王小明對小明說"), utf8_list({"王小明", "小明"})},
        {"only inside the longer name", utf8("王小明說"), utf8_list({"王小明"})},
        {"longest token first, not text order", utf8("蘇雪看著林月華"), utf8_list({"林月華", "蘇雪"})},
        {"two tokens of one character listed once", utf8("阿雪，也就是雪兒"), utf8_list({"蘇雪"})},
        {"a token overlapping a taken span waits for a free occurrence", utf8("李王小明見了李王"),
         utf8_list({"王小明", "李王"})},
        {"overlapping only", utf8("李王小明"), utf8_list({"王小明"})},
        {"nothing", utf8("無人之地"), {}},
        {"empty text", QString(), {}},
        {"CRLF between names", utf8("林月華\r\n蘇雪"), utf8_list({"林月華", "蘇雪"})},
        {"lone CR between names", utf8("小明\r王小明"), utf8_list({"王小明", "小明"})},
        {"supplementary-plane characters before names", utf8("𠀋😀王小明對小明說"), utf8_list({"王小明", "小明"})},
        {"ideographic space and tab", utf8("\u3000蘇雪\t小明"), utf8_list({"小明", "蘇雪"})},
        {"lone surrogate before names", QString(QChar(0xDC00)) + utf8("王小明對小明說"), utf8_list({"王小明", "小明"})},
    };
    for (const auto& c : cases) EXPECT_EQ(resolver.characters_in_text(c.text), c.expected) << c.name;
}

// The marker is a code-point index of the state word. The nearest name before or after it wins at
// 高. When names are tied, a reference word near the marker decides, with a longer word preferred
// over a nearer one, and then stated names. In the tie cases, 林凡 ends two code points before the
// marker and 蘇雪 starts two after it.
TEST(NarrativeContextResolver, StateWordGoesToTheNearestName) {
    const QString emoji = utf8("😀");
    const struct {
        const char* name;
        QString sentence;
        qsizetype marker;
        QStringList recent;
        QStringList stated;
        ActorResolution expected;
    } cases[] = {
        {"name ending at the marker wins", utf8("林凡看著蘇雪倒下"), 6, {}, utf8_list({"林凡", "蘇雪"}),
         answer("蘇雪", "高", Resolver::REASON_NEAREST_NAME, utf8_list({"蘇雪"}))},
        {"alias found, answered by name", utf8("凡哥倒下"), 2, {}, {}, answer("林凡", "高", Resolver::REASON_NEAREST_NAME, utf8_list({"林凡"}))},
        {"nearest of several occurrences", utf8("蘇雪說林凡看著林凡倒下的蘇雪"), 9, {}, {},
         answer("林凡", "高", Resolver::REASON_NEAREST_NAME, utf8_list({"林凡"}))},
        {"names tied: the reference before the marker", utf8("林凡看她倒下蘇雪"), 4, utf8_list({"林凡", "蘇雪"}),
         utf8_list({"林凡", "蘇雪"}), answer("蘇雪", "中", Resolver::REASON_REFERENCE_RESOLVED, utf8_list({"蘇雪"}))},
        {"names tied, reference without recent actors: the stated name", utf8("林凡看她倒下蘇雪"), 4, {}, utf8_list({"林凡"}),
         answer("林凡", "高", Resolver::REASON_SINGLE_EXPLICIT, utf8_list({"林凡"}))},
        {"names tied, nothing else", utf8("林凡看著倒下蘇雪"), 4, {}, utf8_list({"林凡", "蘇雪"}),
         answer("", "低", Resolver::REASON_UNCLEAR, utf8_list({"林凡", "蘇雪"}))},
        {"longer reference first", utf8("那名少年與她一同倒下"), 8, utf8_list({"林凡", "蘇雪"}), {},
         answer("林凡", "中", Resolver::REASON_REFERENCE_RESOLVED, utf8_list({"林凡"}))},
        {"equal lengths: the nearest reference", utf8("她看著他倒下"), 4, utf8_list({"林凡", "蘇雪"}), {},
         answer("林凡", "中", Resolver::REASON_REFERENCE_RESOLVED, utf8_list({"林凡"}))},
        {"name at the window's edge, counted in code points", utf8("林凡") + emoji.repeated(24) + utf8("倒下"), 26, {}, {},
         answer("林凡", "高", Resolver::REASON_NEAREST_NAME, utf8_list({"林凡"}))},
        {"name one past the window", utf8("林凡") + emoji.repeated(25) + utf8("倒下"), 27, {}, {},
         answer("", "低", Resolver::REASON_UNCLEAR)},
        {"reference twelve code points back", utf8("他") + emoji.repeated(11) + utf8("倒下"), 12, utf8_list({"林凡"}), {},
         answer("林凡", "中", Resolver::REASON_REFERENCE_RESOLVED, utf8_list({"林凡"}))},
        {"reference thirteen code points back", utf8("他") + emoji.repeated(12) + utf8("倒下"), 13, utf8_list({"林凡"}), {},
         answer("", "低", Resolver::REASON_UNCLEAR)},
        {"negative marker counts as 0", utf8("蘇雪倒下"), -5, {}, {}, answer("蘇雪", "高", Resolver::REASON_NEAREST_NAME, utf8_list({"蘇雪"}))},
        {"marker past the end", utf8("她倒下"), 40, utf8_list({"蘇雪"}), utf8_list({"林凡"}),
         answer("林凡", "高", Resolver::REASON_SINGLE_EXPLICIT, utf8_list({"林凡"}))},
        {"CRLF before the marker", utf8("林凡\r\n倒下"), 4, {}, {}, answer("林凡", "高", Resolver::REASON_NEAREST_NAME, utf8_list({"林凡"}))},
        {"lone surrogate before the name", QString(QChar(0xD800)) + utf8("蘇雪倒下"), 3, {}, {},
         answer("蘇雪", "高", Resolver::REASON_NEAREST_NAME, utf8_list({"蘇雪"}))},
    };
    // Recent actors are remembered at 1, 2, … and resolution happens at sequence 3, so all of them
    // are within reach.
    for (const auto& c : cases) {
        NarrativeContextResolver resolver(cast());
        int sequence = 0;
        for (const QString& actor : c.recent) resolver.remember(++sequence, actor);
        EXPECT_EQ(resolver.resolve_near_marker(c.sentence, c.marker, c.stated, 3), c.expected) << c.name;
    }
    // The window can be narrowed.
    const NarrativeContextResolver resolver(cast());
    // The last argument narrows the name window. 林凡 ends two code points before the marker, so a
    // window of 1 misses it and 2 reaches it.
    EXPECT_EQ(resolver.resolve_near_marker(utf8("林凡看著倒下"), 4, {}, 1, 1).actor_name(), QString());
    EXPECT_EQ(resolver.resolve_near_marker(utf8("林凡看著倒下"), 4, {}, 1, 2).actor_name(), utf8("林凡"));
}

// With no cast, no name is found and no gender is known. Yet once 林凡 is remembered at 1, the
// reference 他 at sequence 2 resolves to that one recent actor.
TEST(NarrativeContextResolver, ResolvesWithoutAnyCharacter) {
    NarrativeContextResolver resolver;
    EXPECT_TRUE(resolver.characters_in_text(utf8("林凡看著蘇雪")).isEmpty());
    EXPECT_EQ(resolver.resolve_near_marker(utf8("他倒下"), 1, {}, 1), answer("", "低", Resolver::REASON_UNCLEAR));
    resolver.remember(1, utf8("林凡"));
    EXPECT_EQ(resolver.resolve_near_marker(utf8("他倒下"), 1, {}, 2),
              answer("林凡", "中", Resolver::REASON_REFERENCE_RESOLVED, utf8_list({"林凡"})));
}

}  // namespace
