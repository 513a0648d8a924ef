/*
 * Tests the character editing UI: CharacterDialog's input checks, and CharacterPanel's list,
 * search, add, edit, duplicate, delete and relationship clean-up, against a CharacterRepository in
 * a temporary book folder. ScriptedPrompter replaces message boxes. It records each title and text
 * and answers confirmations from a queue. The panel's on_dialog_shown hook runs queued fill
 * functions that type into each dialog and press save. Tests then check the stored file, the
 * status label and signals, and the growth events logged. Several cases create a conflict with
 * another writer by rewriting the file between the panel's read and its save, and check that the
 * panel refuses and writes nothing.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/cascade/cascade_relationship_service.h"
#include "app/characters/character_dialog.h"
#include "app/characters/character_panel.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/growth/growth_tracking_service.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/dialog_filler.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

using DialogFill = std::function<void(CharacterDialog&)>;

// Builds a Character with only the id, name, alias and custom fields set; every other field keeps
// its Character::Init default.
Character page_character(const QString& id, const QString& name, const QString& alias = {},
                         const CustomFields& custom = {}) {
    Character::Init init;
    init.character_id = id;
    init.name = name;
    init.alias = alias;
    init.custom_fields = custom;
    return Character(init);
}

// The panel is created only in open(), so each test first decides what the file holds. Growth
// events go to the book's growth history file, so tests can read them back through the service's
// repository.
class CharacterPanelTest : public ::testing::Test {
protected:
    TempFolder book;
    BookPaths paths{book.path()};
    CharacterRepository store{paths.characters()};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
    std::shared_ptr<GrowthTrackingService> growth =
        std::make_shared<GrowthTrackingService>(GrowthRecordRepository(paths.growth_history()));
    std::unique_ptr<CharacterPanel> panel;
    // What the fake author types in each dialog before pressing "儲存"; a dialog that stays open
    // after that is cancelled and counted.
    QList<DialogFill> fills;
    int dialogs_left_open = 0;

    // Saves the characters first so the panel's first read sees them, then hooks up the dialog
    // filler. Calling it again replaces the previous panel.
    void open(const QList<Character>& characters) {
        store.save_all(characters);
        panel = std::make_unique<CharacterPanel>(store, growth);
        panel->on_dialog_shown = testenv::fill_and_save(fills, dialogs_left_open);
    }

    QStringList rows() const {
        QStringList texts;
        for (int row = 0; row < panel->list->count(); ++row) texts << panel->list->item(row)->text();
        return texts;
    }
    QStringList stored_names() const {
        QStringList names;
        for (const Character& character : store.load_all()) names << character.name;
        return names;
    }
    QStringList event_types() const {
        QStringList types;
        for (const GrowthEvent& event : growth->repository().load().events) types << event.event_type();
        return types;
    }
    // Looks up a detail box by its label. value() gives null for an unknown label, so the label
    // must exist.
    QString detail(const QString& label) const { return panel->detail_fields.value(label)->toPlainText(); }
};

// Each case fills a fresh dialog and clicks save. A blank name (U+3000 included), a value without
// a label, and a label repeated after trimming are each refused with exactly one prompt. Rows
// blank in both label and value are dropped, and kept rows are trimmed, which leaves exactly one
// field.
TEST(CharacterDialogTest, SaveChecksTheNameAndTheCustomRows) {
    struct Case {
        const char* what;
        QString name;
        QList<QPair<QString, QString>> rows;
        QString title;  // of the refusal; empty when the dialog is accepted
        QString text;
    };
    const QList<Case> cases = {
        {"blank name", QStringLiteral(" \u3000"), {}, QStringLiteral("資料未完成"), QStringLiteral("請輸入人物姓名。")},
        {"value without label", QStringLiteral("林"), {{" ", QStringLiteral("築基")}}, QStringLiteral("自訂欄位需要調整"),
         QStringLiteral("自訂欄位有內容但沒有欄位名稱。")},
        {"repeated label", QStringLiteral("林"), {{QStringLiteral("境界"), "1"}, {QStringLiteral(" 境界 "), "2"}},
         QStringLiteral("自訂欄位需要調整"), QStringLiteral("自訂欄位名稱重複：境界")},
        {"blank rows are ignored", QStringLiteral("林"), {{" ", " "}, {QStringLiteral("境界"), QStringLiteral(" 築基 ")}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPrompter prompts;
        ScopedPrompter scope(prompts);
        CharacterDialog dialog;
        dialog.set_text_of(&CharacterFields::name, c.name);
        for (const auto& [label, value] : c.rows) dialog.add_custom_field(label, value);
        dialog.save_button->click();
        if (c.title.isEmpty()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(prompts.shown.isEmpty());
            EXPECT_EQ(dialog.result_character().custom_fields, (CustomFields{{QStringLiteral("境界"), QStringLiteral("築基")}}));
        } else {
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            ASSERT_EQ(prompts.shown.size(), 1);
            EXPECT_EQ(prompts.shown[0].title, c.title);
            EXPECT_EQ(prompts.shown[0].text, c.text);
        }
    }
}

// A dialog opened on an existing character gets the edit title and fills every input. After the
// first custom row is removed, result_character equals the input minus that row, so the id and the
// background with its trailing newline and space come back unchanged.
TEST(CharacterDialogTest, EditingFillsEveryInputAndKeepsTheId) {
    Character::Init init;
    init.character_id = "keep";
    init.name = QStringLiteral("林");
    init.tags = QStringLiteral("主角");
    init.background = QStringLiteral("出身寒門\n ");
    init.custom_fields = {{QStringLiteral("境界"), QStringLiteral("築基")}, {QStringLiteral("靈根"), QStringLiteral("火")}};
    const Character character(init);
    CharacterDialog dialog(character);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("編輯人物"));
    ASSERT_EQ(dialog.custom_rows().size(), 2);
    dialog.custom_rows()[0].remove->click();
    Character::Init expected = init;
    expected.custom_fields = {{QStringLiteral("靈根"), QStringLiteral("火")}};
    EXPECT_EQ(dialog.result_character(), Character(expected));
    EXPECT_EQ(CharacterDialog().windowTitle(), QStringLiteral("新增人物"));
}

// Fifty rows are added without a prompt. The 51st click adds nothing and shows the limit message
// once.
TEST(CharacterDialogTest, TheFiftyFirstCustomRowIsRefused) {
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    CharacterDialog dialog;
    for (int i = 0; i < 50; ++i) dialog.add_field_button->click();
    EXPECT_TRUE(prompts.shown.isEmpty());
    dialog.add_field_button->click();
    EXPECT_EQ(dialog.custom_rows().size(), 50);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("已達上限"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("每位人物最多可增加 50 個自訂欄位。"));
}

// The search matches text beyond the name, such as 阿青's abilities and 老人's custom field value.
// Rows show the alias in full-width parentheses after the name.
TEST_F(CharacterPanelTest, SearchFiltersAndKeepsTheCurrentRow) {
    Character swordsman = page_character("a", QStringLiteral("阿青"), QStringLiteral("小青"));
    swordsman.abilities = QStringLiteral("劍法");
    open({swordsman, page_character("b", QStringLiteral("老人"), {}, {{QStringLiteral("兵器"), QStringLiteral("木劍")}}),
          page_character("c", QStringLiteral("路人"))});
    EXPECT_EQ(rows(), QStringList({QStringLiteral("阿青（小青）"), QStringLiteral("老人"), QStringLiteral("路人")}));
    ASSERT_TRUE(panel->select_character("b"));
    EXPECT_EQ(detail(QStringLiteral("自訂欄位")), QStringLiteral("兵器：木劍"));

    panel->search_edit->setText(QStringLiteral("劍"));
    EXPECT_EQ(rows(), QStringList({QStringLiteral("阿青（小青）"), QStringLiteral("老人")}));
    // Clearing the search brings back every row and keeps b selected.
    panel->search_edit->clear();
    EXPECT_EQ(rows().size(), 3);
    EXPECT_EQ(panel->selected_character_id(), QString("b"));

    // Selecting an id that does not exist returns false, yet it still clears the search so that
    // all rows show.
    panel->search_edit->setText(QStringLiteral("劍"));
    EXPECT_FALSE(panel->select_character("missing"));
    EXPECT_EQ(rows().size(), 3);
    EXPECT_TRUE(panel->search_edit->text().isEmpty());
}

// Runs add, edit, duplicate and delete in that order, checking the stored file, the status and the
// growth log after each.
TEST_F(CharacterPanelTest, AddEditDuplicateAndDeleteAreSavedAndLogged) {
    open({page_character("a", QStringLiteral("阿青"))});
    QSignalSpy statuses(panel.get(), &CharacterPanel::status_changed);
    // The label must match the last status_changed argument, so the label and the signal cannot
    // drift apart.
    const auto last_status = [&] {
        EXPECT_EQ(panel->status_label->text(), statuses.isEmpty() ? QString() : statuses.last()[0].toString());
        return panel->status_label->text();
    };

    fills << [](CharacterDialog& d) { d.set_text_of(&CharacterFields::name, QStringLiteral("林")); d.add_custom_field(QStringLiteral("境界"), QStringLiteral("築基")); };
    panel->add_character();
    EXPECT_EQ(stored_names(), QStringList({QStringLiteral("阿青"), QStringLiteral("林")}));
    EXPECT_EQ(panel->selected_character_id(), QString("a"));  // the new one is not selected
    EXPECT_EQ(last_status(), QStringLiteral("已新增人物「林」"));

    // The edit changes only the role, which logs a single update event.
    ASSERT_TRUE(panel->select_character(store.load_all()[1].character_id));
    fills << [](CharacterDialog& d) { d.set_text_of(&CharacterFields::role, QStringLiteral("主角")); };
    panel->edit_character();
    EXPECT_EQ(store.load_all()[1].role, QStringLiteral("主角"));
    EXPECT_EQ(last_status(), QStringLiteral("已儲存人物「林」"));

    // Duplicating while a search is active clears the search. It copies the custom fields under a
    // new id and a suffixed name, and selects the copy.
    panel->search_edit->setText(QStringLiteral("林"));
    panel->duplicate_character();
    EXPECT_EQ(last_status(), QStringLiteral("已複製人物為「林（副本）」"));
    const QList<Character> stored = store.load_all();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[2].name, QStringLiteral("林（副本）"));
    EXPECT_NE(stored[2].character_id, stored[1].character_id);
    EXPECT_EQ(stored[2].custom_fields, stored[1].custom_fields);
    EXPECT_EQ(panel->selected_character_id(), stored[2].character_id);
    EXPECT_TRUE(panel->search_edit->text().isEmpty());

    // Answers are used in order: the first confirmation is declined, leaving three records and
    // still three status signals; the second is accepted.
    prompts.answers << false << true;
    panel->delete_character();  // declined
    EXPECT_EQ(store.load_all().size(), 3);
    EXPECT_EQ(statuses.size(), 3);
    panel->delete_character();
    EXPECT_EQ(stored_names(), QStringList({QStringLiteral("阿青"), QStringLiteral("林")}));
    EXPECT_EQ(last_status(), QStringLiteral("已刪除人物「林（副本）」"));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("確定要刪除人物「林（副本）」嗎？"));

    // One event per saved change: create, role update, create for the copy, delete. The declined
    // delete logs nothing.
    EXPECT_EQ(event_types(), QStringList({QStringLiteral("建立人物"), QStringLiteral("更新定位"), QStringLiteral("建立人物"),
                                          QStringLiteral("刪除人物")}));
    const GrowthEvent deleted = growth->repository().load().events.last();
    EXPECT_EQ(deleted.entity_id(), stored[2].character_id);
    EXPECT_EQ(deleted.before(), QStringLiteral("人物資料已存在"));
    EXPECT_EQ(deleted.after(), QStringLiteral("人物資料已刪除"));
    EXPECT_EQ(deleted.source(), QStringLiteral("人工確認"));
    EXPECT_EQ(dialogs_left_open, 0);
}

// With no selection, each action shows one prompt and changes nothing.
TEST_F(CharacterPanelTest, ActionsWithoutASelectionSayWhatIsMissing) {
    open({});
    panel->edit_character();
    panel->duplicate_character();
    panel->delete_character();
    panel->delete_related_relationships();
    EXPECT_EQ(prompts.titles(), QStringList(4, QStringLiteral("尚未選擇")));
    QStringList texts;
    for (const auto& shown : prompts.shown) texts << shown.text;
    EXPECT_EQ(texts, QStringList({QStringLiteral("請先選擇要編輯的人物。"), QStringLiteral("請先選擇要複製的人物。"),
                                  QStringLiteral("請先選擇要刪除的人物。"), QStringLiteral("請先選擇要清除關係的人物。")}));
}

// Deleting the only character empties the list and every detail box instead of leaving the old
// text.
TEST_F(CharacterPanelTest, DeletingTheLastCharacterClearsTheDetails) {
    open({page_character("a", QStringLiteral("阿青"))});
    EXPECT_EQ(detail(QStringLiteral("姓名")), QStringLiteral("阿青"));
    prompts.answers << true;
    panel->delete_character();
    EXPECT_TRUE(rows().isEmpty());
    for (QPlainTextEdit* box : std::as_const(panel->detail_fields)) EXPECT_TRUE(box->toPlainText().isEmpty());
}

// A hand-edited file may give two records one id: a delete takes the chosen record only, and only
// while the stored file still holds it at its place.
TEST_F(CharacterPanelTest, DeleteRemovesOnlyTheChosenRecordOfARepeatedId) {
    const struct {
        const char* name;
        int row;
        QList<Character> on_disk_before_delete;  // empty: the file as the page read it
        QStringList stored_after;
        QString box;  // the last box's title
    } cases[] = {
        {"the second of two records of one id", 1, {},
         {QStringLiteral("阿青"), QStringLiteral("老人")}, QStringLiteral("確認刪除")},
        {"the first of them", 0, {},
         {QStringLiteral("阿青分身"), QStringLiteral("老人")}, QStringLiteral("確認刪除")},
        {"another writer removed a record before it", 1,
         {page_character("a", QStringLiteral("阿青分身")), page_character("b", QStringLiteral("老人"))},
         {QStringLiteral("阿青分身"), QStringLiteral("老人")}, QStringLiteral("無法刪除")},
        {"another writer renamed it", 1,
         {page_character("a", QStringLiteral("阿青")), page_character("a", QStringLiteral("阿紫")),
          page_character("b", QStringLiteral("老人"))},
         {QStringLiteral("阿青"), QStringLiteral("阿紫"), QStringLiteral("老人")}, QStringLiteral("無法刪除")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.shown.clear();
        open({page_character("a", QStringLiteral("阿青")), page_character("a", QStringLiteral("阿青分身")),
              page_character("b", QStringLiteral("老人"))});
        // Picking by row is the only way to reach the second of two records that share an id.
        panel->list->setCurrentRow(c.row);
        const QString chosen = panel->selected_character()->name;
        EXPECT_EQ(detail(QStringLiteral("姓名")), chosen);
        // Rewriting the file after the panel read it plays another writer. The delete must find
        // the chosen record unchanged at its place in the stored list, or refuse.
        if (!c.on_disk_before_delete.isEmpty()) store.save_all(c.on_disk_before_delete);
        const QByteArray before = testenv::read_file(paths.characters());
        prompts.answers << true;
        panel->delete_character();
        EXPECT_EQ(stored_names(), c.stored_after);
        EXPECT_EQ(prompts.titles().last(), c.box);
        if (c.box == QStringLiteral("無法刪除")) {
            // A refused delete leaves the file bytes as they were and names the chosen character.
            EXPECT_EQ(testenv::read_file(paths.characters()), before);
            EXPECT_TRUE(prompts.shown.last().text.contains(chosen));
        }
        // The page shows what the file holds.
        QStringList shown;
        // Whatever the outcome, the panel's list must equal the stored names.
        for (const Character& character : panel->characters()) shown << character.name;
        EXPECT_EQ(shown, c.stored_after);
    }
}

// An edit of the first of two records of one id leaves the other as it was (it once overwrote both).
TEST_F(CharacterPanelTest, AnEditOfARepeatedIdChangesOnlyTheFirstRecord) {
    // Only the record at row 0 is renamed; the second record with id a keeps its name.
    open({page_character("a", QStringLiteral("阿青")), page_character("a", QStringLiteral("阿青分身")),
          page_character("b", QStringLiteral("老人"))});
    panel->list->setCurrentRow(0);
    fills << [](CharacterDialog& d) { d.set_text_of(&CharacterFields::name, QStringLiteral("青衣")); };
    panel->edit_character();
    EXPECT_EQ(stored_names(), (QStringList{QStringLiteral("青衣"), QStringLiteral("阿青分身"), QStringLiteral("老人")}));
}

// ScopedWriteFailure makes the save fail with ENOSPC. The dialog stays open and is counted by the
// filler, one save-failed prompt appears, and the status says nothing changed. The file, the list
// and the growth log all stay as they were.
TEST_F(CharacterPanelTest, AFailedSaveKeepsTheDialogOpenAndTheStoredList) {
    open({page_character("a", QStringLiteral("阿青"))});
    const QByteArray before = testenv::read_file(paths.characters());
    {
        ScopedWriteFailure full_disk(paths.characters(), ENOSPC);
        fills << [](CharacterDialog& d) { d.set_text_of(&CharacterFields::name, QStringLiteral("林")); };
        panel->add_character();
    }
    EXPECT_EQ(dialogs_left_open, 1);
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("儲存失敗")}));
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("儲存失敗，人物資料沒有變更"));
    EXPECT_EQ(testenv::read_file(paths.characters()), before);
    EXPECT_EQ(rows(), QStringList({QStringLiteral("阿青")}));
    EXPECT_TRUE(event_types().isEmpty());
}

// The fill runs while the dialog is open, so the removal falls between the panel's read and its
// save. The save finds no record with id b and refuses. The file keeps the other writer's bytes,
// and the list shows that file.
TEST_F(CharacterPanelTest, AnEditOfACharacterRemovedMeanwhileIsRefusedAndWritesNothing) {
    open({page_character("a", QStringLiteral("阿青")), page_character("b", QStringLiteral("林"))});
    ASSERT_TRUE(panel->select_character("b"));
    QByteArray after_removal;
    fills << [&](CharacterDialog& d) {
        store.save_all({page_character("a", QStringLiteral("阿青"))});  // another writer removes 林
        after_removal = testenv::read_file(paths.characters());
        d.set_text_of(&CharacterFields::role, QStringLiteral("主角"));
    };
    panel->edit_character();
    EXPECT_EQ(dialogs_left_open, 1);  // the form keeps what was typed
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("資料已被刪除"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("這筆資料已被刪除（可能在其他頁面），這次修改未儲存。"));
    EXPECT_EQ(testenv::read_file(paths.characters()), after_removal);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("阿青")});
    EXPECT_TRUE(event_types().isEmpty());
}

// After a failed read the panel refuses edits, so the broken file is never overwritten from an
// empty list.
TEST_F(CharacterPanelTest, AfterAFailedReadNothingIsWrittenOverTheFile) {
    testenv::write_file(paths.characters(), "{\"broken\": ");
    panel = std::make_unique<CharacterPanel>(store, growth);
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("讀取失敗")}));
    panel->add_character();  // refused before any dialog opens
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("無法編輯"));
    EXPECT_EQ(testenv::read_file(paths.characters()), QByteArray("{\"broken\": "));
}

// Without a row only the add action is offered. On a row, a separator and the four row actions
// follow. Each returned menu is deleted after reading, so the test owns it.
TEST_F(CharacterPanelTest, TheContextMenuOffersRowActionsOnlyOnARow) {
    open({page_character("a", QStringLiteral("阿青"))});
    const auto texts = [](QMenu* menu) {
        QStringList found;
        for (QAction* action : menu->actions()) found << (action->isSeparator() ? QStringLiteral("-") : action->text());
        delete menu;
        return found;
    };
    EXPECT_EQ(texts(panel->create_context_menu(nullptr)), QStringList({QStringLiteral("新增人物")}));
    EXPECT_EQ(texts(panel->create_context_menu(panel->list->item(0))),
              QStringList({QStringLiteral("新增人物"), "-", QStringLiteral("編輯人物"), QStringLiteral("複製人物"),
                           QStringLiteral("清除連帶關係（保留人物）"), QStringLiteral("刪除人物")}));
}

// This panel was built without a cascade service, so the clean-up shows one unavailable prompt and
// does nothing.
TEST_F(CharacterPanelTest, WithoutACleanUpServiceTheCleanUpIsUnavailable) {
    open({page_character("a", QStringLiteral("阿青"))});
    panel->delete_related_relationships();
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("功能未啟用")}));
}

// The clean-up dialogue on a real book: a character named in a link and in another character's
// relationship lines.
TEST(CharacterPanelCleanUpTest, TheCleanUpAsksShowsTheBackupAndLeavesTheCharacter) {
    // Uses a book made by create_book, so the cascade service works on that book's own files.
    TempFolder folder;
    const QString root = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
    const BookPaths paths(root);
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    Character master = page_character("p1", QStringLiteral("阿青"));
    Character pupil = page_character("p2", QStringLiteral("小林"));
    // p2's relationship line names 阿青, and the link from p1 to p3 is a second relation. The
    // confirmation counts one link, and the done message counts 2 items cleared.
    pupil.relationships = QStringLiteral("阿青：師父");
    const CharacterRepository store(paths.characters());
    store.save_all({master, pupil, page_character("p3", QStringLiteral("路人"))});
    EntityLinkRepository(paths.entity_links())
        .save_all({EntityLink("character", "p1", QStringLiteral("持有"), "character", "p3")});
    auto growth = std::make_shared<GrowthTrackingService>(GrowthRecordRepository(paths.growth_history()));
    auto cascade = std::make_shared<CascadeRelationshipService>(root, *growth);
    CharacterPanel panel(store, growth, cascade);
    QSignalSpy changed(&panel, &CharacterPanel::linked_data_changed);

    ASSERT_TRUE(panel.select_character("p1"));
    // The confirmation is accepted. The done message ends with the backup path, and the test
    // checks that the backup exists.
    prompts.answers << true;
    panel.delete_related_relationships();
    ASSERT_EQ(prompts.titles(), QStringList({QStringLiteral("確認清除連帶關係"), QStringLiteral("連帶關係已清除")}));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("人物「阿青」本身會保留，只清除以下關係：\n\n資料聯動：1 筆\n")));
    EXPECT_TRUE(prompts.shown[0].text.endsWith(QStringLiteral("\n\n系統會先建立完整備份。確定繼續嗎？")));
    const QString done = prompts.shown[1].text;
    const QString prefix = QStringLiteral("人物資料仍保留，已清除 2 項連帶關係。\n\n修改前備份：\n");
    ASSERT_TRUE(done.startsWith(prefix)) << done.toStdString();
    EXPECT_TRUE(QFileInfo::exists(done.mid(prefix.size())));
    EXPECT_EQ(changed.count(), 1);
    // The link file is emptied and p2's line no longer names 阿青, while all three characters
    // remain. The last growth event is a clean-up.
    EXPECT_TRUE(EntityLinkRepository(paths.entity_links()).load_all().isEmpty());
    EXPECT_EQ(store.load_all().size(), 3);
    EXPECT_FALSE(store.load_all()[1].relationships.contains(QStringLiteral("阿青")));
    EXPECT_EQ(growth->repository().load().events.last().event_type(), QStringLiteral("刪除連帶關係"));

    // Nothing left to clear: said so, nothing written, no second signal.
    prompts.shown.clear();
    const QByteArray characters_before = testenv::read_file(paths.characters());
    panel.delete_related_relationships();
    EXPECT_EQ(prompts.titles(), QStringList({QStringLiteral("沒有連帶關係")}));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("人物「阿青」目前沒有需要清除的連帶關係。"));
    EXPECT_EQ(testenv::read_file(paths.characters()), characters_before);
    EXPECT_EQ(changed.count(), 1);
}

}  // namespace
