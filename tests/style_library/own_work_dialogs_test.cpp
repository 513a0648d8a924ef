/*
 * Checks the two dialogs of an own-work analysis. OwnWorkSelectionDialog offers author, genre and
 * a scope built from a NovelDocument, and returns them through values(). OwnWorkPreviewDialog
 * shows an OwnWorkAnalysis and reports two checkbox choices. The tests read the dialogs' public
 * widget members directly and click their buttons to observe accept and reject.
 */
#include "app/style_library/own_work_preview_dialog.h"
#include "app/style_library/own_work_selection_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Builds a Chapter with the id as the last constructor argument and the summary and fourth
// argument left empty; these dialogs read only the title, content and id.
Chapter dialog_chapter(const QString& id, const QString& title, const QString& content) {
    return Chapter(title, content, QString(), QString(), id);
}

}  // namespace

// c2 holds only white space, so the scope list has three items: the whole book counted as 2
// chapters, then 序章 and 第二章; index 2 therefore maps to c3.
TEST(OwnWorkSelectionDialogTest, OffersAuthorGenreAndScopeAndGivesThemTrimmed) {
    const NovelDocument book(QStringLiteral("北境"), {dialog_chapter("c1", "序章", QStringLiteral("他走了。")),
                                                      dialog_chapter("c2", "空白", QStringLiteral("  ")),
                                                      dialog_chapter("c3", "第二章", QStringLiteral("雪落下，風起。"))});
    OwnWorkSelectionDialog dialog(book);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("分析自己的文章"));
    EXPECT_EQ(dialog.size(), QSize(560, 300));
    EXPECT_EQ(dialog.author_edit->text(), QStringLiteral("自己"));
    EXPECT_EQ(dialog.genre_edit->placeholderText(), QStringLiteral("例如：奇幻、愛情、懸疑"));
    EXPECT_EQ(dialog.scope_combo->count(), 3);
    EXPECT_EQ(dialog.scope_combo->itemText(0), QStringLiteral("分析全書（2 章）"));
    EXPECT_EQ(dialog.start_button->text(), QStringLiteral("開始分析"));
    EXPECT_EQ(dialog.cancel_button->text(), QStringLiteral("取消"));
    EXPECT_TRUE(dialog.findChild<QLabel*>()->text().startsWith(QStringLiteral("AI 只會分析自己的文章")));

    EXPECT_EQ(dialog.values().author, QStringLiteral("自己"));
    // The whole-book item is the default, and it gives an empty chapter_id.
    EXPECT_EQ(dialog.values().chapter_id, QString());
    // Trimming removes the ideographic space U+3000 and the newline as well as ASCII spaces.
    dialog.author_edit->setText(QStringLiteral(" 林遠\u3000"));
    dialog.genre_edit->setText(QStringLiteral("\n奇幻 "));
    dialog.scope_combo->setCurrentIndex(2);
    const OwnWorkSelection values = dialog.values();
    EXPECT_EQ(values.author, QStringLiteral("林遠"));
    EXPECT_EQ(values.genre, QStringLiteral("奇幻"));
    EXPECT_EQ(values.chapter_id, QStringLiteral("c3"));

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.start_button->click();
    EXPECT_EQ(accepted.size(), 1);
}

// With only one chapter holding text, no whole-book item is offered, and the single item names the
// chapter with its length: 雪落下。 has four characters, hence 約 4 字.
TEST(OwnWorkSelectionDialogTest, ABookWithOneChapterOfTextOffersThatChapterAlone) {
    OwnWorkSelectionDialog dialog(NovelDocument(QStringLiteral("北境"), {dialog_chapter("c1", "空白", QStringLiteral("\u3000")),
                                                                         dialog_chapter("c2", "唯一", QStringLiteral("雪落下。"))}));
    ASSERT_EQ(dialog.scope_combo->count(), 1);
    EXPECT_EQ(dialog.scope_combo->itemText(0), QStringLiteral("唯一｜約 4 字"));
    EXPECT_EQ(dialog.values().chapter_id, QStringLiteral("c2"));
}

TEST(OwnWorkPreviewDialogTest, ShowsThePreviewAndGivesTheTwoChoices) {
    OwnWorkAnalysis analysis;
    analysis.source.book_title = QStringLiteral("<b>北境</b>");
    analysis.source.scope_label = QStringLiteral("全書 12 章");
    analysis.source.character_count = 123456;
    analysis.prose = QStringLiteral("短句為主");
    OwnWorkPreviewDialog dialog(analysis);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("小說文章技巧分析預覽"));
    EXPECT_EQ(dialog.size(), QSize(800, 720));
    // The heading joins title, scope and count with ｜ and adds thousands separators (123456
    // becomes 123,456); the plain-text format keeps the title's <b> tags visible instead of
    // rendering them as bold.
    EXPECT_EQ(dialog.heading_label->text(), QStringLiteral("<b>北境</b>｜全書 12 章｜約 123,456 字"));
    EXPECT_EQ(dialog.heading_label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.heading_label->wordWrap());
    EXPECT_EQ(dialog.preview_edit->toPlainText(), analysis.preview_text());
    EXPECT_TRUE(dialog.preview_edit->isReadOnly());
    EXPECT_EQ(dialog.excerpt_check->text(), QStringLiteral("收入最多 6,000 字的自己文章樣本"));
    EXPECT_EQ(dialog.enable_check->text(), QStringLiteral("收入後立即提供給 AI 創作與劇情討論"));
    EXPECT_EQ(dialog.confirm_button->text(), QStringLiteral("確認收入小說文章資料庫"));
    EXPECT_EQ(dialog.cancel_button->text(), QStringLiteral("取消"));
    // Both choices start checked, and unchecking one leaves the other as it was.
    EXPECT_TRUE(dialog.include_excerpt());
    EXPECT_TRUE(dialog.enable_for_ai());

    dialog.excerpt_check->setChecked(false);
    EXPECT_FALSE(dialog.include_excerpt());
    EXPECT_TRUE(dialog.enable_for_ai());
    dialog.enable_check->setChecked(false);
    EXPECT_FALSE(dialog.enable_for_ai());

    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.cancel_button->click();
    EXPECT_EQ(rejected.size(), 1);
}
