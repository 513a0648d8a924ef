/*
 * Renders the chapter and scene plans as plain text for the author. ScenePlan::to_text writes one
 * line per field and leaves out empty optional fields. ChapterPlan::to_text joins its heading
 * lines, optional summary lines and each scene's block with blank lines, and ends with the request
 * to confirm the plan.
 */
#include "app/novel_ai/workflow/chapter_plan.h"

namespace {

const QString LIST_SEPARATOR = QStringLiteral("、");

}  // namespace

QString ScenePlan::to_text() const {
    // Title and goal are always written, even when empty, unlike the optional fields below.
    QStringList lines = {QStringLiteral("Scene ") + QString::number(f_.number) + QStringLiteral("｜") + f_.title,
                         QStringLiteral("目的：") + f_.goal};
    // A list field is joined first, so characters {"甲","乙"} gives "人物：甲、乙", and an empty list
    // gives empty text, which leaves its line out.
    const auto add = [&lines](const char16_t* label, const QString& value) {
        if (!value.isEmpty()) lines.append(QString::fromUtf16(label) + QStringLiteral("：") + value);
    };
    add(u"章節功能", f_.story_function);
    add(u"人物", f_.characters.join(LIST_SEPARATOR));
    add(u"地點", f_.location);
    add(u"衝突", f_.conflict);
    add(u"情緒", f_.emotion);
    add(u"限制", f_.constraints.join(LIST_SEPARATOR));
    add(u"伏筆", f_.foreshadows.join(LIST_SEPARATOR));
    add(u"銜接／場尾", f_.transition);
    // The target length is always shown, even at zero.
    lines.append(QStringLiteral("目標篇幅：約 ") + QString::number(f_.target_length) + QStringLiteral(" 字"));
    return lines.join(QLatin1Char('\n'));
}

QString ChapterPlan::to_text() const {
    const QString unset = QStringLiteral("未指定");
    // An empty emotion curve or hook shows "未指定", while the chapter title and objective are
    // printed even when empty. The scene count comes from the list size, not from the scene
    // numbers.
    QStringList sections = {
        QStringLiteral("【章節 Planning｜尚未確認】"),
        QStringLiteral("章節：") + f_.chapter_title,
        QStringLiteral("章節目的：") + f_.objective,
        QStringLiteral("情緒曲線：") + (f_.emotion_curve.isEmpty() ? unset : f_.emotion_curve),
        QStringLiteral("章末鉤子：") + (f_.chapter_hook.isEmpty() ? unset : f_.chapter_hook),
        QStringLiteral("總篇幅：約 ") + QString::number(f_.target_length) + QStringLiteral(" 字｜場景數：") +
            QString::number(f_.scenes.size()),
    };
    if (!f_.structure_goals.isEmpty())
        sections.append(QStringLiteral("創作格式：") + f_.structure_goals.join(QStringLiteral(" → ")));
    if (!f_.active_engines.isEmpty()) sections.append(QStringLiteral("總引擎調度：") + f_.active_engines.join(LIST_SEPARATOR));
    if (!f_.warnings.isEmpty()) sections.append(QStringLiteral("提醒：") + f_.warnings.join(QStringLiteral("；")));
    // Scenes follow list order, each with its stored number, and are separated by blank lines like
    // the sections.
    for (const ScenePlan& scene : f_.scenes) sections.append(scene.to_text());
    sections.append(QStringLiteral("請確認以上規劃後，才會開始逐場景寫作。"));
    return sections.join(QStringLiteral("\n\n"));
}
