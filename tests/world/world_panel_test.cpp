/*
 * Tests the world entry dialog and the world panel on a real book folder. The dialog tests build
 * the dialog directly and read its result entry. The panel fixture stores entries and custom
 * categories first, then builds the panel with the growth log and relationship services and hooks
 * each entry dialog and category manager the panel opens, so queued fills type and press save. The
 * panel tests cover filters and search, add, edit, duplicate and delete with their growth events,
 * failed writes, entries removed by another writer, damaged store files that must never be written
 * over, and the relationship clean-up.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/cascade/cascade_relationship_service.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/growth/growth_tracking_service.h"
#include "app/world/custom_category_dialog.h"
#include "app/world/world_entry_dialog.h"
#include "app/world/world_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/dialog_filler.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QComboBox>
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

// Ids in the custom category and field key shapes; PANEL_GONE_ID is never defined as a category,
// so entries using it belong to no known category.
const QString PANEL_SPELL_ID = QStringLiteral("custom_0000000000b1");
const QString PANEL_EFFECT_KEY = QStringLiteral("field_00000000b1");
const QString PANEL_COST_KEY = QStringLiteral("field_00000000b2");
const QString PANEL_GONE_ID = QStringLiteral("custom_0000000000ff");

// A two-field custom category used across the panel tests.
CustomCategoryDefinition spell_category() {
    return CustomCategoryDefinition(PANEL_SPELL_ID, QStringLiteral("法術"),
                                    {{PANEL_EFFECT_KEY, QStringLiteral("效果")}, {PANEL_COST_KEY, QStringLiteral("代價")}});
}

QStringList keys_of(const WorldFields& fields) {
    QStringList keys;
    for (const auto& [key, value] : fields) keys << key;
    return keys;
}

// Field keys of a built-in category in schema order; the lookup result is used without a check, so
// the key must be one of CATEGORY_SCHEMAS.
QStringList schema_keys(const QString& category) {
    QStringList keys;
    for (const auto& [key, label] : find_category_schema(CATEGORY_SCHEMAS, category)->fields) keys << key;
    return keys;
}

TEST(WorldEntryDialogTest, ANewEntryTakesItsCategoryTagsAndEveryField) {
    // The built-in schemas plus the spell category, passed explicitly so the dialog can offer the
    // custom form.
    QList<CategorySchema> schemas = CATEGORY_SCHEMAS;
    schemas << CategorySchema{PANEL_SPELL_ID, QStringLiteral("法術"), spell_category().fields(), true};
    struct Case {
        const char* what;
        QString given;     // the category handed to the dialog
        QString switch_to; // chosen in the form before typing the name; empty: none
        QString category;  // of the result
    };
    const QList<Case> cases = {
        {"a built-in category", QStringLiteral("faction"), {}, QStringLiteral("faction")},
        {"a key not in the list falls back to the first", QStringLiteral("custom_999999999999"), {}, QStringLiteral("item")},
        {"a custom category", PANEL_SPELL_ID, {}, PANEL_SPELL_ID},
        {"switched to faction: the shared type field keeps its text, owner goes", QStringLiteral("item"),
         QStringLiteral("faction"), QStringLiteral("faction")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // std::nullopt makes a new entry; the given category only picks the starting form, falling
        // back to the first item when it is not offered.
        WorldEntryDialog dialog(c.given, std::nullopt, schemas);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新增設定"));
        EXPECT_TRUE(dialog.category_combo->isEnabled());
        const QStringList first_keys = dialog.field_keys();
        // The first field of whichever form shows gets padded text that must come back trimmed;
        // owner is filled only when the form has that field.
        dialog.field_edits().value(first_keys[0])->setPlainText(QStringLiteral(" 第一欄 "));
        if (dialog.field_edits().contains("owner")) dialog.field_edits().value("owner")->setPlainText(QStringLiteral("林遠"));
        // Switching category rebuilds the fields: per the case name, text in a field both forms
        // share is kept, and owner, absent from the faction form, goes.
        if (!c.switch_to.isEmpty()) dialog.category_combo->setCurrentIndex(dialog.category_combo->findData(c.switch_to));
        dialog.name_edit->setText(QStringLiteral(" 寒鐵 "));
        // Tags split on both full-width and ASCII commas and are trimmed, and blanks and repeats
        // drop out, so this line gives 北境 and 禁忌.
        dialog.tags_edit->setText(QStringLiteral("北境，禁忌, 北境,, "));
        const WorldEntry entry = dialog.result_entry();
        EXPECT_EQ(entry.category, c.category);
        EXPECT_EQ(entry.name, QStringLiteral("寒鐵"));
        EXPECT_EQ(entry.tags, QStringList({QStringLiteral("北境"), QStringLiteral("禁忌")}));
        EXPECT_EQ(keys_of(entry.fields), dialog.field_keys());  // every field of the category, empty ones too
        EXPECT_EQ(entry.field(first_keys[0]), QStringLiteral("第一欄"));
        if (!c.switch_to.isEmpty()) {
            EXPECT_FALSE(dialog.field_edits().contains("owner"));
        }
        EXPECT_EQ(dialog.result_entry().entry_id, entry.entry_id);  // the same id however often it is built
    }
}

// An edit shows the stored category with the chooser disabled, whatever category is passed. It
// keeps id and creation time, renews updated_at, writes every item field in schema order and keeps
// the legacy key after them, while the extra key holding only a space is not kept.
TEST(WorldEntryDialogTest, AnEditKeepsIdCreationAndTextTheFormDoesNotShow) {
    const WorldEntry stored(QStringLiteral("item"), QStringLiteral("寒鐵劍"),
                            {{"owner", QStringLiteral("林遠")}, {"legacy", QStringLiteral("舊資料")}, {"blank", QStringLiteral(" ")}},
                            {QStringLiteral("北境"), QStringLiteral("禁忌")}, "e1", testenv::OLD_TIME, testenv::OLD_TIME);
    WorldEntryDialog dialog(QStringLiteral("faction"), stored);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("編輯設定"));
    EXPECT_FALSE(dialog.category_combo->isEnabled());
    EXPECT_EQ(dialog.category(), QStringLiteral("item"));
    // Stored tags are shown joined by a comma and a space.
    EXPECT_EQ(dialog.tags_edit->text(), QStringLiteral("北境, 禁忌"));
    EXPECT_EQ(dialog.field_edits().value("owner")->toPlainText(), QStringLiteral("林遠"));
    dialog.field_edits().value("notes")->setPlainText(QStringLiteral("新備註"));
    const WorldEntry edited = dialog.result_entry();
    EXPECT_EQ(edited.entry_id, "e1");
    EXPECT_EQ(edited.created_at, testenv::OLD_TIME);
    EXPECT_NE(edited.updated_at, testenv::OLD_TIME);
    EXPECT_EQ(keys_of(edited.fields), schema_keys("item") + QStringList{"legacy"});
    EXPECT_EQ(edited.field("legacy"), QStringLiteral("舊資料"));
    EXPECT_EQ(edited.field("notes"), QStringLiteral("新備註"));
}

// A name of a space and U+3000 is refused before the save callback runs; the dialog stays open and
// shows one box.
TEST(WorldEntryDialogTest, ABlankNameKeepsTheDialogOpen) {
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    WorldEntryDialog dialog;
    bool saved = false;
    // Flags that the callback ran and reports success; the blank name must stop the dialog before
    // it.
    dialog.save = [&](const WorldEntry&) { return saved = true; };
    dialog.name_edit->setText(QStringLiteral(" \u3000"));
    dialog.save_button->click();
    EXPECT_FALSE(saved);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("資料未完成")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請輸入設定名稱。"));
}

class WorldPanelTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
    BookPaths paths{root};
    WorldRepository store{paths.world()};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
    // growth is declared before cascade because cascade is built from it.
    std::shared_ptr<GrowthTrackingService> growth =
        std::make_shared<GrowthTrackingService>(GrowthRecordRepository(paths.growth_history()));
    std::shared_ptr<CascadeRelationshipService> cascade = std::make_shared<CascadeRelationshipService>(root, *growth);
    std::unique_ptr<WorldPanel> panel;
    // What the fake author does in each entry dialog before pressing "儲存"; a dialog that stays
    // open after that is cancelled and counted.
    QList<std::function<void(WorldEntryDialog&)>> fills;
    int dialogs_left_open = 0;
    // Category of each entry dialog the panel opened, in order; empty when the panel refused to
    // open one.
    QList<QString> dialog_categories;
    // Optional actions run inside each category manager before the hook closes it through its done
    // button.
    std::function<void(CustomCategoryManagerDialog&)> in_manager;

    // Writes the categories first and the entries second, then builds a fresh panel that reads
    // both, replacing any earlier panel.
    void open(const QList<WorldEntry>& entries, const QList<CustomCategoryDefinition>& categories = {}) {
        CustomCategoryRepository(paths.custom_categories()).save_all(categories);
        store.save_all(entries);
        open_as_stored();
    }
    // Builds the panel from whatever is stored now, so damaged files can be written before it;
    // each entry dialog's category is recorded before the fill-and-save answer made from fills and
    // dialogs_left_open handles it.
    void open_as_stored() {
        panel = std::make_unique<WorldPanel>(store, growth, cascade);
        panel->on_dialog_shown = [this, answer = testenv::fill_and_save(fills, dialogs_left_open)](
                                     WorldEntryDialog* dialog) {
            dialog_categories << dialog->category();
            answer(dialog);
        };
        panel->on_manager_shown = [this](CustomCategoryManagerDialog* manager) {
            if (in_manager) in_manager(*manager);
            manager->done_button->click();
        };
    }
    QStringList rows() const {
        QStringList texts;
        for (int row = 0; row < panel->list->count(); ++row) texts << panel->list->item(row)->text();
        return texts;
    }
    QStringList stored_names() const {
        QStringList names;
        for (const WorldEntry& entry : store.load_all()) names << entry.name;
        return names;
    }
    QList<GrowthEvent> events() const { return growth->repository().load().events; }
    QStringList event_types() const {
        QStringList types;
        for (const GrowthEvent& event : events()) types << event.event_type();
        return types;
    }
    QStringList filter_items() const {
        QStringList items;
        for (int i = 0; i < panel->category_filter->count(); ++i) items << panel->category_filter->itemText(i);
        return items;
    }
    // An unknown key makes findData give -1, which clears the filter selection.
    void choose_filter(const QString& key) {
        panel->category_filter->setCurrentIndex(panel->category_filter->findData(key));
    }
    // Opens the editor on the selected entry, types `name` and lets `save` press "儲存"; then
    // whether the editor stayed open, and the name it showed.
    struct EditorAfterSave {
        bool open = false;
        QString name;
    };
    // Replaces the fill-and-save hook for this one edit; the visibility and name are read before
    // the reject, so the caller learns whether save left the editor open.
    EditorAfterSave edit_selected(const QString& name, const std::function<void(WorldEntryDialog*)>& save) {
        EditorAfterSave after;
        panel->on_dialog_shown = [&](WorldEntryDialog* dialog) {
            dialog->name_edit->setText(name);
            save(dialog);
            after = {dialog->isVisible(), dialog->name_edit->text()};
            dialog->reject();
        };
        panel->edit_entry();
        return after;
    }
};

TEST_F(WorldPanelTest, FilterSearchRowsDetailsAndCount) {
    open({WorldEntry("item", QStringLiteral("寒鐵劍"), {{"owner", QStringLiteral(" 林遠 ")}, {"legacy", QStringLiteral("不顯示")}},
                     {QStringLiteral("北境"), QStringLiteral("禁忌")}, "e1"),
          WorldEntry("faction", QStringLiteral("北境盟"), {{"leader", QStringLiteral("")}}, {}, "e2"),
          WorldEntry(PANEL_SPELL_ID, QStringLiteral("火球"), {{PANEL_EFFECT_KEY, QStringLiteral("燃燒")}}, {}, "e3"),
          WorldEntry(PANEL_GONE_ID, QStringLiteral("遺落"), {{"field_00000000ff", QStringLiteral("看不到")}},
                     {QStringLiteral("舊")}, "e4")},
         {spell_category()});
    // One item for all entries, fifteen built-in categories and one per defined custom category;
    // the undefined category gets no filter item.
    EXPECT_EQ(filter_items().size(), 1 + 15 + 1);
    EXPECT_EQ(filter_items()[1], QStringLiteral("物品"));
    EXPECT_EQ(filter_items().last(), QStringLiteral("自訂｜法術"));
    // A row is [label] name; the entry of the undefined category is still listed, with its raw id
    // as label.
    EXPECT_EQ(rows(), QStringList({QStringLiteral("[物品] 寒鐵劍"), QStringLiteral("[勢力] 北境盟"), QStringLiteral("[法術] 火球"),
                                   QStringLiteral("[") + PANEL_GONE_ID + QStringLiteral("] 遺落")}));
    EXPECT_EQ(panel->count_label->text(), QStringLiteral("顯示 4／全部 4 筆"));
    EXPECT_EQ(panel->detail_title->text(), QStringLiteral("物品｜寒鐵劍"));
    // Details list the tags, then only schema fields with text under their labels: owner is
    // trimmed and the legacy key is not shown.
    EXPECT_EQ(panel->detail_text->toPlainText(), QStringLiteral("標籤：北境、禁忌\n\n【持有者】\n林遠"));

    panel->list->setCurrentRow(1);
    // An entry without tags whose only field is empty shows the placeholder text.
    EXPECT_EQ(panel->detail_text->toPlainText(), QStringLiteral("尚未填寫詳細內容"));
    panel->list->setCurrentRow(3);
    // The undefined category's entry shows only its tags, since no schema names its field.
    EXPECT_EQ(panel->detail_text->toPlainText(), QStringLiteral("標籤：舊"));

    // Search spans every category: 北 matches the item's tag and the faction's name.
    panel->search_edit->setText(QStringLiteral("北"));
    EXPECT_EQ(rows(), QStringList({QStringLiteral("[物品] 寒鐵劍"), QStringLiteral("[勢力] 北境盟")}));
    EXPECT_EQ(panel->count_label->text(), QStringLiteral("顯示 2／全部 4 筆"));
    // A blank search matches everything, so only the filter narrows the list.
    panel->search_edit->setText(QStringLiteral("  "));
    choose_filter(PANEL_SPELL_ID);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("[法術] 火球")});
    panel->search_edit->setText(QStringLiteral("不存在"));
    EXPECT_TRUE(rows().isEmpty());
    // With no rows nothing is selected, the title shows the prompt and the text is empty.
    EXPECT_EQ(panel->detail_title->text(), QStringLiteral("請新增或選擇設定"));
    EXPECT_TRUE(panel->detail_text->toPlainText().isEmpty());

    // A reload keeps the chosen filter.
    panel->reload();
    EXPECT_EQ(panel->filter_key(), PANEL_SPELL_ID);
}

TEST_F(WorldPanelTest, AddEditDuplicateAndDeleteAreSavedAndLogged) {
    open({WorldEntry("faction", QStringLiteral("北境盟"), {}, {}, "f1")}, {spell_category()});

    // From "全部設定" the form offers 物品; the filter then shows the new entry's category.
    fills << [](WorldEntryDialog& d) { d.name_edit->setText(QStringLiteral("寒鐵劍")); };
    // Under the all-entries filter the form starts on item; after saving, the filter moves to the
    // new entry's category.
    panel->add_entry();
    ASSERT_EQ(store.load_all().size(), 2);
    const WorldEntry sword = store.load_all()[1];
    EXPECT_EQ(sword.category, "item");
    // Every schema field is stored, the empty ones too.
    EXPECT_EQ(keys_of(sword.fields), schema_keys("item"));
    EXPECT_EQ(panel->filter_key(), "item");

    // In a custom category the form is the category's.
    choose_filter(PANEL_SPELL_ID);
    fills << [](WorldEntryDialog& d) {
        d.name_edit->setText(QStringLiteral("火球"));
        d.field_edits().value(PANEL_EFFECT_KEY)->setPlainText(QStringLiteral("燃燒"));
    };
    panel->add_entry();
    const WorldEntry fireball = store.load_all()[2];
    EXPECT_EQ(fireball.category, PANEL_SPELL_ID);
    // The custom form stores both of its fields, the untouched one as empty text.
    EXPECT_EQ(fireball.fields, (WorldFields{{PANEL_EFFECT_KEY, QStringLiteral("燃燒")}, {PANEL_COST_KEY, QString()}}));
    EXPECT_EQ(dialog_categories, QStringList({"item", PANEL_SPELL_ID}));

    ASSERT_TRUE(panel->select_entry(fireball.entry_id));
    fills << [](WorldEntryDialog& d) { d.field_edits().value(PANEL_COST_KEY)->setPlainText(QStringLiteral("靈力")); };
    // Emitting the list's signal directly opens the editor on the current row as a double click
    // would.
    emit panel->list->itemDoubleClicked(panel->list->currentItem());
    EXPECT_EQ(store.load_all()[2].field(PANEL_COST_KEY), QStringLiteral("靈力"));
    // The edited entry is still selected after the save.
    EXPECT_EQ(panel->selected_entry_id(), fireball.entry_id);

    panel->search_edit->setText(QStringLiteral("火"));
    // With a search active, the duplicate is stored with the （副本） suffix and a new id, selected,
    // the search cleared so its row shows, and the filter kept.
    panel->duplicate_entry();
    const QList<WorldEntry> stored = store.load_all();
    ASSERT_EQ(stored.size(), 4);
    EXPECT_EQ(stored[3].name, QStringLiteral("火球（副本）"));
    EXPECT_NE(stored[3].entry_id, fireball.entry_id);
    EXPECT_EQ(stored[3].fields, stored[2].fields);
    EXPECT_EQ(panel->selected_entry_id(), stored[3].entry_id);
    EXPECT_TRUE(panel->search_edit->text().isEmpty());
    EXPECT_EQ(panel->filter_key(), PANEL_SPELL_ID);

    // Answers are used in order: the first deletion is declined, the second confirmed.
    prompts.answers << false << true;
    panel->delete_entry();  // declined
    EXPECT_EQ(store.load_all().size(), 4);
    panel->delete_entry();
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("確定要刪除「火球（副本）」嗎？"));
    EXPECT_EQ(stored_names(), QStringList({QStringLiteral("北境盟"), QStringLiteral("寒鐵劍"), QStringLiteral("火球")}));

    // One event per change: three creations (two adds and the duplicate), one field update naming
    // the changed key, and the deletion.
    EXPECT_EQ(event_types(), QStringList({QStringLiteral("建立設定"), QStringLiteral("建立設定"),
                                          QStringLiteral("更新欄位：") + PANEL_COST_KEY, QStringLiteral("建立設定"),
                                          QStringLiteral("刪除設定")}));
    const GrowthEvent deleted = events().last();
    // The entity type is world: followed by the category id, here the custom one.
    EXPECT_EQ(deleted.entity_type(), QStringLiteral("world:") + PANEL_SPELL_ID);
    EXPECT_EQ(deleted.entity_id(), stored[3].entry_id);
    EXPECT_EQ(deleted.before(), QStringLiteral("設定資料已存在"));
    EXPECT_EQ(deleted.after(), QStringLiteral("設定資料已刪除"));
    EXPECT_EQ(deleted.source(), QStringLiteral("人工確認"));
    EXPECT_EQ(dialogs_left_open, 0);
    EXPECT_TRUE(fills.isEmpty());
}

TEST_F(WorldPanelTest, ActionsWithoutASelectionAndTheContextMenu) {
    open({});
    panel->edit_entry();
    panel->duplicate_entry();
    panel->delete_entry();
    panel->delete_related_relationships();
    // Each action without a selection shows the same box and nothing else.
    EXPECT_EQ(prompts.titles(), QStringList(4, QStringLiteral("尚未選擇")));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請先選擇一筆設定。"));

    store.save_all({WorldEntry("item", QStringLiteral("劍"))});
    panel->reload();
    // Reads the menu entries, separators as -, then deletes the menu, which the caller owns.
    const auto texts = [](QMenu* menu) {
        QStringList found;
        for (QAction* action : menu->actions()) found << (action->isSeparator() ? QStringLiteral("-") : action->text());
        delete menu;
        return found;
    };
    // On empty space only adding is offered; on a row the entry actions follow a separator.
    EXPECT_EQ(texts(panel->create_context_menu(nullptr)), QStringList{QStringLiteral("新增設定")});
    EXPECT_EQ(texts(panel->create_context_menu(panel->list->item(0))),
              QStringList({QStringLiteral("新增設定"), "-", QStringLiteral("編輯設定"), QStringLiteral("複製設定"),
                           QStringLiteral("清除連帶關係（保留設定）"), QStringLiteral("刪除設定")}));
}

TEST_F(WorldPanelTest, AnEntryOfAnUnknownCategoryIsNotOpenedForEditing) {
    open({WorldEntry(PANEL_GONE_ID, QStringLiteral("遺落"), {{"field_00000000ff", QStringLiteral("舊內容")}}, {}, "g1")});
    const QByteArray before = testenv::read_file(paths.world());
    panel->edit_entry();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("無法編輯")});
    // Editing is refused naming the missing category id; no dialog opens and the file keeps every
    // byte, the old field text included.
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("「遺落」所屬的分類（") + PANEL_GONE_ID +
                                         QStringLiteral("）已不存在，無法開啟編輯；這筆設定的內容會原樣保留。"));
    EXPECT_TRUE(dialog_categories.isEmpty());
    EXPECT_EQ(testenv::read_file(paths.world()), before);
}

TEST_F(WorldPanelTest, AFailedSaveKeepsTheDialogAndTheFile) {
    open({WorldEntry("item", QStringLiteral("寒鐵劍"), {}, {}, "e1")});
    const QByteArray before = testenv::read_file(paths.world());
    // The save runs while writes to the entry file fail with ENOSPC; the editor must stay open
    // with the typed name.
    const EditorAfterSave after = edit_selected(QStringLiteral("玄鐵劍"), [&](WorldEntryDialog* dialog) {
        ScopedWriteFailure full_disk(paths.world(), ENOSPC);
        dialog->save_button->click();
    });
    EXPECT_TRUE(after.open);
    EXPECT_EQ(after.name, QStringLiteral("玄鐵劍"));
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("儲存失敗")});
    EXPECT_EQ(testenv::read_file(paths.world()), before);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("[物品] 寒鐵劍")});
    // No growth event is logged for a save that never reached the file, and the list still shows
    // the old name.
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(WorldPanelTest, AnEditOfAnEntryRemovedMeanwhileIsRefusedAndWritesNothing) {
    const struct {
        const char* what;
        bool failed_save_first;  // a save fails on a full disk, the author presses "儲存" again
    } cases[] = {{"removed before the save", false}, {"removed after a failed save, saved again", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        // Two entries so that after e1 is removed the file and the list still hold one.
        open({WorldEntry("item", QStringLiteral("寒鐵劍"), {}, {}, "e1"), WorldEntry("item", QStringLiteral("木棍"), {}, {}, "e2")});
        ASSERT_TRUE(panel->select_entry("e1"));
        QByteArray after_removal;
        const EditorAfterSave after = edit_selected(QStringLiteral("玄鐵劍"), [&](WorldEntryDialog* dialog) {
            if (c.failed_save_first) {
                ScopedWriteFailure full_disk(paths.world(), ENOSPC);
                dialog->save_button->click();
            }
            // Another writer drops e1 while the editor is open; the panel's next save must find
            // the entry gone instead of writing its copy back.
            store.save_all({WorldEntry("item", QStringLiteral("木棍"), {}, {}, "e2")});  // another writer
            after_removal = testenv::read_file(paths.world());
            dialog->save_button->click();
        });
        EXPECT_TRUE(after.open);
        EXPECT_EQ(after.name, QStringLiteral("玄鐵劍"));
        ASSERT_FALSE(prompts.shown.isEmpty());
        EXPECT_EQ(prompts.shown.last().text, QStringLiteral("這筆資料已被刪除（可能在其他頁面），這次修改未儲存。"));
        // After a failed save there are two boxes, the write failure and then the refusal.
        EXPECT_EQ(prompts.shown.size(), c.failed_save_first ? 2 : 1);
        // The file is byte for byte what the other writer left, and the list shows only the
        // remaining entry.
        EXPECT_EQ(testenv::read_file(paths.world()), after_removal);
        EXPECT_EQ(rows(), QStringList{QStringLiteral("[物品] 木棍")});
        EXPECT_TRUE(events().isEmpty());
    }
}

TEST_F(WorldPanelTest, AFailedGrowthLogKeepsTheSavedEntry) {
    open({});
    fills << [](WorldEntryDialog& d) { d.name_edit->setText(QStringLiteral("寒鐵劍")); };
    {
        // Only the growth history write fails: the entry is stored, the dialog closes, and the box
        // says the entry was saved while the log failed.
        ScopedWriteFailure full_disk(paths.growth_history(), ENOSPC);
        panel->add_entry();
    }
    EXPECT_EQ(stored_names(), QStringList{QStringLiteral("寒鐵劍")});
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("設定已儲存")});
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("設定資料已儲存，但成長歷史記錄失敗：")));
    EXPECT_EQ(dialogs_left_open, 0);
}

// A damaged store: the page opens with its box, holds nothing, and no action of the author's
// changes a byte of either file.
TEST_F(WorldPanelTest, ADamagedStoreIsNeverWrittenOver) {
    struct Case {
        const char* what;
        QString file;
        QByteArray bytes;
        QString message_start;
    };
    // Four unreadable files: truncated JSON, an entry the entry rules refuse, a categories value
    // that is not a list, and a byte-order mark before the JSON; each must open with its
    // read-failure text.
    const QList<Case> cases = {
        {"world.json", BookPaths::WORLD_FILE, "{\"entries\": [", QStringLiteral("無法讀取設定資料庫：")},
        {"world.json with an invalid entry", BookPaths::WORLD_FILE, R"({"entries": [{"category": "item", "name": " "}]})",
         QStringLiteral("設定資料內容不正確：設定名稱不可空白")},
        {"custom_categories.json", BookPaths::CUSTOM_CATEGORIES_FILE, "{\"categories\": 3}",
         QStringLiteral("自訂分類資料必須是 JSON 清單")},
        {"custom_categories.json with a byte-order mark", BookPaths::CUSTOM_CATEGORIES_FILE,
         "\xEF\xBB\xBF{\"categories\": []}", QStringLiteral("無法讀取自訂分類：")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        dialog_categories.clear();
        // Both files are first written valid, then one is overwritten with the damaged bytes, so
        // the other stays readable.
        CustomCategoryRepository(paths.custom_categories()).save_all({spell_category()});
        store.save_all({WorldEntry("item", QStringLiteral("寒鐵劍"))});
        testenv::write_file(paths.data_file(c.file), c.bytes);
        const QByteArray world_before = testenv::read_file(paths.world());
        const QByteArray categories_before = testenv::read_file(paths.custom_categories());
        open_as_stored();
        ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("讀取失敗")});
        EXPECT_TRUE(prompts.shown[0].text.startsWith(c.message_start)) << prompts.shown[0].text.toStdString();
        // A read failure leaves the panel empty rather than showing part of the data.
        EXPECT_TRUE(panel->entries().isEmpty());
        EXPECT_TRUE(rows().isEmpty());

        prompts.shown.clear();
        panel->add_entry();
        panel->manage_categories();
        // Add and manage both refuse while either file is damaged, and the first box names the
        // damaged file.
        EXPECT_EQ(prompts.titles(), QStringList(2, QStringLiteral("無法編輯")));
        EXPECT_TRUE(prompts.shown[0].text.contains(c.file));
        EXPECT_TRUE(dialog_categories.isEmpty());
        // A reload reads again, fails again with its box and still writes nothing.
        panel->reload();
        EXPECT_EQ(prompts.titles().last(), QStringLiteral("讀取失敗"));
        EXPECT_EQ(testenv::read_file(paths.world()), world_before);
        EXPECT_EQ(testenv::read_file(paths.custom_categories()), categories_before);

        // Once the file is mended, the page reads both again and may write.
        testenv::write_file(paths.data_file(c.file), c.file == BookPaths::WORLD_FILE ? QByteArray("[]") : QByteArray("{}"));
        prompts.shown.clear();
        panel->reload();
        EXPECT_TRUE(prompts.shown.isEmpty());
        fills << [](WorldEntryDialog& d) { d.name_edit->setText(QStringLiteral("新劍")); };
        // After the clean reload the panel writes again and the new entry is stored.
        panel->add_entry();
        EXPECT_TRUE(stored_names().contains(QStringLiteral("新劍")));
    }
}

TEST_F(WorldPanelTest, CategoriesDamagedWhileTheManagerIsOpenAreReadLikeAReload) {
    open({WorldEntry("item", QStringLiteral("寒鐵劍"))}, {spell_category()});
    const QByteArray damaged = "{\"categories\": [{\"category_id\": \"bad\"}]}";
    // The file is damaged from inside the manager, after it opened on valid data.
    in_manager = [&](CustomCategoryManagerDialog&) { testenv::write_file(paths.custom_categories(), damaged); };
    panel->manage_categories();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("讀取失敗")});
    // Closing the manager re-reads the categories as a reload does: the bad id is reported, the
    // list empties, and both editing actions are refused afterwards.
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("自訂分類內容不正確：自訂分類識別碼不正確"));
    EXPECT_TRUE(rows().isEmpty());
    const QByteArray world_before = testenv::read_file(paths.world());
    in_manager = nullptr;
    panel->add_entry();
    panel->manage_categories();
    EXPECT_EQ(prompts.titles().mid(1), QStringList(2, QStringLiteral("無法編輯")));
    EXPECT_EQ(testenv::read_file(paths.custom_categories()), damaged);
    EXPECT_EQ(testenv::read_file(paths.world()), world_before);
}

TEST_F(WorldPanelTest, TheManagerJudgesByTheStoredEntriesAndThePageSeesItsChanges) {
    open({}, {spell_category()});
    choose_filter(PANEL_SPELL_ID);
    // Another writer stores an entry of the category after the page read the file.
    store.save_all({WorldEntry(PANEL_SPELL_ID, QStringLiteral("火球"))});
    const QByteArray categories_before = testenv::read_file(paths.custom_categories());
    in_manager = [&](CustomCategoryManagerDialog& manager) {
        manager.delete_category();
        // Deletion is judged by the stored entries, so the other writer's entry blocks it with a
        // count of 1.
        EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("無法刪除")});
        EXPECT_EQ(prompts.shown[0].text, QStringLiteral("「法術」仍有 1 筆資料。為避免遺失，請先刪除這些資料。"));
        manager.on_dialog_shown = [](CustomCategoryEditDialog* editor) {
            editor->label_edit->setText(QStringLiteral("境界"));
            editor->fields_edit->setPlainText(QStringLiteral("層次"));
            editor->save_button->click();
        };
        manager.add_category();
    };
    panel->manage_categories();
    // Adding inside the manager writes the file; afterwards the panel shows the new category last
    // in the filter, keeps the chosen filter and its registry holds both.
    EXPECT_NE(testenv::read_file(paths.custom_categories()), categories_before);
    EXPECT_EQ(CustomCategoryRepository(paths.custom_categories()).load_all().size(), 2);
    EXPECT_EQ(filter_items().last(), QStringLiteral("自訂｜境界"));
    EXPECT_EQ(panel->filter_key(), PANEL_SPELL_ID);
    EXPECT_EQ(panel->schema_registry()->custom_definitions().size(), 2);
}

// The clean-up on a real book: an item named in a link and in a character's item field.
TEST_F(WorldPanelTest, TheCleanUpAsksShowsTheBackupAndKeepsTheEntry) {
    const WorldEntry sword("item", QStringLiteral("寒鐵劍"), {}, {}, "w1");
    const WorldEntry bare("item", QStringLiteral("木棍"), {}, {}, "w2");
    open({sword, bare});
    // One link from w1 to w2 in the book's link store; w1 is the entry whose relationships are
    // cleared.
    EntityLinkRepository(paths.entity_links())
        .save_all({EntityLink("world:item", "w1", QStringLiteral("相關"), "world:item", "w2")});
    QSignalSpy changed(panel.get(), &WorldPanel::linked_data_changed);

    ASSERT_TRUE(panel->select_entry("w1"));
    // One yes for the confirmation box.
    prompts.answers << true;
    panel->delete_related_relationships();
    ASSERT_EQ(prompts.titles(), QStringList({QStringLiteral("確認清除連帶關係"), QStringLiteral("連帶關係已清除")}));
    // The confirmation counts the relationships by kind before anything is removed.
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("「寒鐵劍」本身會保留，只清除以下關係：\n\n資料聯動：1 筆\n")));
    const QString done = prompts.shown[1].text;
    const QString prefix = QStringLiteral("原始設定仍保留，已清除 1 項連帶關係。\n\n修改前備份：\n");
    ASSERT_TRUE(done.startsWith(prefix)) << done.toStdString();
    // The done box ends with the backup path, which must exist on disk.
    EXPECT_TRUE(QFileInfo::exists(done.mid(prefix.size())));
    // linked_data_changed is emitted once, after the clean-up.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(EntityLinkRepository(paths.entity_links()).load_all().isEmpty());
    // Both entries remain; only the link is gone.
    EXPECT_EQ(stored_names(), QStringList({QStringLiteral("寒鐵劍"), QStringLiteral("木棍")}));

    // Nothing left: said so, no backup, no signal.
    prompts.shown.clear();
    // Counted before the second run to show it makes no backup.
    const int backups = testenv::files_under(paths.book_backups_dir()).size();
    panel->delete_related_relationships();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("沒有連帶關係")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("「寒鐵劍」目前沒有需要清除的連帶關係。"));
    EXPECT_EQ(testenv::files_under(paths.book_backups_dir()).size(), backups);
    EXPECT_EQ(changed.count(), 1);

    // Without the service the clean-up is unavailable.
    prompts.shown.clear();
    // Built from the store alone, without growth or cascade services, so the clean-up reports that
    // it is unavailable.
    WorldPanel plain(store);
    ASSERT_TRUE(plain.select_entry("w1"));
    plain.delete_related_relationships();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("功能未啟用")});
}

}  // namespace
