/*
 * Checks ExplainableConfidence scoring. The base comes from a number or from a legacy 高/中/低 label,
 * and each known feature key adds a fixed weight. The total is clamped to 0–100 only after
 * summing, then labelled by threshold. Every case also checks the breakdown, one line for the base
 * and one per counted feature, so a changed weight or wording shows up.
 */
#include "app/recognition_templates/explainable_confidence.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace {

struct AssessCase {
    const char* name;
    ConfidenceAssessment result;
    int score;
    QString label;
    QStringList breakdown;
};

}  // namespace

TEST(ExplainableConfidenceTest, ScoresLabelsAndExplainsEachContribution) {
    // Worked sums: legacy 高 is 65, and 65 + 40 = 105 clamps to 100. A base of -7.9 truncates to
    // -7, and -7 + 40 - 30 = 3. In the last case, 50 - 100 dips to -50 before +40 and +30 bring it
    // to 20. Unrecognised keys, including Canonical with a capital, add no line. Unrecognised
    // legacy labels take base 20.
    const AssessCase cases[] = {
        {"no features", ExplainableConfidence::assess({}), 20, "低", {"基礎分數 +20"}},
        {"legacy high alone", ExplainableConfidence::from_legacy("高"), 65, "中", {"基礎分數 +65"}},
        {"clamped only at the end", ExplainableConfidence::from_legacy("高", {"canonical"}), 100, "高",
         {"基礎分數 +65", "正典本名完全符合 +40"}},
        {"legacy medium", ExplainableConfidence::from_legacy("中", {"alias", "explicit_action"}), 95, "高",
         {"基礎分數 +45", "正典別名符合 +30", "句中具有明確動作 +20"}},
        {"negative weight", ExplainableConfidence::from_legacy("中", {"unknown"}), 35, "低",
         {"基礎分數 +45", "尚未存在正典資料 -10"}},
        {"negated to zero", ExplainableConfidence::from_legacy("低", {"negated"}), 0, "低",
         {"基礎分數 +20", "否定敘述，不得視為事實 -100"}},
        {"a feature twice counts twice", ExplainableConfidence::assess({"pronoun", "pronoun"}, 65), 25, "低",
         {"基礎分數 +65", "只以代名詞指稱 -20", "只以代名詞指稱 -20"}},
        {"unknown keys add nothing", ExplainableConfidence::assess({"bogus", "", "Canonical", "repeated"}), 25, "低",
         {"基礎分數 +20", "正文重複出現 +5"}},
        {"unknown legacy label", ExplainableConfidence::from_legacy("high", {"hypothetical"}), 0, "低",
         {"基礎分數 +20", "假設／計畫敘述，不得視為事實 -100"}},
        {"base zero", ExplainableConfidence::assess({}, 0), 0, "低", {"基礎分數 +0"}},
        {"base over 100", ExplainableConfidence::assess({}, 150), 100, "高", {"基礎分數 +150"}},
        {"fraction cut toward zero", ExplainableConfidence::assess({"title"}, 54.9), 79, "中",
         {"基礎分數 +54", "正典稱號符合 +25"}},
        {"negative base", ExplainableConfidence::assess({"canonical", "conflict"}, -7.9), 3, "低",
         {"基礎分數 -7", "正典本名完全符合 +40", "類型或上下文互相衝突 -30"}},
        {"the running sum may dip below zero", ExplainableConfidence::assess({"negated", "canonical", "alias"}, 50), 20,
         "低", {"基礎分數 +50", "否定敘述，不得視為事實 -100", "正典本名完全符合 +40", "正典別名符合 +30"}},
    };
    for (const AssessCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.score, c.score);
        EXPECT_EQ(c.result.label, c.label);
        EXPECT_EQ(c.result.breakdown, c.breakdown);
    }
}

TEST(ExplainableConfidenceTest, LabelThresholds) {
    // Scores from 80 up are 高, 55 to 79 are 中, and below 55 is 低. label_for and assess must agree
    // at each edge.
    const std::pair<int, const char*> cases[] = {{100, "高"}, {80, "高"}, {79, "中"}, {55, "中"}, {54, "低"}, {0, "低"}};
    for (const auto& [score, label] : cases) {
        EXPECT_EQ(ExplainableConfidence::label_for(score), QString::fromUtf8(label)) << score;
        EXPECT_EQ(ExplainableConfidence::assess({}, score).label, QString::fromUtf8(label)) << score;
    }
}
