/*
 * Checks the recognizer's static text helpers one table at a time. They split prose into sentences
 * and clean candidate names. They judge whether a string is a plausible person, entity, place or
 * item, and spot negation or condition before a verb. They find known names around a position, and
 * the tests also cover the named groups the recognition patterns capture. Positions and lengths
 * are counted in code points through text::length, so the emoji cases check that a surrogate pair
 * counts as one character and is never split. Each row carries a label or its input so a failing
 * row is named in the message.
 */
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"
#include "tests/support/utf8.h"
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace {

using R = ManuscriptEntityRecognizer;

// n copies of the UTF-8 text, used to build inputs right at a length limit.
QString repeated(const char* s, int n) { return utf8(s).repeated(n); }

TEST(EntityRecognizerText, Sentences) {
    const struct {
        const char* name;
        QString content;
        QStringList sentences;
    } cases[] = {
        {"marks and line feeds", utf8("林凡笑了。\n\n蘇雪走來！她看向他？"), {utf8("林凡笑了。"), utf8("蘇雪走來！"), utf8("她看向他？")}},
        {"closing quote starts the next", utf8("「走吧。」林凡說。"), {utf8("「走吧。"), utf8("」林凡說。")}},
        {"white space only", utf8(" \u3000\n\n\t"), {}},
        {"empty", QString(), {}},
        {"carriage return inside", utf8("他說\r好。\r\n她點頭"), {utf8("他說\r好。"), utf8("她點頭")}},
        {"ASCII marks, trimmed", utf8("Go! 林凡?  好 "), {utf8("Go!"), utf8("林凡?"), utf8("好")}},
        {"cut to 1000", repeated("林", 1500), {repeated("林", 1000)}},
        {"cut by code points", repeated("😀", 1001) + utf8("。"), {repeated("😀", 1000)}},
    };
    // Sentences end after 。！？ or ASCII ! and ?, and at line feeds, but not at a lone carriage
    // return. A closing 」 after the mark opens the next sentence. Each piece is trimmed, blank
    // pieces are dropped, and each is cut to 1000 code points, so 1001 emoji become 1000 whole
    // ones.
    for (const auto& c : cases) EXPECT_EQ(R::_sentences(c.content), c.sentences) << c.name;
}

TEST(EntityRecognizerText, Cleaners) {
    const struct {
        QString (*clean)(const QString&);
        const char* value;
        const char* expected;
    } cases[] = {
        {R::_clean_character, "「隨後林凡", "林凡"},
        {R::_clean_character, "那名少年", "少年"},
        {R::_clean_character, "林凡看了一眼", "林凡看了"},
        {R::_clean_character, "「接著然後這位林凡著」", "林凡"},
        {R::_clean_character, " (林凡) ", "林凡"},
        {R::_clean_character, "這時", ""},
        {R::_clean_character, "林凡的師父是個非常厲害的劍客叫做蘇雪兒", "林凡的師父是個非常厲害的劍客叫做蘇雪"},
        {R::_clean_entity, "一把青雲劍", "青雲劍"},
        {R::_clean_entity, "到青石鎮之後", "青石鎮"},
        {R::_clean_entity, "那座古塔附近", "古塔"},
        {R::_clean_entity, "了一隻雷鷹", "雷鷹"},
        {R::_clean_entity, "了一頭赤焰狼", "赤焰狼"},
        {R::_clean_entity, "一頭赤焰狼", "赤焰狼"},
        {R::_clean_entity, "了張三", "張三"},  // a classifier without a numeral is part of the name
        {R::_clean_entity, "「三枚靈石」", "靈石"},
        {R::_clean_entity, "進入森林裡面", "進入森林"},
        {R::_clean_entity, "往青石鎮的時候", "青石鎮"},
        {R::_clean_entity, "這個地方以前", "地方"},
        {R::_clean_entity, "那個後", ""},
    };
    // _clean_character strips leading quotes, brackets, connectives and demonstrative-classifier
    // pairs, and trailing 一眼 or 著. _clean_entity drops demonstratives, a numeral with its
    // classifier, a leading 了, 到 or 往, and trailing place or time words such as 之後 or 裡面. Input
    // made only of such words cleans to empty.
    for (const auto& c : cases) EXPECT_EQ(c.clean(utf8(c.value)), utf8(c.expected)) << c.value;
    // _clean_entity keeps at most 40 code points, so 45 emoji become 40 whole emoji.
    EXPECT_EQ(R::_clean_entity(repeated("石", 45)), repeated("石", 40));
    EXPECT_EQ(R::_clean_entity(repeated("😀", 45)), repeated("😀", 40));
}

TEST(EntityRecognizerText, NameTests) {
    const struct {
        bool (*test)(const QString&);
        const char* name;
        QString value;
        bool expected;
    } cases[] = {
        {R::_valid_character, "valid_character", utf8("少年"), false},
        {R::_valid_character, "valid_character", utf8("東西"), false},
        {R::_valid_character, "valid_character", utf8("林"), false},
        {R::_valid_character, "valid_character", utf8("林凡A"), false},
        {R::_valid_character, "valid_character", utf8("艾琳·星"), true},
        {R::_valid_character, "valid_character", utf8(" 林凡\u3000"), true},
        {R::_valid_character, "valid_character", utf8("歐陽明月清風"), true},
        {R::_valid_character, "valid_character", utf8("歐陽明月清風起"), false},
        {R::_valid_character, "valid_character", utf8("林😀"), false},
        {R::_valid_entity, "valid_entity", utf8("青雲劍"), true},
        {R::_valid_entity, "valid_entity", utf8("物品"), false},
        {R::_valid_entity, "valid_entity", utf8("這那"), false},
        {R::_valid_entity, "valid_entity", utf8("他們"), true},
        {R::_valid_entity, "valid_entity", utf8("劍"), false},
        {R::_valid_entity, "valid_entity", repeated("石", 40), true},
        {R::_valid_entity, "valid_entity", repeated("石", 41), false},
        {R::_probable_person_name, "probable_person_name", utf8("林凡"), true},
        {R::_probable_person_name, "probable_person_name", utf8("歐陽明"), true},
        {R::_probable_person_name, "probable_person_name", utf8(" 蘇雪 "), true},
        {R::_probable_person_name, "probable_person_name", utf8("凡林"), false},
        {R::_probable_person_name, "probable_person_name", utf8("林中"), false},
        {R::_probable_person_name, "probable_person_name", utf8("王者"), false},
        {R::_probable_person_name, "probable_person_name", utf8("林凡大哥哥"), false},
        {R::_probable_person_name, "probable_person_name", utf8("林有人"), false},
        {R::_probable_person_name, "probable_person_name", utf8("林凡看了"), false},
        {R::_probable_person_name, "probable_person_name", utf8("林凡走著"), false},
        {R::_probable_person_name, "probable_person_name", utf8("林凡來過"), false},
        {R::_location_like, "location_like", utf8("青石鎮"), true},
        {R::_location_like, "location_like", utf8("黑暗森林"), true},
        {R::_location_like, "location_like", utf8("青石鎮 "), false},
        {R::_location_like, "location_like", utf8("青雲劍"), false},
        {R::_item_like, "item_like", utf8("青雲劍"), true},
        {R::_item_like, "item_like", utf8("黑色手機"), true},
        {R::_item_like, "item_like", utf8("青石鎮"), false},
    };
    // _valid_character takes two to six characters after trimming; it allows a middle dot but not
    // Latin letters or emoji, and rejects generic words. _valid_entity takes two to 40.
    // _probable_person_name depends on character order (林凡 passes, 凡林 does not) and rejects
    // endings such as 了, 著, 過 or a title like 大哥哥. _location_like does not trim, so a trailing
    // space fails.
    for (const auto& c : cases) EXPECT_EQ(c.test(c.value), c.expected) << c.name << " " << c.value.toStdString();
}

TEST(EntityRecognizerText, AssertedAt) {
    const struct {
        QString sentence;
        const char* verb;
        bool asserted;
    } cases[] = {
        {utf8("林凡沒有獲得青雲劍"), "獲得", false},
        {utf8("林凡想要獲得青雲劍"), "獲得", false},
        {utf8("如果林凡獲得青雲劍"), "獲得", false},
        {utf8("林凡獲得青雲劍"), "獲得", true},
        {utf8("林凡沒有\u3000獲得青雲劍"), "獲得", false},
        {utf8("林凡沒有說話，") + repeated("走", 20) + utf8("獲得青雲劍"), "獲得", true},  // 25 characters back
        {utf8("如果下雨。林凡獲得青雲劍"), "獲得", true},
        {utf8("如果") + repeated("走", 18) + utf8("獲得"), "獲得", false},
        {utf8("如果") + repeated("走", 19) + utf8("獲得"), "獲得", true},
        {utf8("😀😀😀沒有獲得"), "獲得", false},
    };
    for (const auto& c : cases) {
        // at is the code-point offset of the verb's last occurrence, which is the kind of position
        // _asserted_at expects.
        const qsizetype at = text::length(c.sentence.left(c.sentence.lastIndexOf(utf8(c.verb))));
        // Negation, wish or condition words block the claim only within the 20 code points before
        // the position, and not across a 。. With 如果 and 18 fillers the verb sits at 20 and is
        // blocked; with 19 fillers it sits at 21 and 如果 has fallen out of the window.
        EXPECT_EQ(R::_asserted_at(c.sentence, at), c.asserted) << c.sentence.toStdString();
    }
    // At position 0 nothing precedes, so even a negation word counts as asserted.
    EXPECT_TRUE(R::_asserted_at(utf8("沒有"), 0));
    EXPECT_FALSE(R::_asserted_at(utf8("沒有"), 99));  // a position past the end looks at the whole text
}

TEST(EntityRecognizerText, CreatureCategory) {
    for (const char* monster : {"怪物", "魔物"}) EXPECT_EQ(R::_creature_category(utf8(monster)), utf8("monster"));
    // Only 怪物 and 魔物 map to monster; every other label, the empty one included, falls to pet.
    for (const char* pet : {"寵物", "戰寵", "坐騎", "召喚獸", ""}) EXPECT_EQ(R::_creature_category(utf8(pet)), utf8("pet"));
}

TEST(EntityRecognizerText, NearestKnownNames) {
    const QStringList names = {utf8("林凡"), utf8("蘇雪")};
    const QString sentence = utf8("林凡看見蘇雪保護小孩，林凡走開");
    const struct {
        const char* name;
        std::optional<QString> actual;
        std::optional<QString> expected;
    } cases[] = {
        {"before 保護", R::_nearest_character_before(sentence, 6, names), utf8("蘇雪")},
        {"after 保護", R::_nearest_character_after(sentence, 6, names), utf8("林凡")},
        {"before: must end before", R::_nearest_character_before(sentence, 5, names), utf8("林凡")},
        {"before the start", R::_nearest_character_before(sentence, 1, names), std::nullopt},
        {"after the end", R::_nearest_character_after(sentence, 14, names), std::nullopt},
        {"after: starting at the position", R::_nearest_character_after(sentence, 4, names), utf8("蘇雪")},
        {"no names", R::_nearest_character_before(sentence, 6, {}), std::nullopt},
        {"empty name ignored", R::_nearest_character_after(sentence, 6, {QString()}), std::nullopt},
        {"code points", R::_nearest_character_before(utf8("😀😀林凡保護"), 4, names), utf8("林凡")},
        {"code points after", R::_nearest_character_after(utf8("😀保護😀蘇雪"), 3, names), utf8("蘇雪")},
        {"same start, before: greater", R::_nearest_character_before(utf8("林凡凡保護"), 3, {utf8("林凡"), utf8("林凡凡")}), utf8("林凡凡")},
        {"same start, after: smaller", R::_nearest_character_after(utf8("保護林凡凡"), 2, {utf8("林凡凡"), utf8("林凡")}), utf8("林凡")},
    };
    // In the sentence, 蘇雪 covers 4–5 and 林凡 recurs at 11. Before takes the last name whose end
    // (one past its last character) is at or before the position; after takes the first name
    // starting at or after it. With equal starts, before prefers the longer name and after the
    // shorter.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(EntityRecognizerText, FallbackNames) {
    const struct {
        const char* name;
        QString actual;
        const char* expected;
    } cases[] = {
        {"adverb clause gives nothing", R::_fallback_character_before(utf8("「林凡，挺身保護"), 6), ""},
        {"adverbs removed", R::_fallback_character_before(utf8("隨後蘇雪立刻悄悄保護"), 8), "蘇雪"},
        {"last clause", R::_fallback_character_before(utf8("天黑了；那名少年保護"), 8), "少年"},
        {"at the start", R::_fallback_character_before(utf8("保護"), 0), ""},
        {"code points", R::_fallback_character_before(utf8("😀，林凡保護"), 4), "林凡"},
        {"after: to the clause end", R::_fallback_character_after(utf8("保護蘇雪，然後離開"), 2), "蘇雪"},
        {"after: to a connective", R::_fallback_character_after(utf8("攻擊那名少年並且逃走"), 2), "少年"},
        {"after: earliest connective", R::_fallback_character_after(utf8("保護蘇雪讓她然後走"), 2), "蘇雪"},
        {"after: past the end", R::_fallback_character_after(utf8("保護"), 9), ""},
    };
    // The before side looks only at the clause ending at the position, cut at marks such as ，and
    // ；. It strips adverbs and determiners and yields empty rather than reaching an earlier
    // clause. The after side reads to the clause end or the earliest connective such as 並且, 然後 or
    // 讓.
    for (const auto& c : cases) EXPECT_EQ(c.actual, utf8(c.expected)) << c.name;
}

// The recognition patterns over prose: the dialect's first-alternative, lazy and greedy rules
// decide what each group takes.
TEST(EntityRecognizerText, RecognitionPatternsFindTheirGroups) {
    const struct {
        const RulePatternConstant& pattern;
        const char* text;
        const char16_t* group;
        const char* expected;  // nullptr: no match
    } cases[] = {
        {R::DIALOGUE_FORWARD_PATTERN, "林凡說：「走吧。」", u"prefix", "林凡"},
        {R::DIALOGUE_FORWARD_PATTERN, "他點頭，蘇雪問道：", u"verb", "問道"},
        {R::DIALOGUE_FORWARD_PATTERN, "林凡說話了", u"prefix", nullptr},
        {R::DIALOGUE_REVERSE_PATTERN, "「走吧。」林凡說。", u"prefix", "林凡"},
        {R::CHARACTER_INTRODUCTION_PATTERN, "他名叫歐陽明月清風起", u"name", "歐陽明月清風"},
        {R::CHARACTER_ACTION_PATTERN, "天亮了，蘇雪轉身離開", u"prefix", "蘇雪"},
        {R::CHARACTER_NARRATIVE_PATTERN, "但林凡的目光很冷", u"name", "林凡"},
        {R::CHARACTER_NARRATIVE_PATTERN, "「蘇雪緩緩說", u"name", "蘇雪"},
        {R::CHARACTER_VOCATIVE_PATTERN, "「林凡大人，請。」", u"name", "林凡"},
        {R::OWNERSHIP_PATTERN, "林凡獲得青雲劍，然後離開", u"target", "青雲劍"},
        {R::OWNERSHIP_PATTERN, "林凡拿著青雲劍並且離開", u"source", "林凡"},
        {R::OWNERSHIP_PATTERN, "林凡拿著青雲劍並且離開", u"target", "青雲劍"},
        {R::CREATURE_LABEL_PATTERN, "寵物：「小白」。", u"target", "小白"},
        {R::NAMED_CREATURE_PATTERN, "一隻名為赤焰狼的魔物", u"label", "魔物"},
        {R::PET_ACTION_PATTERN, "林凡收服了一頭雷鷹。", u"target", "了一頭雷鷹"},
        {R::MONSTER_ACTION_PATTERN, "擊敗那頭赤焰狼！", u"target", "赤焰狼"},
        {R::LOCATION_PATTERN, "林凡來到青石鎮之後", u"target", "青石鎮"},
        {R::LOCATION_PATTERN, "林凡來到青石鎮\n", u"target", "青石鎮"},
    };
    // search returns the first match. Rows with a null expected must not match at all, and
    // captured takes the group by name.
    for (const auto& c : cases) {
        const RuleMatch m = c.pattern->search(utf8(c.text));
        if (!c.expected) {
            EXPECT_FALSE(m) << c.text;
            continue;
        }
        // The pet group still holds 了一頭 in 了一頭雷鷹; _clean_entity, tested above, reduces such text
        // to 雷鷹. The introduction group stops at six characters, the same bound as
        // _valid_character.
        EXPECT_EQ(m.captured(QStringView(c.group)), utf8(c.expected)) << c.text;
    }
    // The master-and-pupil group is greedy: it runs to the last 為師 of the sentence.
    const auto& apprentice = R::RELATION_PATTERNS[7];
    // The table is indexed by position, so the relation type is checked first to confirm that
    // entry 7 is the master-and-pupil rule.
    EXPECT_EQ(apprentice.relation_type, u"師徒");
    // captured() with no group name returns the whole match.
    EXPECT_EQ(apprentice.verbs->search(utf8("林凡拜蘇雪為師，後來又拜王老為師")).captured(),
              utf8("拜蘇雪為師，後來又拜王老為師"));
}

}  // namespace
