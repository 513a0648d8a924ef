/*
 * Checks the genre combo box: it offers a blank item followed by the twenty built-in genres, is
 * editable with a placeholder, trims text handed to setText and selects the matching built-in item
 * when there is one, and never turns typed text into a new item.
 */
#include "app/books/novel_genres.h"
#include "app/ui/novel_genre_combo_box.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Collects every item text in order, the blank first item included, so a whole list can be
// compared against the blank plus NOVEL_GENRES in one check.
QStringList items(const QComboBox& box) {
    QStringList texts;
    for (int i = 0; i < box.count(); ++i) texts << box.itemText(i);
    return texts;
}

TEST(NovelGenreComboBox, OffersBlankThenBuiltInGenres) {
    NovelGenreComboBox box;
    EXPECT_EQ(NOVEL_GENRES.size(), 20);
    EXPECT_EQ(items(box), QStringList{QString()} + NOVEL_GENRES);
    EXPECT_TRUE(box.isEditable());
    EXPECT_EQ(box.lineEdit()->placeholderText(), QStringLiteral("選擇書籍風格，或直接輸入自訂類型"));
    EXPECT_EQ(box.text(), QString());
}

TEST(NovelGenreComboBox, SetTextSelectsBuiltInOrShowsTypedText) {
    struct Case {
        QString value;
        QString text;
        int index;  // -1: typed text, the current item is not checked
    };
    // The indexes are combo positions, one past the genre's place in NOVEL_GENRES because item 0
    // is the blank. Trimming also removes the ideographic space U+3000, text that only partly
    // matches a genre stays typed text, and an all-blank value comes back empty with the blank
    // item current.
    const Case cases[] = {
        {QStringLiteral("  武俠小說 \u3000"), QStringLiteral("武俠小說"), 6},
        {QStringLiteral("輕小說"), QStringLiteral("輕小說"), 18},
        {QStringLiteral(" 宮鬥小說 "), QStringLiteral("宮鬥小說"), -1},
        {QStringLiteral("武俠"), QStringLiteral("武俠"), -1},
        {QStringLiteral("   "), QString(), 0},
    };
    NovelGenreComboBox box;
    for (const Case& c : cases) {
        box.setText(c.value);
        EXPECT_EQ(box.text(), c.text) << c.value.toStdString();
        if (c.index >= 0) {
            EXPECT_EQ(box.currentIndex(), c.index) << c.value.toStdString();
        }
        // The count stays 21 (the blank plus 20 genres) after every setText, so neither a built-in
        // nor a typed value adds an item.
        EXPECT_EQ(box.count(), 21) << c.value.toStdString();
    }
}

TEST(NovelGenreComboBox, TypedGenreIsNotAddedAsAnItem) {
    NovelGenreComboBox box;
    box.show();
    box.lineEdit()->clear();
    QTest::keyClicks(box.lineEdit(), QStringLiteral("Cyberpunk"));
    // An editable QComboBox by default inserts the text entered with Return as a new item; the
    // list check below shows this box keeps only its fixed items.
    QTest::keyClick(box.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(box.text(), QStringLiteral("Cyberpunk"));
    EXPECT_EQ(items(box), QStringList{QString()} + NOVEL_GENRES);
}

}  // namespace
