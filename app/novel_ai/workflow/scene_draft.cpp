/*
 * Builds the author-facing report as entries separated by blank lines. It starts with a header and
 * check counts. The length verdict and supplement count appear only when a length check exists.
 * The engine summary, warnings and at most REPORTED_ISSUES new issues follow.
 */
#include "app/novel_ai/workflow/scene_draft.h"

namespace {

constexpr int REPORTED_ISSUES = 20;

}  // namespace

QString SceneDraft::report() const {
    QStringList entries = {
        QStringLiteral("Scene ") + QString::number(f_.scene_number) + QStringLiteral("｜") + f_.scene_title,
        QStringLiteral("算力：") + f_.compute_label,
        QStringLiteral("規則檢查：") + QString::number(f_.checks.size()) + QStringLiteral(" 類｜新增問題：") +
            QString::number(f_.new_issues.size()),
    };
    if (f_.length_check) {
        entries.append(f_.length_check->summary());
        entries.append(QStringLiteral("自動補寫：") + QString::number(f_.supplement_count) + QStringLiteral("／2 次"));
    }
    if (!f_.engine_summary.isEmpty()) entries << QString() << QStringLiteral("【小說總引擎調度】") << f_.engine_summary;
    for (const QString& warning : f_.warnings) entries.append(QStringLiteral("提醒：") + warning);
    // With 35 new issues only the first 20 are listed, while the header count still says 35.
    for (qsizetype i = 0; i < std::min<qsizetype>(REPORTED_ISSUES, f_.new_issues.size()); ++i) {
        const NovelIssue& issue = f_.new_issues[i];
        entries.append(QStringLiteral("[") + issue.severity() + QStringLiteral("] ") + issue.category() +
                       QStringLiteral("｜") + issue.location() + QStringLiteral("\n") + issue.message() +
                       QStringLiteral("\n建議：") + issue.suggestion());
    }
    // This line appears only when the issue list is empty, so it never sits beside listed issues.
    if (f_.new_issues.isEmpty()) entries.append(QStringLiteral("本場景未偵測到新增的一致性問題。"));
    return entries.join(QStringLiteral("\n\n"));
}
