/*
 * Tests NovelPreviewDialog, which is built from a NovelDocument and a chapter id and shows a
 * read-only text of either that chapter or the whole novel. Each test finds the child widgets by
 * object name through parts_of, then checks the rendered text, the character count label, the
 * scope combo box, the font size spin box and the copy and close buttons. The expectations pin
 * down how titles and contents are trimmed and which placeholders stand in for missing parts. They
 * also show that the count skips white space but counts placeholders and punctuation, and counts
 * each code point once.
 */
#include "app/chapters/desk/novel_preview_dialog.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

namespace {

// Pointers to the dialog's widgets, owned by the dialog and valid only while it lives.
struct PreviewParts {
    QComboBox* scope;
    QSpinBox* font_size;
    QPushButton* copy;
    QPushButton* close;
    QPlainTextEdit* view;
    QLabel* count;
    QLabel* status;
};

// EXPECT_TRUE only records a failure, so the lookups still return and the test goes on.
PreviewParts parts_of(NovelPreviewDialog& dialog) {
    PreviewParts p{dialog.findChild<QComboBox*>("scope_box"),     dialog.findChild<QSpinBox*>("font_size_box"),
                   dialog.findChild<QPushButton*>("copy_button"), dialog.findChild<QPushButton*>("close_button"),
                   dialog.findChild<QPlainTextEdit*>("preview_view"), dialog.findChild<QLabel*>("count_label"),
                   dialog.findChild<QLabel*>("status_label")};
    EXPECT_TRUE(p.scope && p.font_size && p.copy && p.close && p.view && p.count && p.status);
    return p;
}

// Returns false when the combo box's model is not a QStandardItemModel, so a true result shows
// both the model type and that row's enabled flag.
bool entry_enabled(QComboBox* box, int row) {
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    return model != nullptr && model->item(row)->isEnabled();
}

// The title is padded with spaces, and the first chapter's content has ideographic spaces in front
// and a trailing space plus newline. The second chapter's content is white space only, which the
// dialog replaces with a placeholder.
NovelDocument two_chapter_book() {
    return NovelDocument(QStringLiteral("  霧港紀事 "),
                         {Chapter(QStringLiteral("第一章 入港"), QStringLiteral("\n\u3000\u3000船靠岸了。\n他下船。 \n")),
                          Chapter(QStringLiteral("第二章 夜市"), QStringLiteral(" \u3000\n"))});
}

}  // namespace

TEST(NovelPreviewDialog, OpensOnCurrentChapterWithDefaults) {
    const NovelDocument book = two_chapter_book();
    NovelPreviewDialog dialog(book, book.chapters[0].chapter_id);
    const PreviewParts p = parts_of(dialog);

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("小說預覽"));
    EXPECT_EQ(dialog.size(), QSize(850, 720));
    ASSERT_NE(dialog.current_chapter(), nullptr);
    EXPECT_EQ(dialog.current_chapter()->title, QStringLiteral("第一章 入港"));

    ASSERT_EQ(p.scope->count(), 2);
    EXPECT_EQ(p.scope->itemText(0), QStringLiteral("目前章節"));
    EXPECT_EQ(p.scope->itemText(1), QStringLiteral("完整小說"));
    EXPECT_EQ(p.scope->itemData(0).toString(), QStringLiteral("current"));
    EXPECT_EQ(p.scope->itemData(1).toString(), QStringLiteral("all"));
    EXPECT_EQ(p.scope->currentIndex(), 0);
    EXPECT_TRUE(entry_enabled(p.scope, 0));

    EXPECT_EQ(p.font_size->minimum(), 10);
    EXPECT_EQ(p.font_size->maximum(), 30);
    EXPECT_EQ(p.font_size->value(), 15);
    EXPECT_EQ(p.font_size->suffix(), QStringLiteral(" pt"));
    EXPECT_EQ(p.view->font().pointSize(), 15);
    EXPECT_TRUE(p.view->isReadOnly());
    EXPECT_EQ(p.view->placeholderText(), QStringLiteral("尚無可預覽的小說內容"));
    EXPECT_EQ(p.copy->text(), QStringLiteral("複製預覽內容"));
    EXPECT_EQ(p.close->text(), QStringLiteral("關閉"));
    EXPECT_EQ(p.status->text(), QStringLiteral("只讀預覽，不會修改小說內容"));

    // The content is trimmed of Unicode white space (U+3000 included) at both ends only.
    const QString expected = QStringLiteral("第一章 入港\n\n船靠岸了。\n他下船。");
    EXPECT_EQ(dialog.render_current_chapter(), expected);
    EXPECT_EQ(p.view->toPlainText(), expected);
    // 第一章入港 gives 5 (the space in the title is not counted), 船靠岸了。 gives 5 and 他下船。 gives 4, so
    // 14.
    EXPECT_EQ(p.count->text(), QStringLiteral("字數：14"));
}

TEST(NovelPreviewDialog, WithoutCurrentChapterShowsWholeNovelAndLocksCurrentScope) {
    const NovelDocument book = two_chapter_book();
    const QString expected = QStringLiteral(
        "霧港紀事\n\n\n第一章 入港\n\n船靠岸了。\n他下船。\n\n\n第二章 夜市\n\n（本章尚無正文）");
    // An empty id and an id not in the book both leave no current chapter.
    for (const QString& id : {QString(), QStringLiteral("0123456789abcdef0123456789abcdef")}) {
        SCOPED_TRACE(id.toStdString());
        NovelPreviewDialog dialog(book, id);
        const PreviewParts p = parts_of(dialog);
        EXPECT_EQ(dialog.current_chapter(), nullptr);
        EXPECT_EQ(p.scope->currentIndex(), 1);
        // With no current chapter the 目前章節 entry is disabled and the scope falls to the whole
        // novel at index 1.
        EXPECT_FALSE(entry_enabled(p.scope, 0));
        EXPECT_EQ(dialog.render_current_chapter(), QStringLiteral("尚未選擇章節。"));
        EXPECT_EQ(dialog.render_full_novel(), expected);
        EXPECT_EQ(p.view->toPlainText(), expected);
        // 4 + 14 + 5 + 8: titles and the placeholder count, white space does not.
        EXPECT_EQ(p.count->text(), QStringLiteral("字數：31"));
    }
}

TEST(NovelPreviewDialog, PlaceholdersAreShownAndCounted) {
    struct Case {
        const char* name;
        NovelDocument book;
        bool on_first_chapter;
        QString text;
        QString count;
    };
    // 星河 gives 2, plus 8 for （尚未建立章節）, making 10. A blank title becomes 未命名小說, giving 5 + 8 = 13.
    // 序章 gives 2, plus 8 for （本章尚無正文）, making 10, so the full-width brackets count too.
    const QList<Case> cases{
        {"book without chapters", NovelDocument(QStringLiteral("\u3000星河 ")), false,
         QStringLiteral("星河\n\n\n（尚未建立章節）"), QStringLiteral("字數：10")},
        {"blank novel title", NovelDocument(QStringLiteral(" \t")), false,
         QStringLiteral("未命名小說\n\n\n（尚未建立章節）"), QStringLiteral("字數：13")},
        {"blank chapter content", NovelDocument(QStringLiteral("書"), {Chapter(QStringLiteral("序章"), QStringLiteral("\u3000 \n"))}),
         true, QStringLiteral("序章\n\n（本章尚無正文）"), QStringLiteral("字數：10")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Books without chapters pass an empty id, since chapters[0] would not exist.
        const QString id = c.on_first_chapter ? c.book.chapters[0].chapter_id : QString();
        NovelPreviewDialog dialog(c.book, id);
        const PreviewParts p = parts_of(dialog);
        EXPECT_EQ(p.view->toPlainText(), c.text);
        EXPECT_EQ(p.count->text(), c.count);
    }
}

TEST(NovelPreviewDialog, CountUsesCodePointsAndThousandsSeparator) {
    // 1,233 CJK characters, one character outside the BMP, separated by assorted white space.
    QString content;
    // Every tenth 字 is followed by U+3000, U+00A0 and a newline, none of which is counted.
    for (int i = 0; i < 1233; ++i) content += (i % 10 == 9) ? QStringLiteral("字\u3000\u00a0\n") : QStringLiteral("字");
    // U+20000 takes two UTF-16 units but counts once; a count by units would give 1,236.
    content += QString::fromUcs4(U"\U00020000");
    const NovelDocument book(QStringLiteral("書"), {Chapter(QStringLiteral("章"), content)});
    NovelPreviewDialog dialog(book, book.chapters[0].chapter_id);
    // Title 1 + content 1,234.
    EXPECT_EQ(parts_of(dialog).count->text(), QStringLiteral("字數：1,235"));
}

TEST(NovelPreviewDialog, SwitchingScopeRerendersAndKeepsFontSize) {
    const NovelDocument book = two_chapter_book();
    NovelPreviewDialog dialog(book, book.chapters[1].chapter_id);
    const PreviewParts p = parts_of(dialog);
    const QFont dialog_font_before = dialog.font();

    p.font_size->setValue(22);
    EXPECT_EQ(p.view->font().pointSize(), 22);
    // The size belongs to the view alone.
    EXPECT_EQ(dialog.font(), dialog_font_before);
    // The count label also keeps the dialog's font size, not the spin box value.
    EXPECT_EQ(p.count->font().pointSize(), dialog_font_before.pointSize());

    // Index 1 is the whole novel; its count matches the 31 of the test above.
    p.scope->setCurrentIndex(1);
    EXPECT_EQ(p.view->toPlainText(), dialog.render_full_novel());
    EXPECT_EQ(p.count->text(), QStringLiteral("字數：31"));
    EXPECT_EQ(p.font_size->value(), 22);
    EXPECT_EQ(p.view->font().pointSize(), 22);

    p.scope->setCurrentIndex(0);
    // Back on the current chapter, which is the second one: 第二章夜市 gives 5, plus 8 for the
    // placeholder, making 13.
    EXPECT_EQ(p.view->toPlainText(), QStringLiteral("第二章 夜市\n\n（本章尚無正文）"));
    EXPECT_EQ(p.count->text(), QStringLiteral("字數：13"));
    EXPECT_EQ(p.view->font().pointSize(), 22);
}

TEST(NovelPreviewDialog, CopyPutsViewOnClipboardAndEmptyViewCopiesNothing) {
    const NovelDocument book = two_chapter_book();
    NovelPreviewDialog dialog(book, book.chapters[0].chapter_id);
    const PreviewParts p = parts_of(dialog);
    QClipboard* clipboard = QGuiApplication::clipboard();

    // A known old value, so an unchanged clipboard can be told apart from an overwritten one.
    clipboard->setText(QStringLiteral("舊的剪貼簿"));
    QTest::mouseClick(p.copy, Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), QStringLiteral("第一章 入港\n\n船靠岸了。\n他下船。"));
    EXPECT_EQ(p.status->text(), QStringLiteral("預覽內容已複製"));

    clipboard->setText(QStringLiteral("舊的剪貼簿"));
    // The status is reset by hand to the read-only note, so the check below shows copy_preview did
    // not set it again.
    p.status->setText(QStringLiteral("只讀預覽，不會修改小說內容"));
    p.view->clear();
    // With an empty view, copy_preview leaves both the clipboard and the status untouched.
    dialog.copy_preview();
    EXPECT_EQ(clipboard->text(), QStringLiteral("舊的剪貼簿"));
    EXPECT_EQ(p.status->text(), QStringLiteral("只讀預覽，不會修改小說內容"));
}

TEST(NovelPreviewDialog, CloseButtonRejects) {
    const NovelDocument book = two_chapter_book();
    NovelPreviewDialog dialog(book, QString());
    // Shown first, so that isVisible turning false proves the click closed it.
    dialog.show();
    QTest::mouseClick(parts_of(dialog).close, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}
