#pragma once
// The confidence that every rule finding carries: a 0-100 score, a three-step label and one Chinese
// line per contribution, computed from a base score and a list of named features. Deterministic
// and stateless: the recognisers call it for every mention, relation and event.
#include <QString>
#include <QStringList>

#include <array>
#include <string_view>

struct ConfidenceAssessment {
    int score = 0;            // 0 to 100
    QString label;            // "高", "中" or "低"
    QStringList breakdown;    // the base line, then one line per counted feature

    bool operator==(const ConfidenceAssessment& other) const = default;
};

class ExplainableConfidence {
public:
    ExplainableConfidence() = delete;

    static constexpr int HIGH_THRESHOLD = 80;
    static constexpr int MEDIUM_THRESHOLD = 55;

    // The fifteen features: key, weight, and the line that explains it (the weights and labels
    // of the features kept in one table, so that the two cannot drift apart).
    struct Feature {
        std::string_view key;
        int weight;
        const char* label;  // UTF-8
    };
    static constexpr std::array<Feature, 15> FEATURES = {{
        {"canonical", 40, "正典本名完全符合"},
        {"alias", 30, "正典別名符合"},
        {"title", 25, "正典稱號符合"},
        {"explicit_actor", 25, "句中明確指出主詞"},
        {"explicit_action", 20, "句中具有明確動作"},
        {"typed_suffix", 15, "名稱符合類型特徵"},
        {"single_scene_candidate", 10, "場景中只有一個相容人物"},
        {"recent_context", 10, "前文具有可追溯主詞"},
        {"repeated", 5, "正文重複出現"},
        {"pronoun", -20, "只以代名詞指稱"},
        {"ambiguous", -25, "存在多個可能對象"},
        {"unknown", -10, "尚未存在正典資料"},
        {"conflict", -30, "類型或上下文互相衝突"},
        {"negated", -100, "否定敘述，不得視為事實"},
        {"hypothetical", -100, "假設／計畫敘述，不得視為事實"},
    }};

    // The score starts at the base cut toward zero; each known feature adds its weight and a line
    // (a repeated feature counts again; an unknown key adds nothing and no line); only the total
    // is clamped to 0..100, so the lines show the contributions as they were.
    static ConfidenceAssessment assess(const QStringList& features, double base = 20);
    // assess on the base of an earlier three-step label: "高" 65, "中" 45, "低" 20; any other text 20.
    static ConfidenceAssessment from_legacy(const QString& label, const QStringList& features = {});
    // "高" from HIGH_THRESHOLD, "中" from MEDIUM_THRESHOLD, else "低".
    static QString label_for(int score);
};
