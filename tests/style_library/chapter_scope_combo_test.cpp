/*
 * Checks that fill_chapter_scope replaces a combo box's items with one item per chapter that has
 * non-blank text. A whole-book item comes first only when two or more chapters qualify.
 * chosen_chapter_id maps the current item back to its chapter id, or to an empty string for the
 * whole book or an empty combo.
 */
#include "app/style_library/chapter_scope_combo.h"

#include <QComboBox>
#include <gtest/gtest.h>

namespace {

// Passes the id as the fifth Chapter argument and leaves the third and fourth empty.
Chapter scope_chapter(const QString& id, const QString& title, const QString& content) {
    return Chapter(title, content, QString(), QString(), id);
}

QStringList scope_labels(const QComboBox& combo) {
    QStringList labels;
    for (int i = 0; i < combo.count(); ++i) labels << combo.itemText(i);
    return labels;
}

}  // namespace

TEST(ChapterScopeComboTest, ListsTheChaptersWithTextAfterTheWholeBook) {
    const NovelDocument book(QStringLiteral("北境"),
                             {scope_chapter("c1", "序章", QStringLiteral("他走了。\n\n　她說：「好。」")),
                              scope_chapter("c2", "空白", QStringLiteral(" \n\u3000 ")),
                              scope_chapter("c3", "長章", QStringLiteral("雪").repeated(1234) + QStringLiteral(" \n雨")),
                              scope_chapter("c4", "無字", QString())});
    QComboBox combo;
    // This leftover item shows that the fill clears existing entries first.
    combo.addItem(QStringLiteral("舊項目"), QStringLiteral("old"));
    fill_chapter_scope(&combo, book);
    // Counts skip whitespace: c1 has 4 + 7 = 11 characters once the full-width space is dropped,
    // and c3 has 1234 + 1 = 1235, shown with a separator. c2 and c4 have no text, so the
    // whole-book label says 2.
    EXPECT_EQ(scope_labels(combo),
              (QStringList{"分析全書（2 章）", "序章｜約 11 字", "長章｜約 1,235 字"}));
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(chosen_chapter_id(&combo), QString());
    combo.setCurrentIndex(2);
    EXPECT_EQ(chosen_chapter_id(&combo), QStringLiteral("c3"));
    combo.setCurrentIndex(1);
    EXPECT_EQ(chosen_chapter_id(&combo), QStringLiteral("c1"));
}

TEST(ChapterScopeComboTest, OneChapterWithTextHasNoWholeBookItemAndNoneHasNoItem) {
    QComboBox combo;
    fill_chapter_scope(&combo, NovelDocument(QStringLiteral("北境"), {scope_chapter("c1", "空白", QStringLiteral("　")),
                                                                     scope_chapter("c2", "唯一", QStringLiteral("雪落下。"))}));
    EXPECT_EQ(scope_labels(combo), QStringList{"唯一｜約 4 字"});
    EXPECT_EQ(chosen_chapter_id(&combo), QStringLiteral("c2"));

    fill_chapter_scope(&combo, NovelDocument(QStringLiteral("北境"), {scope_chapter("c1", "空白", QStringLiteral(" "))}));
    // With no chapter that has text the combo stays empty, and chosen_chapter_id falls back to an
    // empty string.
    EXPECT_EQ(combo.count(), 0);
    EXPECT_EQ(chosen_chapter_id(&combo), QString());
}
