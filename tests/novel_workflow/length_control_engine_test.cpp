/*
 * Tests LengthControlEngine's static helpers: policy lookup, character counting, scene and chapter
 * bounds with their verdicts and summaries, and two helpers that join generated text while
 * dropping repeats. No state carries over between calls.
 */
#include "app/novel_ai/workflow/length_control_engine.h"

#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace length_control_engine_test {

TEST(LengthControlEngineTest, PoliciesAndCounting) {
    // An empty or unknown key falls back to the standard policy.
    EXPECT_EQ(LengthControlEngine::policy("").key, "standard");
    EXPECT_EQ(LengthControlEngine::policy("loose").key, "standard");
    EXPECT_EQ(LengthControlEngine::policy("strict").label, "嚴格");
    EXPECT_EQ(LengthControlEngine::policy("approximate").label, "約略");
    EXPECT_EQ(LengthControlEngine::policy("standard").label, "標準");

    // Whitespace, including the full-width space, is not counted, but punctuation is: 他 說 ： 「 好 。
    // 」 makes 7.
    EXPECT_EQ(LengthControlEngine::count(u"他 說：「好。」\n"), 7);
    EXPECT_EQ(LengthControlEngine::count(u" \u3000\n\t"), 0);
    EXPECT_EQ(LengthControlEngine::count(u""), 0);
    // A code point outside the Basic Multilingual Plane is one character.
    EXPECT_EQ(LengthControlEngine::count(u"𠀋𠀋 a"), 3);
}

TEST(LengthControlEngineTest, BoundsAndVerdicts) {
    struct Case {
        bool scene;
        int target;
        const char* policy;
        int actual;
        int target_used;
        int minimum;
        int maximum;
        bool passed;
        int shortfall;
        bool over;
    };
    // Standard allows 85%–115% for a scene and 90%–115% for a chapter; strict allows 100%–125%,
    // and approximate 70%–130%. A target of zero or less becomes 1 with bounds of 1–1. Going over
    // the maximum still passes but sets over_limit. Shortfall is the minimum minus the actual
    // count, for example 212 − 0 = 212.
    const Case cases[] = {
        {true, 250, "standard", 0, 250, 212, 288, false, 212, false},  // 212.5 and 287.5 go to even
        {true, 250, "strict", 250, 250, 250, 312, true, 0, false},
        {false, 1000, "standard", 900, 1000, 900, 1150, true, 0, false},
        {false, 1000, "approximate", 699, 1000, 700, 1300, false, 1, false},
        {false, 1000, "strict", 1251, 1000, 1000, 1250, true, 0, true},
        {true, 0, "standard", 0, 1, 1, 1, false, 1, false},
        {true, 0, "standard", 1, 1, 1, 1, true, 0, false},
        {true, -5, "standard", 2, 1, 1, 1, true, 0, true},
        {true, 1000, "standard", 1150, 1000, 850, 1150, true, 0, false},
        {true, 1000, "standard", 1151, 1000, 850, 1150, true, 0, true},
        {true, 1000, "standard", 849, 1000, 850, 1150, false, 1, false},
        {true, 1000, "", 849, 1000, 850, 1150, false, 1, false},
    };
    for (const Case& c : cases) {
        const QString text = QStringLiteral("字").repeated(c.actual);
        const LengthCheck check = c.scene ? LengthControlEngine::check_scene(text, c.target, c.policy)
                                          : LengthControlEngine::check_chapter(text, c.target, c.policy);
        SCOPED_TRACE(testing::Message() << c.target << " " << c.policy << " " << c.actual);
        EXPECT_EQ(check.scope(), c.scene ? "場景" : "整章新增正文");
        EXPECT_EQ(check.policy(), LengthControlEngine::policy(c.policy));
        EXPECT_EQ(check.target(), c.target_used);
        EXPECT_EQ(check.actual(), c.actual);
        EXPECT_EQ(check.minimum(), c.minimum);
        EXPECT_EQ(check.maximum(), c.maximum);
        EXPECT_EQ(check.passed(), c.passed);
        EXPECT_EQ(check.shortfall(), c.shortfall);
        EXPECT_EQ(check.over_limit(), c.over);
    }
}

TEST(LengthControlEngineTest, SummaryLines) {
    // 700 against a minimum of 850 reports a 150 shortfall. For 1300 under strict, the line shows
    // 通過 together with the over-limit note.
    EXPECT_EQ(LengthControlEngine::check_scene(QString(700, u'字'), 1000).summary(),
              "場景篇幅：700／目標 1000 字｜允許範圍 850～1150｜不足 150 字");
    EXPECT_EQ(LengthControlEngine::check_chapter(QString(1300, u'字'), 1000, "strict").summary(),
              "整章新增正文篇幅：1300／目標 1000 字｜允許範圍 1000～1250｜通過｜超過建議上限");
}

TEST(LengthControlEngineTest, MergeDropsRepeatedAndNearlyRepeatedParagraphs) {
    const QString twenty = QStringLiteral("一二三四五六七八九十一二三四五六七八九十");
    struct Case {
        const char* name;
        QStringList segments;
        QString expected;
    };
    // Paragraphs split at runs of blank or whitespace-only lines and are compared ignoring
    // punctuation, spacing and case. An exact repeat is dropped only within the last 8 accepted
    // paragraphs. A paragraph that contains, or is contained in, the previous paragraph is also
    // dropped once the shorter one reaches 20 characters. A paragraph made only of empty brackets
    // is dropped, but an ellipsis is kept.
    const Case cases[] = {
        {"repeat across segments", {"甲。\n\n乙。", "乙。\n\n丙。"}, "甲。\n\n乙。\n\n丙。"},
        {"punctuation, spacing and case", {"Hello，世界。\n\n乙。", " hello 世界！"}, "Hello，世界。\n\n乙。"},
        {"runs of blank lines are one split", {"  甲。\n \n\u3000\n\n乙。\n\n\n"}, "甲。\n\n乙。"},
        {"a single line break keeps the paragraph", {"甲。\n乙。"}, "甲。\n乙。"},
        {"only within the last 8 accepted",
         {"重。\n\n一。\n\n二。\n\n三。\n\n四。\n\n五。\n\n六。\n\n七。\n\n八。\n\n重。"},
         "重。\n\n一。\n\n二。\n\n三。\n\n四。\n\n五。\n\n六。\n\n七。\n\n八。\n\n重。"},
        {"within the last 8 is dropped", {"重。\n\n一。\n\n二。\n\n三。\n\n四。\n\n五。\n\n六。\n\n七。\n\n重。"},
         "重。\n\n一。\n\n二。\n\n三。\n\n四。\n\n五。\n\n六。\n\n七。"},
        {"near duplicate of 20", {"開頭" + twenty + "結尾。", twenty + "。"}, "開頭" + twenty + "結尾。"},
        {"19 is not near", {"開頭" + twenty + "結尾。", twenty.left(19)}, "開頭" + twenty + "結尾。\n\n" + twenty.left(19)},
        {"near duplicate only of the last paragraph", {twenty + "多", "乙。", twenty}, twenty + "多\n\n乙。\n\n" + twenty},
        {"longer after shorter", {twenty, "前" + twenty + "後"}, twenty},
        {"ellipsis kept, empty brackets dropped", {"……\n\n「」\n\n甲。"}, "……\n\n甲。"},
        {"blank and missing segments", {"", " \n ", "甲。"}, "甲。"},
    };
    for (const Case& c : cases) EXPECT_EQ(LengthControlEngine::merge_segments(c.segments), c.expected) << c.name;
}

TEST(LengthControlEngineTest, SupplementsAddOnlyNewSentences) {
    struct Case {
        const char* name;
        QString current;
        QString supplement;
        QString expected;
    };
    // The supplement is split into sentences at 。！？ and ?, and sentences matching any of the
    // current text's last 12 are dropped. Here 舊 is 13th from the end, so it is added again. An
    // addition equal to a recent whole paragraph is dropped even when its sentence is older. An
    // empty current text returns the trimmed supplement without removing repeats.
    const Case cases[] = {
        {"repeats of the end leave it unchanged", "甲。乙！丙？", " 乙。丙? ", "甲。乙！丙？"},
        {"new sentences over two paragraphs arrive as one", "甲。", "乙。\n\n丙。丁。", "甲。\n\n乙。丙。丁。"},
        {"repeats dropped, new kept, line breaks inside a sentence stay", "甲。乙。", "乙。新\n句。",
         "甲。乙。\n\n新\n句。"},
        {"empty current gives the supplement with its repeat", "  ", " 乙。乙。\n", "乙。乙。"},
        {"empty supplement", " 甲。 ", "\u3000", "甲。"},
        {"only sentences among the last 12 count",
         "舊。一。二。三。四。五。六。七。八。九。十。十一。十二。", "舊。",
         "舊。一。二。三。四。五。六。七。八。九。十。十一。十二。\n\n舊。"},
        {"an addition equal to a recent paragraph is dropped whole", "新。\n\n一。二。三。四。五。六。七。八。九。十。十一。十二。",
         "新。", "新。\n\n一。二。三。四。五。六。七。八。九。十。十一。十二。"},
        {"unterminated tail is a sentence", "甲。", "乙", "甲。\n\n乙"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LengthControlEngine::append_supplement(c.current, c.supplement), c.expected) << c.name;
}

}  // namespace length_control_engine_test
