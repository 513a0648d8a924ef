/*
 * Drives the custom-category editor and manager dialogs against a real book folder, with every
 * message box answered by a scripted prompter. The editor is checked for the edits it refuses
 * (fields still holding entry text, bad or duplicate labels, no fields) and for when it keeps a
 * field key or makes a new one. The manager is checked for adding, editing and deleting through
 * the stored file, for the cap of 30 categories, and for a failed write that leaves both the file
 * and the open editor as they were. Each registry is built from definitions first saved to the
 * book's category file, so the dialogs judge by what is stored.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/world/custom_category_dialog.h"
#include "app/world/world_schema_registry.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

// Fixed ids in the shape of a custom category id and of custom field keys, so a test can tell a
// key the editor kept from one it made.
const QString MAGIC_ID = QStringLiteral("custom_00000000000a");
const QString EFFECT_KEY = QStringLiteral("field_000000000a");
const QString COST_KEY = QStringLiteral("field_000000000b");
const QString RANGE_KEY = QStringLiteral("field_000000000c");

// One category with three fields; the third label is Latin so that a change of letter case can be
// tried on it.
CustomCategoryDefinition magic_category() {
    return CustomCategoryDefinition(MAGIC_ID, QStringLiteral("魔法"),
                                    {{EFFECT_KEY, QStringLiteral("效果")}, {COST_KEY, QStringLiteral("代價")},
                                     {RANGE_KEY, QStringLiteral("Range")}});
}

WorldEntry magic_entry(const QString& name, const WorldFields& fields) {
    return WorldEntry(MAGIC_ID, name, fields);
}

class CustomCategoryDialogTest : public ::testing::Test {
protected:
    // Members are built in declaration order: the book is created inside the temporary folder
    // before its paths are taken, and the scripted prompter is installed for the whole life of the
    // fixture.
    TempFolder folder;
    QString root = BookManager::create_book(folder.path(), QStringLiteral("青雲記"));
    BookPaths paths{root};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};

    // Writes the definitions to the book's category file first and only then builds the registry
    // from the book root, so the registry holds what was read back from disk.
    WorldSchemaRegistry registry_with(const QList<CustomCategoryDefinition>& definitions) {
        CustomCategoryRepository(paths.custom_categories()).save_all(definitions);
        return WorldSchemaRegistry(root);
    }
    // Joins each shown box as title｜text, the shape the expected refusals are written in, in the
    // order the boxes appeared.
    QStringList box_texts() const {
        QStringList texts;
        for (const auto& shown : prompts.shown) texts << shown.title + QStringLiteral("｜") + shown.text;
        return texts;
    }
};

// The editor's checks when a category is edited: what the registry refuses, and the fields that
// cannot leave while an entry holds text in them.
TEST_F(CustomCategoryDialogTest, TheEditorRefusesChangesThatWouldHideText) {
    struct Case {
        const char* what;
        QList<WorldEntry> entries;
        QString label;
        QString lines;
        QString refusal;  // title｜text of the box; empty when the editor is accepted
        // An empty string here means a key the editor made itself, checked by shape rather than by
        // value.
        QStringList keys = {};  // the accepted definition's field keys
    };
    // Forty-one copies of one character, one over the 1 to 40 range that the refusal names.
    const QString forty_one(41, QChar(0x6CD5));
    // Shared start of the in-use refusal; each case appends the blocked field labels joined by 、
    // in sorted order, so renaming 效果 and 代價 lists them as 代價、效果 rather than in field order.
    const QString in_use = QStringLiteral("無法移除已有資料的欄位｜以下欄位仍有內容，為避免資料消失，請先清空後再移除：\n");
    const QList<Case> cases = {
        {"removing a field with text", {magic_entry(QStringLiteral("火球"), {{EFFECT_KEY, QStringLiteral("燃燒")}})},
         QStringLiteral("魔法"), QStringLiteral("代價\nRange"), in_use + QStringLiteral("效果")},
        {"renaming fields with text, listed sorted",
         {magic_entry(QStringLiteral("火球"), {{EFFECT_KEY, QStringLiteral("燃燒")}, {COST_KEY, QStringLiteral("靈力")}})},
         QStringLiteral("魔法"), QStringLiteral("作用\n消耗\nRange"), in_use + QStringLiteral("代價、效果")},
        {"removing a field whose text is blank",
         {magic_entry(QStringLiteral("火球"), {{EFFECT_KEY, QStringLiteral(" \u3000")}, {COST_KEY, QStringLiteral("靈力")}})},
         QStringLiteral("魔法"), QStringLiteral("代價\nRange"), {}, {COST_KEY, RANGE_KEY}},
        {"text of another category does not count",
         {WorldEntry(QStringLiteral("item"), QStringLiteral("劍"), {{EFFECT_KEY, QStringLiteral("鋒利")}})},
         QStringLiteral("魔法"), QStringLiteral("代價\nRange"), {}, {COST_KEY, RANGE_KEY}},
        {"a renamed field without text gets a new key", {magic_entry(QStringLiteral("火球"), {})},
         QStringLiteral("魔法"), QStringLiteral("作用\n代價\nRange"), {}, {QString(), COST_KEY, RANGE_KEY}},
        {"a change of letter case keeps the key",
         {magic_entry(QStringLiteral("火球"), {{RANGE_KEY, QStringLiteral("十步")}})},
         QStringLiteral("魔法"), QStringLiteral("效果\n代價\nRANGE"), {}, {EFFECT_KEY, COST_KEY, RANGE_KEY}},
        {"a field label of 41 characters", {}, QStringLiteral("魔法"), forty_one,
         QStringLiteral("資料未完成｜自訂欄位名稱必須為 1 到 40 個字元")},
        {"a built-in label", {}, QStringLiteral("物品"), QStringLiteral("效果"), QStringLiteral("資料未完成｜分類名稱已存在")},
        {"no fields", {}, QStringLiteral("魔法"), QStringLiteral("\n \n"), QStringLiteral("資料未完成｜至少需要一個欄位")},
    };
    // One registry serves every case; only the entries handed to each editor change what it must
    // protect.
    const WorldSchemaRegistry registry = registry_with({magic_category()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case so that box_texts holds only the boxes of this case.
        prompts.shown.clear();
        // The entries decide which fields count as holding text: only those of this category with
        // non-blank values, so the space and U+3000 value and the other category's entry block
        // nothing.
        CustomCategoryEditDialog editor(registry, magic_category(), c.entries);
        EXPECT_EQ(editor.windowTitle(), QStringLiteral("編輯自訂頁面"));
        editor.label_edit->setText(c.label);
        editor.fields_edit->setPlainText(c.lines);
        editor.save_button->click();
        // A refused save leaves the dialog unaccepted, shows exactly one box and sets no result
        // definition.
        if (!c.refusal.isEmpty()) {
            EXPECT_NE(editor.result(), QDialog::Accepted);
            EXPECT_EQ(box_texts(), QStringList{c.refusal});
            EXPECT_FALSE(editor.result_definition);
            continue;
        }
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_TRUE(prompts.shown.isEmpty());
        ASSERT_TRUE(editor.result_definition);
        EXPECT_EQ(editor.result_definition->category_id(), MAGIC_ID);
        ASSERT_EQ(editor.result_definition->fields().size(), c.keys.size());
        for (qsizetype i = 0; i < c.keys.size(); ++i) {
            const QString key = editor.result_definition->fields()[i].first;
            // An expected empty key stands for a new one: it must have the custom field key shape
            // and must not reuse the key of the renamed effect field, which lost its place when
            // its label changed.
            if (c.keys[i].isEmpty())
                EXPECT_TRUE(is_custom_field_key(key) && key != EFFECT_KEY) << key.toStdString();
            else
                EXPECT_EQ(key, c.keys[i]);
        }
    }
}

// Editing fills the form from the definition, one field label per line in field order; a dialog
// made without a definition starts blank under the title for adding.
TEST_F(CustomCategoryDialogTest, TheEditorFillsItsFormAndLimitsTheLabel) {
    const WorldSchemaRegistry registry = registry_with({magic_category()});
    CustomCategoryEditDialog editing(registry, magic_category());
    EXPECT_EQ(editing.label_edit->text(), QStringLiteral("魔法"));
    EXPECT_EQ(editing.fields_edit->toPlainText(), QStringLiteral("效果\n代價\nRange"));

    CustomCategoryEditDialog adding(registry);
    EXPECT_EQ(adding.windowTitle(), QStringLiteral("新增自訂頁面"));
    // U+20000 lies outside the Basic Multilingual Plane and takes two UTF-16 units. With 39
    // characters before it the label reaches 40 characters in 41 units, and the final 法 is cut
    // while the surrogate pair stays whole, so the limit counts characters, not units.
    const QString astral = QString::fromUcs4(U"𠀀");
    adding.label_edit->insert(QString(39, QChar(0x9B54)) + astral + QStringLiteral("法"));
    EXPECT_EQ(adding.label_edit->text(), QString(39, QChar(0x9B54)) + astral);
}

TEST_F(CustomCategoryDialogTest, TheManagerAddsEditsAndDeletesThroughTheStore) {
    WorldSchemaRegistry registry = registry_with({magic_category()});
    const QList<WorldEntry> entries = {magic_entry(QStringLiteral("火球"), {}), magic_entry(QStringLiteral("冰牆"), {}),
                                       magic_entry(QStringLiteral("雷擊"), {})};
    CustomCategoryManagerDialog manager(registry, entries);
    QList<std::function<void(CustomCategoryEditDialog&)>> fills;
    // Each editor the manager opens takes the next queued fill and presses save; one still visible
    // afterwards is rejected so the manager call returns.
    manager.on_dialog_shown = [&](CustomCategoryEditDialog* editor) {
        ASSERT_FALSE(fills.isEmpty());
        fills.takeFirst()(*editor);
        editor->save_button->click();
        if (editor->isVisible()) editor->reject();
    };
    ASSERT_EQ(manager.list->count(), 1);
    // A row shows the label, then on a second line the field labels joined by 、.
    EXPECT_EQ(manager.list->item(0)->text(), QStringLiteral("魔法\n欄位：效果、代價、Range"));

    fills << [](CustomCategoryEditDialog& d) {
        d.label_edit->setText(QStringLiteral("境界"));
        d.fields_edit->setPlainText(QStringLiteral("層次\n\n突破條件"));
    };
    manager.add_category();
    // Read back from the file: the new category is appended after the existing one, becomes the
    // current row, and the registry holds the same list.
    const QList<CustomCategoryDefinition> stored = CustomCategoryRepository(paths.custom_categories()).load_all();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].label(), QStringLiteral("境界"));
    EXPECT_EQ(manager.list->currentRow(), 1);
    EXPECT_EQ(registry.custom_definitions(), stored);

    // A double click edits the row; the edited category keeps its place.
    fills << [](CustomCategoryEditDialog& d) { d.label_edit->setText(QStringLiteral("法術")); };
    // Emitting the list's signal directly opens the editor on row 0 as a double click would,
    // without a visible window.
    emit manager.list->itemDoubleClicked(manager.list->item(0));
    EXPECT_EQ(CustomCategoryRepository(paths.custom_categories()).load_all()[0].label(), QStringLiteral("法術"));
    EXPECT_EQ(manager.list->currentRow(), 0);

    // Three entries use the first category: refused, naming them.
    manager.delete_category();
    // Row 0 is still current and all three entries use it, so deletion is refused with the count
    // in the message.
    EXPECT_EQ(box_texts().last(), QStringLiteral("無法刪除｜「法術」仍有 3 筆資料。為避免遺失，請先刪除這些資料。"));
    manager.list->setCurrentRow(1);
    // Answers are used in order: the first confirmation is declined and the file keeps two
    // categories, the second is accepted.
    prompts.answers << false << true;
    manager.delete_category();
    EXPECT_EQ(CustomCategoryRepository(paths.custom_categories()).load_all().size(), 2);
    manager.delete_category();
    EXPECT_EQ(box_texts().last(), QStringLiteral("確認刪除自訂頁面｜確定刪除「境界」及其欄位設定嗎？"));
    EXPECT_EQ(CustomCategoryRepository(paths.custom_categories()).load_all().size(), 1);
    EXPECT_EQ(manager.list->count(), 1);
    // Every queued fill was used, so the manager opened exactly one editor for the add and one for
    // the edit.
    EXPECT_TRUE(fills.isEmpty());
}

TEST_F(CustomCategoryDialogTest, TheThirtyFirstCategoryIsRefusedBeforeTheEditorOpens) {
    QList<CustomCategoryDefinition> thirty;
    // Thirty definitions fill the cap; each id is custom_ followed by i in twelve zero-padded hex
    // digits, so i = 10 gives custom_00000000000a.
    for (int i = 0; i < 30; ++i)
        thirty << CustomCategoryDefinition(QStringLiteral("custom_%1").arg(i, 12, 16, QLatin1Char('0')),
                                           QStringLiteral("分類%1").arg(i), {{EFFECT_KEY, QStringLiteral("效果")}});
    WorldSchemaRegistry registry = registry_with(thirty);
    CustomCategoryManagerDialog manager(registry, {});
    int editors = 0;
    manager.on_dialog_shown = [&](CustomCategoryEditDialog* editor) {
        ++editors;
        editor->reject();
    };
    manager.add_category();
    // The cap is checked before any editor is built, so the hook never runs and only the limit box
    // shows.
    EXPECT_EQ(editors, 0);
    EXPECT_EQ(box_texts(), QStringList{QStringLiteral("已達上限｜每本書最多 30 個自訂頁面。")});
}

TEST_F(CustomCategoryDialogTest, AFailedWriteKeepsTheEditorOpenAndTheFile) {
    WorldSchemaRegistry registry = registry_with({magic_category()});
    const QByteArray before = testenv::read_file(paths.custom_categories());
    CustomCategoryManagerDialog manager(registry, {});
    bool stayed_open = false;
    QString typed;
    manager.on_dialog_shown = [&](CustomCategoryEditDialog* editor) {
        editor->label_edit->setText(QStringLiteral("境界"));
        editor->fields_edit->setPlainText(QStringLiteral("層次"));
        {
            // While this object lives, writes to the category file fail with ENOSPC; leaving the
            // braces ends the failure before the checks read the file.
            ScopedWriteFailure full_disk(paths.custom_categories(), ENOSPC);
            editor->save_button->click();
        }
        // Read before the reject below: the editor is still visible with the typed label, so the
        // author can try again.
        stayed_open = editor->isVisible();
        typed = editor->label_edit->text();
        editor->reject();
    };
    manager.add_category();
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(typed, QStringLiteral("境界"));
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("儲存失敗")});
    // The file bytes equal those before the save, so the failed write left no partial file, and
    // neither the list nor the registry gained the category.
    EXPECT_EQ(testenv::read_file(paths.custom_categories()), before);
    EXPECT_EQ(manager.list->count(), 1);
    EXPECT_EQ(registry.custom_definitions().size(), 1);
}

}  // namespace
