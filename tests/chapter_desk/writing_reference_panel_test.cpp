/*
 * Checks the writing reference panel against a temporary book that holds two chapters and two
 * characters. `set_chapter` only starts a rebuild, so each test waits for the `refreshed` signal
 * before it reads the panel. The fixture saves the novel and character stores before it builds the
 * panel, and `rows` reads the display text of the entry list. The tests cover how the panel lists
 * entries, filters them by category, scope and search, and fills its status and detail text. They
 * also check that only the last requested chapter is shown and how failures of unreadable stores
 * are reported.
 */
#include "app/chapters/desk/writing_reference_panel.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "tests/chapter_desk/desk_store_messages.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"
#include "tests/support/utf8.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// Each test file keeps its helpers in a namespace of its own: the area is also built as one unit.
namespace writing_reference_panel_test {

namespace {

class WritingReferencePanelTest : public ::testing::Test {
public:
    TempFolder book;
    // `paths` is built from `book`, so `book` must stay declared above it: members are initialised
    // in declaration order.
    BookPaths paths{book.path()};
    std::unique_ptr<WritingReferencePanel> panel;

    void SetUp() override {
        NovelDocument document(utf8("霧港紀事"));
        // The arguments are title, content, summary, notes and id. The second chapter's content
        // names 林風, and that is why the 林風 entries are starred as related to it while the 沈舟
        // entries are not.
        document.chapters = {Chapter(utf8("第一回"), utf8("港口"), {}, {}, QStringLiteral("c1")),
                             Chapter(utf8("第二回"), utf8("林風走進夜市。"), {}, {}, QStringLiteral("c2"))};
        NovelRepository(paths.novel()).save(document);
        CharacterRepository(paths.characters()).save_all(
            {Character({.name = utf8("林風"), .role = utf8("主角"), .character_id = QStringLiteral("p1")}),
             Character({.name = utf8("沈舟"), .character_id = QStringLiteral("p2")})});
        // The panel is made only after both stores are written, so its first rebuild reads this
        // data.
        panel = std::make_unique<WritingReferencePanel>(book.path());
    }

    void point_at(const QString& chapter_id) {
        // The spy exists before `set_chapter` is called, so a `refreshed` signal is not missed. A
        // failed `ASSERT_TRUE` here leaves only this helper, not the test that calls it.
        QSignalSpy refreshed(panel.get(), &WritingReferencePanel::refreshed);
        panel->set_chapter(chapter_id);
        ASSERT_TRUE(refreshed.wait(20000));
    }

    QStringList rows() const {
        QStringList texts;
        const QAbstractItemModel* model = panel->entry_list->model();
        // Column 0 holds the whole entry text, including the star, the bracketed category and the
        // second line.
        for (int i = 0; i < model->rowCount(); ++i) texts << model->index(i, 0).data().toString();
        return texts;
    }
};

}  // namespace

TEST_F(WritingReferencePanelTest, BuildsFiltersAndShowsTheSelectedEntry) {
    // Before any chapter is set, the status shows the text for "no chapter chosen".
    EXPECT_EQ(panel->status_label->text(), utf8("尚未選擇章節"));
    panel->set_chapter(QStringLiteral("c2"));
    // `set_chapter` returns before the rebuild ends: the refreshing text and `is_refreshing` show
    // the pending state. The spy below is attached afterwards, so the signal arrives later through
    // the event loop.
    EXPECT_EQ(panel->status_label->text(), WritingReferencePanel::REFRESHING_TEXT);
    EXPECT_TRUE(panel->is_refreshing());
    QSignalSpy refreshed(panel.get(), &WritingReferencePanel::refreshed);
    ASSERT_TRUE(refreshed.wait(20000));

    // The three starred entries come first and make up the "本章相關 3 筆" count below. Each text is a
    // bracketed category and name, then a line break and a short detail.
    EXPECT_EQ(rows(), utf8_list({"★ [章節銜接] 本章與前後章銜接\n第 2 章《第二回》", "★ [人物資料] 林風\n主角",
                                 "★ [人物狀態] 林風\n存活｜未記錄｜未知", "[人物狀態] 沈舟\n存活｜未記錄｜未知",
                                 "[人物資料] 沈舟\n人物完整資料"}));
    EXPECT_EQ(panel->entry_list->currentIndex().row(), 0);
    // The first row is selected, so its detail is shown. The character count 7 is the length of
    // 林風走進夜市。, and the previous chapter line quotes 第一回's content 港口.
    EXPECT_EQ(panel->detail_box->toPlainText(),
              utf8("【章節銜接】本章與前後章銜接\n第 2 章《第二回》\n\n目前：第 2 章《第二回》\n本章摘要：尚未填寫\n"
                   "本章備註：無\n正文字數：7\n上一章《第一回》：港口"));
    // The status reads as chapter title, then shown / total entries, then the related count.
    EXPECT_EQ(panel->status_label->text(), utf8("《第二回》｜顯示 5／5 筆｜本章相關 3 筆"));

    panel->entry_list->setCurrentIndex(panel->entry_list->model()->index(4, 0));
    EXPECT_TRUE(panel->detail_box->toPlainText().startsWith(utf8("【人物資料】沈舟\n人物完整資料\n\n姓名：沈舟")));

    // The category filter works on item data, here "character", and not on the shown label.
    panel->category_box->setCurrentIndex(panel->category_box->findData(QStringLiteral("character")));
    EXPECT_EQ(rows(), utf8_list({"★ [人物資料] 林風\n主角", "[人物資料] 沈舟\n人物完整資料"}));
    panel->scope_box->setCurrentText(WritingReferencePanel::SCOPE_RELATED_ONLY);
    // Related-only scope keeps just the starred character entry. The status below still reports 5
    // in total and 3 related, because those counts ignore the filters.
    EXPECT_EQ(rows(), utf8_list({"★ [人物資料] 林風\n主角"}));
    EXPECT_EQ(panel->status_label->text(), utf8("《第二回》｜顯示 1／5 筆｜本章相關 3 筆"));
    panel->category_box->setCurrentIndex(0);
    panel->scope_box->setCurrentIndex(0);
    // The blanks around the search text are ignored, and both 沈舟 entries match.
    panel->search_edit->setText(utf8(" 沈舟 "));
    EXPECT_EQ(rows(), utf8_list({"[人物狀態] 沈舟\n存活｜未記錄｜未知", "[人物資料] 沈舟\n人物完整資料"}));
    panel->search_edit->setText(utf8("沒有這個"));
    EXPECT_TRUE(rows().isEmpty());
    // With nothing left to show, the detail box gives a message instead of staying empty.
    EXPECT_EQ(panel->detail_box->toPlainText(), utf8("沒有符合目前篩選條件的資料。"));
    EXPECT_EQ(panel->status_label->text(), utf8("《第二回》｜顯示 0／5 筆｜本章相關 3 筆"));

    // An empty chapter id clears the list, the detail and the pending rebuild.
    panel->set_chapter(QString());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(panel->detail_box->toPlainText().isEmpty());
    EXPECT_EQ(panel->status_label->text(), utf8("尚未選擇章節"));
    EXPECT_FALSE(panel->is_refreshing());
}

TEST_F(WritingReferencePanelTest, OnlyTheChapterStillCurrentIsShown) {
    QSignalSpy refreshed(panel.get(), &WritingReferencePanel::refreshed);
    panel->set_chapter(QStringLiteral("c1"));
    // The second request comes before the first finishes. Only the c2 result may arrive, so
    // `refreshed` fires once.
    panel->set_chapter(QStringLiteral("c2"));
    ASSERT_TRUE(refreshed.wait(20000));
    // The short extra wait gives a late c1 delivery time to show up in the spy count.
    QTest::qWait(100);  // the dropped rebuild of c1 delivers nothing
    EXPECT_EQ(refreshed.count(), 1);
    ASSERT_TRUE(panel->result().has_value());
    EXPECT_EQ(panel->result()->chapter_id, QStringLiteral("c2"));

    // A chapter deleted meanwhile: an empty result.
    point_at(QStringLiteral("c9"));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(panel->detail_box->toPlainText(), utf8("沒有符合目前篩選條件的資料。"));
    // An unknown id still yields a result, but one with an empty title and no entries, so every
    // count is 0.
    EXPECT_EQ(panel->status_label->text(), utf8("《》｜顯示 0／0 筆｜本章相關 0 筆"));
}

TEST_F(WritingReferencePanelTest, UnreadableStoresShowTheirFailureAndChangeNothing) {
    point_at(QStringLiteral("c2"));
    // The callback runs once for each store, with that store made unreadable and its expected
    // message passed in. Each refresh must then end with no result, an empty list and the failure
    // text.
    testenv::with_each_store_unreadable(book.path(), reference_store_messages(paths), [&](const QString& message) {
        QSignalSpy refreshed(panel.get(), &WritingReferencePanel::refreshed);
        panel->refresh_button->click();
        ASSERT_TRUE(refreshed.wait(20000));
        EXPECT_TRUE(rows().isEmpty());
        EXPECT_FALSE(panel->result().has_value());
        const QString shown = panel->detail_box->toPlainText();
        ASSERT_TRUE(shown.startsWith(utf8("讀取寫作資料失敗：")));
        // `mid` drops the failure prefix by its length in UTF-16 units, so only the store's own
        // message is compared.
        testenv::expect_store_message(shown.mid(QStringLiteral("讀取寫作資料失敗：").size()), message, true);
        EXPECT_EQ(panel->status_label->text(), utf8("資料讀取失敗"));
    });
    // Once the stores are readable again, the same chapter rebuilds with all five entries.
    point_at(QStringLiteral("c2"));
    EXPECT_EQ(rows().size(), 5);
}

}  // namespace writing_reference_panel_test
