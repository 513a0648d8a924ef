/*
 * Tests GrowthRecordPanel, a three-tab page that shows the growth log, the story events and the
 * error records of a book created in a temporary folder. The fixture opens the book's stores
 * directly and routes the page's message boxes to a ScriptedPrompter, which records each box and
 * answers each confirmation from a queue. A hook fills every StoryEventDialog the page opens from
 * a queued lambda and then clicks save. The tests cover table order and the type filter, which
 * buttons show on each tab, adding, correcting and deleting story events, and deleting error
 * records. They also check that unreadable or unwritable files leave the disk byte-identical and
 * that data_changed is not emitted.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/growth/growth_record_panel.h"
#include "app/story_events/story_event_dialog.h"
#include "app/story_events/story_event_repository.h"
#include "app/world/world_schema_registry.h"
#include "tests/common/qstring_printer.h"
#include "tests/growth/growth_test_support.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

using EventFill = std::function<void(StoryEventDialog&)>;

// Every event shares entity_id "x" and the source "manual". Only the id, type, name and time vary,
// so rows can be told apart by name and ordered by time.
GrowthEvent page_event(const QString& id, const QString& entity_type, const QString& name,
                       const QString& time = growth_test::TIME) {
    return GrowthEvent({.entity_type = entity_type,
                        .entity_id = "x",
                        .entity_name = name,
                        .event_type = QStringLiteral("建立"),
                        .source = QStringLiteral("manual"),
                        .event_id = id,
                        .created_at = time});
}

// chapter_id is "c-" plus the title, matching the ids write_chapters gives its chapters, so the
// form can find the chapter an event belongs to. The content is a fixed prefix plus the id.
StoryEvent page_story_event(const QString& id, const QString& chapter_title, qint64 sequence,
                            const QString& type = QStringLiteral("dialogue")) {
    StoryEvent::Fields f;
    f.chapter_id = "c-" + chapter_title;
    f.chapter_title = chapter_title;
    f.sequence = sequence;
    f.event_type = type;
    f.actor_name = QStringLiteral("林青");
    f.content = QStringLiteral("內容") + id;
    f.event_id = id;
    f.created_at = testenv::OLD_TIME;
    return StoryEvent(f);
}

// Members are initialised in declaration order: root needs folder, paths needs root, and the
// stores need paths. Moving a member above the one it uses breaks the fixture.
class GrowthRecordPanelTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
    BookPaths paths{root};
    GrowthRecordRepository log{paths.growth_history()};
    StoryEventRepository story_store{paths.story_events()};
    NovelRepository novel{paths.novel()};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
    // The panel is made in open(), not in the fixture, so each test can write its files first. The
    // panel reads the stores when it is constructed.
    std::unique_ptr<GrowthRecordPanel> panel;
    // The spy is attached right after construction, so it counts only emissions caused by the
    // test's actions.
    std::unique_ptr<QSignalSpy> changed;
    // What the fake author does in each form before saving; a form left open after saving is
    // counted, with what its person field still held, and cancelled.
    QList<EventFill> fills;
    QStringList left_open_with;

    // Each chapter's id is "c-" plus its title. Saving replaces the whole novel document.
    void write_chapters(const QStringList& titles) {
        QList<Chapter> chapters;
        for (const QString& title : titles) chapters.append(Chapter(title, {}, {}, {}, "c-" + title));
        novel.save(NovelDocument(QStringLiteral("青雲記"), chapters));
    }

    void open() {
        panel = std::make_unique<GrowthRecordPanel>(log);
        changed = std::make_unique<QSignalSpy>(panel.get(), &GrowthRecordPanel::data_changed);
        // Each form takes the first queued fill. An ASSERT failure here leaves only the lambda,
        // and the test itself goes on. If saving failed, the dialog is still visible: the hook
        // records the person field and rejects the dialog so the modal call returns.
        panel->on_dialog_shown = [this](StoryEventDialog* dialog) {
            ASSERT_FALSE(fills.isEmpty()) << "an unexpected form opened";
            fills.takeFirst()(*dialog);
            dialog->save_button->click();
            if (dialog->isVisible()) {
                left_open_with << dialog->actor_edit->text();
                dialog->reject();
            }
        };
    }

    // The record id is stored under RECORD_ID_ROLE in column 0, apart from the displayed text.
    static QString cell(QTableView* table, int row, int column, int role = Qt::DisplayRole) {
        return table->model()->index(row, column).data(role).toString();
    }
    static QStringList column(QTableView* table, int column_index) {
        QStringList texts;
        for (int row = 0; row < table->model()->rowCount(); ++row) texts << cell(table, row, column_index);
        return texts;
    }
    // Selects by record id rather than by row, because the panel sorts the rows. An absent id adds
    // a failure and leaves the selection as it was.
    static void select_row(QTableView* table, const QString& id) {
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (cell(table, row, 0, GrowthRecordPanel::RECORD_ID_ROLE) == id)
                return table->setCurrentIndex(table->model()->index(row, 0));
        ADD_FAILURE() << "no row of " << id.toStdString();
    }
    QStringList filter_texts() const {
        QStringList texts;
        for (int i = 0; i < panel->type_filter->count(); ++i) texts << panel->type_filter->itemText(i);
        return texts;
    }
    // findText returns -1 for unknown text, which clears the combo's selection.
    void choose_filter(const QString& text) { panel->type_filter->setCurrentIndex(panel->type_filter->findText(text)); }
    QStringList stored_story_ids() const {
        QStringList ids;
        for (const StoryEvent& event : story_store.load_all()) ids << event.event_id();
        return ids;
    }
};

TEST_F(GrowthRecordPanelTest, TheGrowthTablesShowTheLogNewestFirstUnderTheFilter) {
    WorldSchemaRegistry registry(root);
    // The custom category's type key is "world:" followed by its category_id.
    const CustomCategoryDefinition treasure = registry.create_definition(QStringLiteral("法寶"), {QStringLiteral("品階")});
    registry.save_definitions({treasure});
    const QString custom_type = "world:" + treasure.category_id();
    GrowthError failed({.operation = QStringLiteral("記錄設定成長"),
                        .message = QStringLiteral("磁碟已滿"),
                        .entity_type = custom_type,
                        .entity_name = QStringLiteral("鎮魂鈴"),
                        .context = QStringLiteral("補充"),
                        .error_id = "r2",
                        .created_at = "2024-05-06T07:08:09+00:00"});
    // Every event but e7 shares one time. e7 is later, so it must head the table.
    log.save({page_event("e1", "character", QStringLiteral("林青")), page_event("e2", "relation", QStringLiteral("師徒")),
              page_event("e3", "system", QStringLiteral("系統事件")), page_event("e4", "world:item", QStringLiteral("玉佩")),
              page_event("e5", custom_type, QStringLiteral("鎮魂鈴")),
              page_event("e6", "world:custom_0123456789ab", QStringLiteral("無名")),
              page_event("e7", "chapter", QStringLiteral("序章"), "2024-05-06T07:08:09+00:00")},
             {growth_test::error("r1"), failed});
    story_store.save_all({page_story_event("s1", QStringLiteral("序章"), 1)});
    open();

    // The summary counts every record in each store and ignores the filter, which the loop below
    // confirms.
    EXPECT_EQ(panel->summary_label->text(), QStringLiteral("成長 7 筆｜正文事件 1 筆｜錯誤 2 筆"));
    const QStringList filters = filter_texts();
    // The last entry comes from the one custom category defined above. The damaged-store test
    // expects 3 + 15 entries when none is defined.
    ASSERT_EQ(filters.size(), 3 + 15 + 1);
    EXPECT_EQ(filters.mid(0, 4),
              QStringList({QStringLiteral("全部類型"), QStringLiteral("人物"), QStringLiteral("關係／聯動"), QStringLiteral("物品")}));
    EXPECT_EQ(filters.last(), QStringLiteral("自訂｜法寶"));

    // Events with equal times appear in reverse storage order: e7, then e6 down to e1. A known
    // type shows its label, "chapter" shows as stored, and the undefined custom key shows without
    // its "world:" prefix.
    EXPECT_EQ(column(panel->growth_table, 1),
              QStringList({"chapter", "custom_0123456789ab", QStringLiteral("法寶"), QStringLiteral("物品"),
                           QStringLiteral("系統"), QStringLiteral("關係／聯動"), QStringLiteral("人物")}));
    // The ISO time is shown as date, time and "UTC".
    EXPECT_EQ(cell(panel->growth_table, 0, 0), "2024-05-06 07:08:09 UTC");
    EXPECT_EQ(cell(panel->growth_table, 0, 0, GrowthRecordPanel::RECORD_ID_ROLE), "e7");
    // Row 6 is e1, the oldest row. Column 7 holds its source.
    EXPECT_EQ(cell(panel->growth_table, 6, 7), "manual");
    // The error r2, which has the later time, comes first and shows its custom category's name.
    EXPECT_EQ(column(panel->error_table, 2), QStringList({QStringLiteral("法寶"), QStringLiteral("系統")}));
    EXPECT_EQ(cell(panel->error_table, 0, 0, GrowthRecordPanel::RECORD_ID_ROLE), "r2");
    EXPECT_EQ(cell(panel->error_table, 0, 5), QStringLiteral("補充"));

    const QList<QPair<QString, QStringList>> filtered = {
        {QStringLiteral("人物"), {QStringLiteral("林青")}},
        {QStringLiteral("關係／聯動"), {QStringLiteral("師徒")}},
        {QStringLiteral("物品"), {QStringLiteral("玉佩")}},
        {QStringLiteral("自訂｜法寶"), {QStringLiteral("鎮魂鈴")}},
    };
    // Filtering narrows only the growth table. Each filter keeps the single matching event.
    for (const auto& [filter, names] : filtered) {
        choose_filter(filter);
        EXPECT_EQ(column(panel->growth_table, 2), names) << filter.toStdString();
        EXPECT_EQ(panel->summary_label->text(), QStringLiteral("成長 7 筆｜正文事件 1 筆｜錯誤 2 筆"));
    }

    // The choice survives a reload while its category exists; once it is gone the events show the bare key.
    panel->reload();
    EXPECT_EQ(panel->type_filter->currentText(), QStringLiteral("自訂｜法寶"));
    registry.save_definitions({});
    panel->reload();
    EXPECT_EQ(panel->type_filter->currentText(), QStringLiteral("全部類型"));
    EXPECT_EQ(cell(panel->growth_table, 2, 1), treasure.category_id());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// Column 0 is the sequence, 1 the chapter title, 2 the type and 5 the target.
TEST_F(GrowthRecordPanelTest, TheStoryEventTableSortsByChapterAndSequenceDescending) {
    StoryEvent::Fields target = page_story_event("t", QStringLiteral("乙"), 3, "item_gain").fields();
    target.target_name = QStringLiteral("玉佩");
    target.target_category = "item";
    target.location_name = QStringLiteral("山門");
    target.confidence = QStringLiteral("低");
    target.evidence = QStringLiteral("他拾起玉佩。");
    StoryEvent::Fields no_category = page_story_event("n", QStringLiteral("乙"), 2).fields();
    no_category.target_name = QStringLiteral("白霜");
    StoryEvent::Fields no_name = page_story_event("c", QStringLiteral("甲"), 5, "move").fields();
    no_name.target_category = "item";
    story_store.save_all({page_story_event("z", QStringLiteral("甲"), 0), StoryEvent(target), StoryEvent(no_name),
                          StoryEvent(no_category)});
    open();

    // Titles in reverse code-point order (甲 U+7532 after 乙 U+4E59), then the highest sequence first.
    EXPECT_EQ(column(panel->story_table, 0), QStringList({"5", "0", "3", "2"}));
    EXPECT_EQ(column(panel->story_table, 1),
              QStringList({QStringLiteral("甲"), QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("乙")}));
    // Known event types show a label, and the unknown "move" shows as stored.
    EXPECT_EQ(column(panel->story_table, 2),
              QStringList({"move", QStringLiteral("人物發言"), QStringLiteral("取得物品"), QStringLiteral("人物發言")}));
    // The target shows its name with the category in full-width brackets, the name alone when
    // there is no category, and nothing when there is no name, even if a category is set.
    EXPECT_EQ(column(panel->story_table, 5), QStringList({"", "", QStringLiteral("玉佩（item）"), QStringLiteral("白霜")}));
    EXPECT_EQ((QStringList{cell(panel->story_table, 2, 3), cell(panel->story_table, 2, 4), cell(panel->story_table, 2, 6),
                           cell(panel->story_table, 2, 7), cell(panel->story_table, 2, 8)}),
              QStringList({QStringLiteral("林青"), QStringLiteral("山門"), QStringLiteral("內容t"), QStringLiteral("低"),
                           QStringLiteral("他拾起玉佩。")}));
    EXPECT_EQ(cell(panel->story_table, 1, 0, GrowthRecordPanel::RECORD_ID_ROLE), "z");
    select_row(panel->story_table, "n");
    // selected_story_event() follows the table's current index, not the row number.
    ASSERT_TRUE(panel->selected_story_event());
    EXPECT_EQ(panel->selected_story_event()->event_id(), "n");
}

TEST_F(GrowthRecordPanelTest, TheButtonsFollowTheShownTab) {
    open();
    struct Case {
        int tab;
        bool story_buttons;
        bool error_button;
    };
    // The tabs are 0 growth, 1 story events and 2 errors. Going back to 0 checks that the buttons
    // hide again. Refresh and the filter show on every tab.
    for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}, Case{0, false, false}}) {
        panel->tabs->setCurrentIndex(c.tab);
        SCOPED_TRACE(panel->tabs->tabText(c.tab).toStdString());
        for (QPushButton* button : {panel->add_event_button, panel->edit_event_button, panel->delete_event_button})
            EXPECT_EQ(!button->isHidden(), c.story_buttons) << button->text().toStdString();
        EXPECT_EQ(!panel->delete_error_button->isHidden(), c.error_button);
        EXPECT_FALSE(panel->refresh_button->isHidden());
        EXPECT_FALSE(panel->type_filter->isHidden());
    }
}

TEST_F(GrowthRecordPanelTest, StoryEventsAreAddedCorrectedAndDeletedThroughTheForm) {
    write_chapters({QStringLiteral("序章"), QStringLiteral("入門")});
    story_store.save_all({page_story_event("old", QStringLiteral("序章"), 4)});
    open();

    // Index 1 is the second chapter written above, so the combo lists chapters in novel order.
    fills << [](StoryEventDialog& d) {
        d.chapter_combo->setCurrentIndex(1);
        d.actor_edit->setText(QStringLiteral("白霜"));
        d.evidence_edit->setPlainText(QStringLiteral("白霜推門而入。"));
    };
    panel->add_story_event();
    QList<StoryEvent> stored = story_store.load_all();
    ASSERT_EQ(stored.size(), 2);
    // A new event is appended after the stored ones and saved as approved.
    const StoryEvent added = stored[1];
    EXPECT_EQ(added.chapter_id(), QStringLiteral("c-入門"));
    EXPECT_EQ(added.actor_name(), QStringLiteral("白霜"));
    EXPECT_EQ(added.status(), StoryEvent::APPROVED);
    EXPECT_EQ(panel->story_events().size(), 2);
    // Each successful save emits data_changed exactly once.
    EXPECT_EQ(changed->count(), 1);

    select_row(panel->story_table, "old");
    fills << [](StoryEventDialog& d) {
        EXPECT_EQ(d.content_edit->toPlainText(), QStringLiteral("內容old"));
        d.actor_edit->setText(QStringLiteral("林遠"));
    };
    // Emitting doubleClicked directly opens the edit form, just as the edit button would. The form
    // arrives filled with the selected event's content.
    panel->story_table->doubleClicked(panel->story_table->currentIndex());
    stored = story_store.load_all();
    EXPECT_EQ(stored[0].event_id(), "old");
    EXPECT_EQ(stored[0].actor_name(), QStringLiteral("林遠"));
    // Correcting an event keeps its id and sets its source to the manual-correction text. The
    // other event stays exactly as added.
    EXPECT_EQ(stored[0].source(), QStringLiteral("作者手動修正"));
    EXPECT_EQ(stored[1], added);
    EXPECT_EQ(changed->count(), 2);

    select_row(panel->story_table, added.event_id());
    // The first confirmation is declined and changes nothing. The second is accepted and deletes
    // the event.
    prompts.answers << false << true;
    panel->delete_story_event();  // declined
    EXPECT_EQ(stored_story_ids().size(), 2);
    panel->delete_story_event();
    EXPECT_EQ(stored_story_ids(), QStringList({"old"}));
    EXPECT_EQ(prompts.titles(), QStringList(2, QStringLiteral("確認刪除正文事件")));
    // The confirmation quotes the event's evidence text.
    EXPECT_EQ(prompts.shown[0].text,
              QStringLiteral("將刪除「白霜推門而入。」。\n狀態時間軸與一致性結果也會重新計算。確定繼續嗎？"));
    EXPECT_EQ(changed->count(), 3);
    EXPECT_EQ(panel->summary_label->text(), QStringLiteral("成長 0 筆｜正文事件 1 筆｜錯誤 0 筆"));
    EXPECT_TRUE(left_open_with.isEmpty());
    // No form was left open, and every queued fill was used.
    EXPECT_TRUE(fills.isEmpty());
}

// With no chapters or no selection, each action shows one explanatory box and touches no file.
TEST_F(GrowthRecordPanelTest, ActionsWithoutAChapterOrASelectionSayWhy) {
    open();
    panel->add_story_event();
    panel->edit_story_event();
    panel->delete_story_event();
    panel->delete_selected_error();
    QStringList shown;
    for (const auto& box : prompts.shown) shown << box.title + "|" + box.text;
    EXPECT_EQ(shown, QStringList({QStringLiteral("尚無章節|請先在正文書寫建立章節。"), QStringLiteral("尚未選擇|請先選取一筆正文事件。"),
                                  QStringLiteral("尚未選擇|請先選取一筆正文事件。"), QStringLiteral("尚未選擇|請先選取一筆錯誤紀錄。")}));
    EXPECT_EQ(changed->count(), 0);
}

// Deleting an error rewrites only the error list. The events stay, and data_changed is not
// emitted.
TEST_F(GrowthRecordPanelTest, DeletingAnErrorRecordChangesOnlyTheErrors) {
    log.save({growth_test::event("e1")}, {growth_test::error("r1"), growth_test::error("r2")});
    open();
    select_row(panel->error_table, "r1");
    prompts.answers << false << true;
    panel->delete_selected_error();
    EXPECT_EQ(log.load().errors.size(), 2);
    panel->delete_selected_error();
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("確認刪除錯誤紀錄"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("只會刪除這筆錯誤紀錄，不會修改人物、物品、技能或關係資料。\n\n確定繼續嗎？"));
    const GrowthLog after = log.load();
    EXPECT_EQ(after.events, QList<GrowthEvent>({growth_test::event("e1")}));
    EXPECT_EQ(after.errors, QList<GrowthError>({growth_test::error("r2")}));
    EXPECT_EQ(column(panel->error_table, 4), QStringList({QStringLiteral("磁碟已滿")}));
    EXPECT_EQ(changed->count(), 0);
}

// Each store of the page damaged in a book that otherwise opens: the page shows the store's
// message, holds nothing, and leaves the damaged file as it is whatever the author does next.
TEST_F(GrowthRecordPanelTest, ADamagedStoreShowsItsBoxAndStaysByteIdentical) {
    // followed_by_cause marks a message that is a prefix followed by the underlying read error.
    struct Case {
        const char* what;
        QString path;
        QByteArray bytes;
        QString message;
        bool followed_by_cause;
    };
    const QList<Case> cases = {
        {"growth log", paths.growth_history(), "{\"events\": {}}", QStringLiteral("成長紀錄內容格式不正確。"), false},
        {"story events", paths.story_events(), "[]", QStringLiteral("正文事件庫格式不正確。"), false},
        {"custom categories", paths.custom_categories(), "{\"categories\": [", QStringLiteral("無法讀取自訂分類："), true},
    };
    write_chapters({QStringLiteral("序章")});
    log.save({growth_test::event("e1")}, {growth_test::error("r1")});
    story_store.save_all({page_story_event("s1", QStringLiteral("序章"), 1)});
    // The book's data folder, which holds every store. Its healthy files are captured once, so
    // each case restores them before damaging one file.
    const QString data = QFileInfo(paths.novel()).absolutePath();
    const testenv::Files sound = testenv::files_under(data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::write_files(data, sound);
        testenv::write_file(c.path, c.bytes);
        const testenv::Files before = testenv::files_under(data);
        prompts.shown.clear();

        open();
        ASSERT_EQ(prompts.titles(), QStringList({QStringLiteral("讀取失敗")}));
        testenv::expect_store_message(prompts.shown[0].text, c.message, c.followed_by_cause);
        for (QTableView* table : {panel->growth_table, panel->story_table, panel->error_table})
            EXPECT_EQ(table->model()->rowCount(), 0);
        // No custom category exists in this test, so only the built-in entries remain even when
        // the categories file is the damaged one.
        EXPECT_EQ(panel->type_filter->count(), 3 + 15);

        // Adding is refused with a box that names the damaged file. Refreshing reads the stores
        // again and shows the read-failure box again.
        panel->add_story_event();  // refused before any form opens
        panel->refresh_button->click();
        EXPECT_EQ(prompts.titles().mid(1), QStringList({QStringLiteral("無法編輯"), QStringLiteral("讀取失敗")}));
        EXPECT_TRUE(prompts.shown[1].text.contains(QFileInfo(c.path).fileName()));
        // Every file under the data folder is compared byte for byte with the state before the
        // page opened.
        EXPECT_EQ(testenv::files_under(data), before);
        EXPECT_EQ(changed->count(), 0);
    }
}

// Adding and correcting both read the novel again when they start. A novel damaged after opening
// stops both before any form opens, with the novel's read-failure box.
TEST_F(GrowthRecordPanelTest, ANovelDamagedAfterOpeningStopsAddingAndCorrectingWithTheReadBox) {
    write_chapters({QStringLiteral("序章")});
    story_store.save_all({page_story_event("s1", QStringLiteral("序章"), 1)});
    open();
    testenv::write_file(paths.novel(), "{\"chapters\": 3}");
    const QByteArray events_before = testenv::read_file(paths.story_events());

    panel->add_story_event();
    select_row(panel->story_table, "s1");
    panel->edit_story_event();
    ASSERT_EQ(prompts.titles(), QStringList(2, QStringLiteral("讀取失敗")));
    for (const auto& box : prompts.shown) EXPECT_TRUE(box.text.startsWith(QStringLiteral("無法讀取小說資料："))) << box.text.toStdString();
    EXPECT_EQ(testenv::read_file(paths.story_events()), events_before);
    EXPECT_EQ(changed->count(), 0);
}

TEST_F(GrowthRecordPanelTest, AFailedSaveKeepsTheFormOpenWithItsInput) {
    write_chapters({QStringLiteral("序章")});
    story_store.save_all({page_story_event("s1", QStringLiteral("序章"), 1)});
    open();
    const QByteArray before = testenv::read_file(paths.story_events());
    {
        // While this object lives, writes to the story event file fail with ENOSPC.
        ScopedWriteFailure full_disk(paths.story_events(), ENOSPC);
        fills << [](StoryEventDialog& d) {
            d.actor_edit->setText(QStringLiteral("白霜"));
            d.content_edit->setPlainText(QStringLiteral("入門"));
        };
        panel->add_story_event();
        select_row(panel->story_table, "s1");
        fills << [](StoryEventDialog& d) { d.actor_edit->setText(QStringLiteral("林遠")); };
        panel->edit_story_event();
        // The deletion is confirmed, and then its save fails.
        prompts.answers << true;
        panel->delete_story_event();
    }
    // Both forms stayed open after their failed saves and still held the typed person names when
    // the hook cancelled them.
    EXPECT_EQ(left_open_with, QStringList({QStringLiteral("白霜"), QStringLiteral("林遠")}));
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("新增失敗"), QStringLiteral("更新失敗"),
                                             QStringLiteral("確認刪除正文事件"), QStringLiteral("刪除失敗")}));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法儲存正文事件庫：")));
    EXPECT_EQ(testenv::read_file(paths.story_events()), before);
    // After the failures, the page still holds its one event and keeps the selection.
    EXPECT_EQ(panel->story_events().size(), 1);
    EXPECT_EQ(panel->selected_story_event()->event_id(), "s1");
    EXPECT_EQ(changed->count(), 0);
}

}  // namespace
