/*
 * Checks and normalises the records a manuscript analysis proposes, and sums a proposal up in one
 * line of counts. LinkSpec refuses a link that lacks any of its five naming fields.
 * CharacterIdentityUpdate trims its names and removes repeated aliases while it is built, so both
 * types are well-formed from the moment they exist. The proposal struct keeps its warnings free of
 * repeats through add_warning, and counts_text reads every list it holds.
 */
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/fast_classification_result.h"

#include <QSet>

LinkSpec::LinkSpec(QString source_type, QString source_name, QString relation_type, QString target_type,
                   QString target_name, QString description)
    : source_type_(std::move(source_type)),
      source_name_(std::move(source_name)),
      relation_type_(std::move(relation_type)),
      target_type_(std::move(target_type)),
      target_name_(std::move(target_name)),
      description_(std::move(description)) {
    // Only a trimmed copy is tested. "  " fails, but " 林凡 " passes and is stored with its spaces;
    // the description alone may be empty.
    for (const QString* required : {&source_type_, &source_name_, &relation_type_, &target_type_, &target_name_})
        if (text::trimmed(*required).isEmpty()) throw ValueError(QStringLiteral("分析聯動缺少必要欄位。"));
}

QString LinkSpec::label() const { return ClassificationCandidate::link_name(source_name_, relation_type_, target_name_); }

CharacterIdentityUpdate::CharacterIdentityUpdate(const QString& previous_name, const QString& canonical_name,
                                                 const QStringList& aliases, QString evidence, QString confidence)
    : previous_name_(text::trimmed(previous_name)),
      canonical_name_(text::trimmed(canonical_name)),
      evidence_(std::move(evidence)),
      confidence_(std::move(confidence)) {
    if (canonical_name_.isEmpty()) throw ValueError(QStringLiteral("人物身分更新缺少正式名稱。"));
    // Repeats are judged after trimming: {"掌門", " 掌門 ", ""} leaves one "掌門". The first spelling
    // wins, so aliases_ keeps input order.
    QSet<QString> seen;
    for (const QString& alias : aliases) {
        const QString trimmed = text::trimmed(alias);
        if (trimmed.isEmpty() || seen.contains(trimmed)) continue;
        seen.insert(trimmed);
        aliases_.append(trimmed);
    }
}

void ManuscriptAnalysisProposal::add_warning(const QString& warning) {
    // The comparison is on exact text, so a warning that differs only in spacing or punctuation is
    // added again.
    if (!warnings.contains(warning)) warnings.append(warning);
}

QString ManuscriptAnalysisProposal::counts_text() const {
    QString line = QStringLiteral("章節 %1｜人物 %2｜設定 %3")
                       .arg(source_document.chapters.size())
                       .arg(characters.size())
                       .arg(world_entries.size());
    if (!world_entries.isEmpty()) {
        QMap<QString, int> per_category;
        // operator[] creates a zero entry the first time a category appears, so each entry adds
        // exactly one to its key.
        for (const WorldEntry& entry : world_entries) ++per_category[entry.category];
        QList<QString> keys = per_category.keys();
        // Keys are sorted again by code point rather than by QMap's UTF-16 key order. With two
        // equipment entries and one skill entry the bracket reads "（equipment 2、skill 1）".
        std::sort(keys.begin(), keys.end(),
                  [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
        QStringList parts;
        for (const QString& key : keys) parts.append(key + QLatin1Char(' ') + QString::number(per_category.value(key)));
        line += QStringLiteral("（") + parts.join(QStringLiteral("、")) + QStringLiteral("）");
    }
    return line + QStringLiteral("｜地圖 %1｜聯動 %2｜身分更新 %3")
                      .arg(map_entries.size())
                      .arg(link_specs.size())
                      .arg(identity_updates.size());
}
