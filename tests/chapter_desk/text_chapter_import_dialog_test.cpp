/*
 * Tests TextChapterImportDialog, which takes an ImportProposal and a list of same-name titles
 * already in the current book and shows a summary line, a read-only preview and a mode box. The
 * preview is an optional warning block, then an optional same-name block, then each chapter with a
 * white-space-collapsed excerpt cut at 220 code points. The tests also check which import modes
 * are offered for a given number of same-name titles and the mode key each index maps to. They
 * also check that the confirm and cancel buttons accept and reject.
 */
#include "app/chapters/desk/text_chapter_import_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The source path holds folders, but the summary shows only the file name.
ImportProposal proposal_of(const QList<Chapter>& chapters, const QStringList& warnings = {}) {
    ImportProposal proposal;
    proposal.source_path = QStringLiteral("/home/author/草稿/霧港紀事.txt");
    proposal.source_format = QStringLiteral("TXT");
    proposal.document = NovelDocument(QStringLiteral("霧港紀事"), chapters);
    proposal.warnings = warnings;
    return proposal;
}

// Gives "第1章" up to "第{count}章", or an empty list for zero.
QStringList titles(int count) {
    QStringList result;
    for (int i = 1; i <= count; ++i) result.append(QStringLiteral("第%1章").arg(i));
    return result;
}

// Records a failure and returns an empty string when the view is missing.
QString preview_of(const TextChapterImportDialog& dialog) {
    auto* view = dialog.findChild<QPlainTextEdit*>("preview_view");
    EXPECT_NE(view, nullptr);
    return view ? view->toPlainText() : QString();
}

}  // namespace

TEST(TextChapterImportDialog, SummaryLineCountsEveryCharacter) {
    // 1,000 + 230 characters, white space and one character outside the BMP included.
    const QString long_content = QString(998, QChar(u'字')) + QStringLiteral(" \n");
    const QString other = QString(229, QChar(u'文')) + QString::fromUcs4(U"\U00020000");
    TextChapterImportDialog dialog(
        proposal_of({Chapter(QStringLiteral("一"), long_content), Chapter(QStringLiteral("二"), other),
                     Chapter(QStringLiteral("三"))}),
        {});
    auto* summary = dialog.findChild<QLabel*>("summary_label");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text(), QStringLiteral("來源：霧港紀事.txt｜偵測到 3 個章節｜約 1,230 字"));
    EXPECT_TRUE(summary->wordWrap());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("匯入文字章節預覽"));
    EXPECT_EQ(dialog.size(), QSize(760, 580));
    auto* view = dialog.findChild<QPlainTextEdit*>("preview_view");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
}

TEST(TextChapterImportDialog, PreviewListsWarningsThenChapters) {
    TextChapterImportDialog dialog(
        proposal_of({Chapter(QStringLiteral("前言"), QStringLiteral("  開場\n\n\u3000\u3000雨\t下著。\n")),
                     Chapter(QStringLiteral("第一章"), QString())},
                    {QStringLiteral("沒有找到章節標題"), QStringLiteral("章節「第一章」沒有正文")}),
        {});
    EXPECT_EQ(preview_of(dialog), QStringLiteral("提醒：\n"
                                                 "- 沒有找到章節標題\n"
                                                 "- 章節「第一章」沒有正文\n"
                                                 "\n"
                                                 "匯入章節：\n"
                                                 "\n"
                                                 "1. 前言\n"
                                                 " 開場 雨 下著。 \n"
                                                 "\n"
                                                 "2. 第一章\n"
                                                 "（本章沒有正文）"));
}

TEST(TextChapterImportDialog, ExcerptIsCollapsedAndCutAt220CodePoints) {
    const QString astral = QString::fromUcs4(U"\U00020000");
    struct Case {
        const char* name;
        QString content;
        QString excerpt;
    };
    const QList<Case> cases{
        {"empty", QString(), QStringLiteral("（本章沒有正文）")},
        {"white space only", QStringLiteral(" \u3000\n\t"), QStringLiteral("（本章沒有正文）")},
        {"runs become one blank", QStringLiteral("甲\u3000\u3000乙\r\n\r\n丙\u00a0 丁"), QStringLiteral("甲 乙 丙 丁")},
        {"cut after collapsing", QString(219, QChar(u'字')) + QStringLiteral("\n\n\n尾巴"),
         QString(219, QChar(u'字')) + QStringLiteral(" ")},
        {"astral characters count once", astral.repeated(221), astral.repeated(220)},
        {"exactly 220", QString(220, QChar(u'字')), QString(220, QChar(u'字'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextChapterImportDialog dialog(proposal_of({Chapter(QStringLiteral("章"), c.content)}), {});
        EXPECT_EQ(preview_of(dialog), QStringLiteral("匯入章節：\n\n1. 章\n") + c.excerpt);
    }
}

TEST(TextChapterImportDialog, SameTitleListAndModes) {
    struct Case {
        int duplicates;
        QStringList modes;
        QString duplicate_block;
    };
    const QString append_text = QStringLiteral("新增到目前新書（同名章節自動建立副本）");
    auto listed = [](int n) {
        QString block = QStringLiteral("目前新書已有同名章節：\n");
        for (const QString& t : titles(n)) block += QStringLiteral("- ") + t + QStringLiteral("\n");
        return block;
    };
    // The dialog lists the titles it is given, not their overlap with the import, since only 第1章
    // is imported yet 25 are listed. With none, only the append mode is offered; with n, an
    // overwrite mode naming n is added. At most 20 titles are listed and the rest are summed up,
    // so 21 gives 另有 1 and 25 gives 另有 5. The block ends with a blank line before 匯入章節.
    const QList<Case> cases{
        {0, {append_text}, QString()},
        {1, {append_text, QStringLiteral("覆蓋 1 個同名章節，其他章節新增")}, listed(1) + QStringLiteral("\n")},
        {20, {append_text, QStringLiteral("覆蓋 20 個同名章節，其他章節新增")}, listed(20) + QStringLiteral("\n")},
        {21, {append_text, QStringLiteral("覆蓋 21 個同名章節，其他章節新增")},
         listed(20) + QStringLiteral("- 另有 1 個未顯示\n\n")},
        {25, {append_text, QStringLiteral("覆蓋 25 個同名章節，其他章節新增")},
         listed(20) + QStringLiteral("- 另有 5 個未顯示\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duplicates);
        TextChapterImportDialog dialog(proposal_of({Chapter(QStringLiteral("第1章"), QStringLiteral("內容"))}),
                                       titles(c.duplicates));
        auto* box = dialog.findChild<QComboBox*>("mode_box");
        ASSERT_NE(box, nullptr);
        QStringList shown;
        for (int i = 0; i < box->count(); ++i) shown.append(box->itemText(i));
        EXPECT_EQ(shown, c.modes);
        EXPECT_EQ(box->currentIndex(), 0);
        // The default stays append_unique whether or not an overwrite mode is offered.
        EXPECT_EQ(dialog.selected_mode(), QStringLiteral("append_unique"));
        EXPECT_EQ(preview_of(dialog), c.duplicate_block + QStringLiteral("匯入章節：\n\n1. 第1章\n內容"));
    }
}

TEST(TextChapterImportDialog, SelectedModeFollowsTheBoxAndButtonsCloseTheDialog) {
    const ImportProposal proposal = proposal_of({Chapter(QStringLiteral("第1章"), QStringLiteral("內容"))});
    {
        TextChapterImportDialog dialog(proposal, titles(2));
        auto* box = dialog.findChild<QComboBox*>("mode_box");
        auto* confirm = dialog.findChild<QPushButton*>("confirm_button");
        ASSERT_TRUE(box && confirm);
        EXPECT_EQ(confirm->text(), QStringLiteral("確認匯入"));
        box->setCurrentIndex(1);
        // Index 1 maps to the key overwrite_titles.
        EXPECT_EQ(dialog.selected_mode(), QStringLiteral("overwrite_titles"));
        // Shown first, so that isVisible turning false proves the button closed the dialog.
        dialog.show();
        QTest::mouseClick(confirm, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        TextChapterImportDialog dialog(proposal, titles(2));
        auto* cancel = dialog.findChild<QPushButton*>("cancel_button");
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
        dialog.show();
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}
