/*
 * Turns a base score and feature keys into a scored, labelled, explained assessment, looking each
 * key up in the FEATURES table and clamping only the final sum.
 */
#include "app/recognition_templates/explainable_confidence.h"

#include <algorithm>
#include <cmath>

namespace {

QString signed_number(qint64 value) {
    return (value < 0 ? QStringLiteral("-") : QStringLiteral("+")) + QString::number(value < 0 ? -value : value);
}

}  // namespace

ConfidenceAssessment ExplainableConfidence::assess(const QStringList& features, double base) {
    // A NaN or infinite base becomes 0; the clamp to ±1e15 keeps the cast and the sum of the
    // weights within qint64. Example: 65.9 becomes 65 and -3.7 becomes -3.
    const qint64 start = std::isfinite(base) ? static_cast<qint64>(std::clamp(std::trunc(base), -1e15, 1e15)) : 0;
    qint64 score = start;
    ConfidenceAssessment result;
    result.breakdown.append(QStringLiteral("基礎分數 ") + signed_number(start));
    for (const QString& feature : features) {
        const QByteArray key = feature.toUtf8();
        for (const Feature& known : FEATURES) {
            if (known.key != std::string_view(key.constData(), static_cast<size_t>(key.size()))) continue;
            score += known.weight;
            result.breakdown.append(QString::fromUtf8(known.label) + QLatin1Char(' ') + signed_number(known.weight));
            break;
        }
    }
    // Example: from_legacy("高", {"canonical", "pronoun"}) gives 65 + 40 - 20 = 85, the label "高",
    // and lines "基礎分數 +65", "正典本名完全符合 +40", "只以代名詞指稱 -20".
    result.score = static_cast<int>(std::clamp<qint64>(score, 0, 100));
    result.label = label_for(result.score);
    return result;
}

ConfidenceAssessment ExplainableConfidence::from_legacy(const QString& label, const QStringList& features) {
    double base = 20;
    if (label == QStringLiteral("高")) base = 65;
    else if (label == QStringLiteral("中")) base = 45;
    return assess(features, base);
}

// The thresholds are inclusive: 80 gives "高", 79 and 55 give "中", 54 gives "低".
QString ExplainableConfidence::label_for(int score) {
    if (score >= HIGH_THRESHOLD) return QStringLiteral("高");
    if (score >= MEDIUM_THRESHOLD) return QStringLiteral("中");
    return QStringLiteral("低");
}
