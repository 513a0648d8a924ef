/*
 * Turns a proposal into the texts its preview shows. The book title and the scope come from
 * whichever source alternative it holds, and the counts line comes from the list sizes. The
 * preview joins the record contexts with blank lines and leaves out every empty section.
 */
#include "app/story_design/own_work_story_proposal.h"

namespace {

const QString PROPOSAL_BLANK_LINE = QStringLiteral("\n\n");

template <typename Record>
QString proposal_record_texts(const QList<Record>& records) {
    QStringList texts;
    texts.reserve(records.size());
    for (const Record& record : records) texts << record.to_context();
    return texts.join(PROPOSAL_BLANK_LINE);
}

}  // namespace

QString OwnWorkStoryProposal::book_title() const {
    // Both source alternatives must have book_title and scope_label members for this generic
    // lambda to compile, so one call serves either route.
    return std::visit([](const auto& origin) { return origin.book_title; }, source);
}

QString OwnWorkStoryProposal::scope_label() const {
    return std::visit([](const auto& origin) { return origin.scope_label; }, source);
}

QString OwnWorkStoryProposal::counts_text() const {
    return QStringLiteral("故事藍圖 1｜文筆風格 1｜大綱節點 %1｜伏筆 %2").arg(beats.size()).arg(foreshadows.size());
}

QString OwnWorkStoryProposal::preview_text() const {
    QStringList sections;
    const auto add = [&sections](const QString& heading, const QString& content) {
        if (!content.isEmpty()) sections << heading + QLatin1Char('\n') + content;
    };
    add(QStringLiteral("【全書藍圖】"), blueprint.to_context());
    add(QStringLiteral("【大綱節點】"), proposal_record_texts(beats));
    add(QStringLiteral("【文筆風格】"), style.to_context());
    add(QStringLiteral("【伏筆候選】"), proposal_record_texts(foreshadows));
    QStringList warning_lines;
    for (const QString& warning : warnings) warning_lines << QStringLiteral("- ") + warning;
    add(QStringLiteral("【需要人工確認】"), warning_lines.join(QLatin1Char('\n')));
    // With no records, blank blueprint and style contexts and no warnings, every section is
    // dropped and the fixed sentence is shown instead.
    return sections.isEmpty() ? QStringLiteral("沒有分析出可加入的故事設計。") : sections.join(PROPOSAL_BLANK_LINE);
}
