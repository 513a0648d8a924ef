/*
 * Tests the style reference panel against a real repository in a temporary folder. A scripted
 * prompter records every message box and supplies yes/no answers, and a dialog hook plays the
 * author in each editor. Each test opens the panel over saved entries and acts on it. It then
 * checks the table, status line, filters, detail box and context menu, and what the library file
 * holds after adds, edits, copies, toggles and deletes. Tests append one fill before each action
 * that opens an editor. Failure cases compare the file's bytes before and after, to show that
 * nothing was written.
 */
#include "app/common/errors.h"
#include "app/style_library/own_article_auto_sync_engine.h"
#include "app/style_library/style_reference_dialog.h"
#include "app/style_library/style_reference_panel.h"
#include "app/style_library/style_reference_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/dialog_filler.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

using ReferenceFill = std::function<void(StyleReferenceDialog&)>;

// Builds an entry with both timestamps at testenv::OLD_TIME, so a test can tell whether a save
// refreshed updated_at or kept created_at. The optional callback changes any other field before
// the record is built.
StyleReference page_reference(const QString& id, const QString& author, const QString& title,
                              const std::function<void(StyleReference::Init&)>& more = {}) {
    StyleReference::Init init;
    init.reference_id = id;
    init.author = author;
    init.book_title = title;
    init.created_at = testenv::OLD_TIME;
    init.updated_at = testenv::OLD_TIME;
    if (more) more(init);
    return StyleReference(std::move(init));
}

// Members initialise in declaration order: the folder exists before library_path is taken from it,
// and the store exists before any panel is built on it. Every message the panel shows is read back
// from prompts.
class StyleReferencePanelTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString library_path = folder.file("references/novel_article_database.json");
    StyleReferenceRepository store{library_path};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
    std::unique_ptr<StyleReferencePanel> panel;
    // What the fake author does in each editor before pressing "儲存"; an editor that stays open
    // after that is cancelled and counted.
    QList<ReferenceFill> fills;
    int dialogs_left_open = 0;

    // Writes only a non-empty list, so open({}) leaves the file absent or as a test wrote it, then
    // builds the panel from the store.
    void open(const QList<StyleReference>& entries) {
        if (!entries.isEmpty()) store.save_all(entries);
        open_page();
    }
    // Replaces any earlier panel, so a test can rebuild one from the current file. The dialog hook
    // is attached after construction and before any action can open an editor.
    void open_page() {
        panel = std::make_unique<StyleReferencePanel>(store);
        panel->on_dialog_shown = testenv::fill_and_save(fills, dialogs_left_open);
    }

    // Collects the model's display text for every column of row n, so comparisons see what the
    // user sees rather than stored values.
    QStringList row(int n) const {
        QStringList cells;
        const QAbstractItemModel* model = panel->table->model();
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(n, column).data().toString();
        return cells;
    }
    // Titles in the panel's current filtered list, in the order the panel keeps them.
    QStringList shown_titles() const {
        QStringList titles;
        for (const StyleReference& entry : panel->filtered_entries()) titles << entry.book_title;
        return titles;
    }
    // Titles as read from disk through the store, independent of the panel's in-memory list.
    QStringList stored_titles() const {
        QStringList titles;
        for (const StyleReference& entry : store.load_all()) titles << entry.book_title;
        return titles;
    }
    QStringList combo_texts(const QComboBox* combo) const {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
        return texts;
    }
    // Fails the test when text is not an item, instead of letting setCurrentIndex(-1) clear the
    // combo silently.
    void choose(QComboBox* combo, const QString& text) const {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }
};

// Three entries: an own one with a category outside the offered list, an external one whose genre
// is its only category, and one with a long article.
QList<StyleReference> browsing_entries() {
    // Listed in this order, so stored order is own, sea, wind; later tests index and remove by
    // that position.
    return {
        page_reference("own", QStringLiteral("林遠"), QStringLiteral("北境"),
                       [](StyleReference::Init& e) {
                           e.source_type = StyleReference::OWN_WORK;
                           e.genre = QStringLiteral("奇幻");
                           e.style_categories = {QStringLiteral("懸疑"), QStringLiteral("自訂風")};
                           // Mixed case here is what the case-folded search case matches against.
                           e.notes = QStringLiteral("Night Rain");
                           // Text that appears only in the excerpt, so a match on it would mean
                           // the excerpt is searched.
                           e.excerpt = QStringLiteral("只在節錄");
                           e.article_text = QStringLiteral("他走了。");
                           e.enabled = true;
                           e.permission_confirmed = true;
                       }),
        page_reference("sea", QStringLiteral("Mary"), QStringLiteral("Sea"),
                       [](StyleReference::Init& e) { e.genre = QStringLiteral("冷硬派"); }),
        page_reference("wind", QStringLiteral("王"), QStringLiteral("西風"),
                       [](StyleReference::Init& e) {
                           e.style_categories = {QStringLiteral("愛情")};
                           e.guidance_mode = QStringLiteral("primary_template");
                           // 2000 characters, which with the own entry's 4 gives the status line's
                           // total of 2,004.
                           e.article_text = QStringLiteral("風").repeated(2000);
                           e.permission_confirmed = true;
                       }),
    };
}

TEST_F(StyleReferencePanelTest, TheTableFiltersWhileTheStatusLineCountsEveryEntry) {
    open(browsing_entries());
    // Worked: 3 entries; 1 own and 2 external; 4 + 2000 + 0 = 2,004 article characters; only the
    // own entry has AI use enabled.
    const QString status = QStringLiteral("資料庫 3 筆｜自己的作品 1｜其他作者 2｜文章共 2,004 字｜AI 啟用 1 筆");
    EXPECT_EQ(panel->status_label->text(), status);
    ASSERT_EQ(panel->table->model()->rowCount(), 3);
    // Columns are AI use, guidance mode, source type, author, title, genre, categories joined with
    // 、, and article length.
    EXPECT_EQ(row(0), (QStringList{QStringLiteral("是"), QStringLiteral("只供分析"), QStringLiteral("自己的小說"),
                                   QStringLiteral("林遠"), QStringLiteral("北境"), QStringLiteral("奇幻"),
                                   QStringLiteral("懸疑、自訂風"), "4"}));
    EXPECT_EQ(row(2)[1], QStringLiteral("主要風格模板"));
    EXPECT_EQ(row(2)[7], "2000");
    // The filter starts with the "all" item and the offered options, then the extra categories
    // found in entries: the own entry's custom one, then the external entry's genre.
    QStringList categories = {QStringLiteral("全部風格分類")};
    categories << STYLE_CATEGORY_OPTIONS << QStringLiteral("自訂風") << QStringLiteral("冷硬派");
    EXPECT_EQ(combo_texts(panel->category_filter), categories);
    EXPECT_EQ(combo_texts(panel->source_filter),
              (QStringList{QStringLiteral("全部資料來源"), QStringLiteral("自己的小說"), QStringLiteral("其他作者作品")}));

    struct Case {
        const char* what;
        QString search;
        QString source;
        QString category;
        QStringList titles;
    };
    const QString all_sources = QStringLiteral("全部資料來源");
    const QString all_categories = QStringLiteral("全部風格分類");
    // Every case sets all three controls, so no case inherits a filter from the one before it.
    const QList<Case> cases = {
        {"search is case-folded", QStringLiteral("  night RAIN "), all_sources, all_categories, {QStringLiteral("北境")}},
        {"the excerpt is not searched", QStringLiteral("只在節錄"), all_sources, all_categories, {}},
        {"the source label is", QStringLiteral("其他作者"), all_sources, all_categories, {"Sea", QStringLiteral("西風")}},
        {"source type", QString(), QStringLiteral("其他作者作品"), all_categories, {"Sea", QStringLiteral("西風")}},
        {"a category that is only a genre", QString(), all_sources, QStringLiteral("冷硬派"), {"Sea"}},
        {"all three", QStringLiteral("風"), QStringLiteral("其他作者作品"), QStringLiteral("愛情"), {QStringLiteral("西風")}},
        {"nothing left", QStringLiteral("西風"), QStringLiteral("自己的小說"), all_categories, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel->search_edit->setText(c.search);
        choose(panel->source_filter, c.source);
        choose(panel->category_filter, c.category);
        EXPECT_EQ(shown_titles(), c.titles);
        EXPECT_EQ(panel->table->model()->rowCount(), c.titles.size());
        // Filtering never changes the status line, which counts the whole library.
        EXPECT_EQ(panel->status_label->text(), status);
    }
}

TEST_F(StyleReferencePanelTest, TheDetailBoxShowsTheSelectedEntryAndTheTableFollowsReloads) {
    open(browsing_entries());
    // Nothing is selected right after opening, so the detail box starts empty.
    EXPECT_TRUE(panel->detail_box->toPlainText().isEmpty());
    ASSERT_TRUE(panel->select_entry("wind"));
    // Empty fields show placeholders, and the 2000-character article previews as its first 1500
    // characters plus an ellipsis.
    EXPECT_EQ(panel->detail_box->toPlainText(),
              QStringLiteral("作者：王\n書名：西風\n資料性質：其他作者作品\n創作使用方式：主要風格模板\n類型：未設定\n"
                             "風格分類：愛情\n搜尋標籤：未設定\n來源：未設定\n提供給 AI：否\n風格特徵：未填寫\n短篇節錄：無\n"
                             "資料庫文章：2,000 字\n文章預覽：") +
                  QStringLiteral("風").repeated(1500) + QStringLiteral("…\n備註：無"));
    ASSERT_TRUE(panel->select_entry("sea"));
    EXPECT_TRUE(panel->detail_box->toPlainText().contains(QStringLiteral("\n資料庫文章：0 字\n文章預覽：無\n")));
    // A search that hides the selected row drops the selection and clears the detail box.
    panel->search_edit->setText("x");
    EXPECT_TRUE(panel->detail_box->toPlainText().isEmpty());
    EXPECT_FALSE(panel->selected_entry());

    // Another writer changes an article, and the chosen category goes away with its entry.
    panel->search_edit->clear();
    // This category comes only from the sea entry's genre, so removing that entry takes the
    // category out of the list.
    choose(panel->category_filter, QStringLiteral("冷硬派"));
    QList<StyleReference> changed = store.load_all();
    changed[0].article_text = QStringLiteral("新的句子");
    // Stored order is own, sea, wind, so index 0 is the own entry and index 1 is sea.
    changed.removeAt(1);
    store.save_all(changed);
    // The search is set before reload, so the match on the new article text shows that reload
    // reads the rewritten file.
    panel->search_edit->setText(QStringLiteral("新的"));
    panel->reload();
    EXPECT_EQ(panel->category_filter->currentText(), QStringLiteral("全部風格分類"));
    EXPECT_EQ(shown_titles(), QStringList{QStringLiteral("北境")});
    panel->search_edit->setText(QStringLiteral("他走了"));
    EXPECT_TRUE(shown_titles().isEmpty());
    // The total stays 2,004 because the new four-character text replaces the old four-character
    // one, next to wind's 2000.
    EXPECT_EQ(panel->status_label->text(),
              QStringLiteral("資料庫 2 筆｜自己的作品 1｜其他作者 1｜文章共 2,004 字｜AI 啟用 1 筆"));

    // A chosen category that is still listed stays chosen.
    panel->search_edit->clear();
    // The own entry still carries this custom category after the reload, so the choice stays
    // listed.
    choose(panel->category_filter, QStringLiteral("自訂風"));
    panel->reload();
    EXPECT_EQ(panel->category_filter->currentText(), QStringLiteral("自訂風"));
    EXPECT_EQ(shown_titles(), QStringList{QStringLiteral("北境")});
}

TEST_F(StyleReferencePanelTest, TheEditorAddsAndEditsEntriesAndRefusesIncompleteOnes) {
    // The source_key marks this entry as mirrored from a chapter; the edit below is expected to
    // clear it.
    const StyleReference mirrored = page_reference("m", QStringLiteral("自己"), QStringLiteral("書｜第一章"),
                                                   [](StyleReference::Init& e) {
                                                       e.source_type = StyleReference::OWN_WORK;
                                                       e.source_key = QStringLiteral("auto-own-chapter:abc:c1");
                                                       e.enabled = true;
                                                   });
    open({mirrored});

    // A new own article: the form starts as the author expects, and an article without cards gets
    // the writing fingerprint.
    const QString article = QStringLiteral("他走了。\n\n她想起那個秘密：「你還記得嗎？」");
    // The first fill checks the defaults for adding an own article: own type, analysis only,
    // permission ticked, AI use off.
    fills << [&](StyleReferenceDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("新增小說文章資料"));
        EXPECT_EQ(d.source_type_combo->currentData().toString(), StyleReference::OWN_WORK);
        EXPECT_EQ(d.guidance_mode_combo->currentText(), QStringLiteral("只供分析"));
        EXPECT_TRUE(d.permission_check->isChecked());
        EXPECT_FALSE(d.enabled_check->isChecked());
        d.author_edit->setText(QStringLiteral(" 自己 "));
        d.book_title_edit->setText(QStringLiteral("短篇"));
        // Mixed separators with a repeat: the stored list is split on each of them, keeps
        // first-seen order and drops the second 懸疑.
        d.categories_edit->setText(QStringLiteral("懸疑；推理,冷硬、懸疑"));
        d.tags_edit->setText(QStringLiteral("雨夜;群像"));
        d.article_edit->setPlainText(article);
        d.craft_edits.value("hook")->setPlainText(QStringLiteral("自己寫的鉤子"));
    };
    panel->add_own_entry();
    ASSERT_EQ(stored_titles(), (QStringList{QStringLiteral("書｜第一章"), QStringLiteral("短篇")}));
    const StyleReference added = store.load_all()[1];
    // The test computes the fingerprint of the same article itself, to build the expected traits
    // and cards.
    const WritingFingerprint fingerprint = OwnArticleAutoSyncEngine::_fingerprint(article);
    EXPECT_EQ(added.author, QStringLiteral("自己"));
    EXPECT_EQ(added.source_type, StyleReference::OWN_WORK);
    EXPECT_EQ(added.style_categories, (QStringList{QStringLiteral("懸疑"), QStringLiteral("推理"), QStringLiteral("冷硬")}));
    EXPECT_EQ(added.tags, (QStringList{QStringLiteral("雨夜"), QStringLiteral("群像")}));
    EXPECT_EQ(added.style_traits, fingerprint.text);
    CraftCards expected_cards = fingerprint.craft_analysis;
    // Only the third card differs from the fingerprint: it carries the hook text typed into the
    // editor.
    expected_cards[2].second = QStringLiteral("自己寫的鉤子");
    EXPECT_EQ(added.craft_analysis, expected_cards);
    EXPECT_TRUE(added.permission_confirmed);
    // The panel's in-memory list follows the save without a manual reload.
    EXPECT_EQ(panel->entries().size(), 2);

    // Refusals keep the editor open and write nothing.
    struct Refusal {
        const char* what;
        ReferenceFill fill;
        QString message;
    };
    // Each fill leaves one rule broken; 6001 characters is one over the excerpt limit.
    const QList<Refusal> refusals = {
        {"blank author", [](StyleReferenceDialog& d) { d.book_title_edit->setText("t"); }, QStringLiteral("作者名稱不可空白。")},
        {"article without permission",
         [](StyleReferenceDialog& d) {
             d.author_edit->setText("a");
             d.book_title_edit->setText("t");
             d.article_edit->setPlainText(QStringLiteral("正文"));
         },
         QStringLiteral("保存文章或節錄前，必須確認你有權使用該內容。")},
        {"too long an excerpt",
         [](StyleReferenceDialog& d) {
             d.author_edit->setText("a");
             d.book_title_edit->setText("t");
             d.permission_check->setChecked(true);
             d.excerpt_edit->setPlainText(QStringLiteral("字").repeated(6001));
         },
         QStringLiteral("excerpt 超過 6000 字限制。")},
    };
    // The file's bytes before the refusals; every refused add must leave them unchanged.
    const QByteArray before = testenv::read_file(library_path);
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        prompts.shown.clear();
        // One fill per add, because each add opens its own editor.
        fills << refusal.fill;
        panel->add_external_entry();
        ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("資料未完成")});
        EXPECT_EQ(prompts.shown[0].text, refusal.message);
    }
    // Each refusal keeps its editor open, so the count equals the number of cases.
    EXPECT_EQ(dialogs_left_open, refusals.size());
    EXPECT_EQ(testenv::read_file(library_path), before);

    // Editing a mirrored chapter's entry detaches it from its chapter.
    ASSERT_TRUE(panel->select_entry("m"));
    fills << [](StyleReferenceDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("編輯小說文章資料"));
        EXPECT_TRUE(d.enabled_check->isChecked());
        d.notes_edit->setPlainText(QStringLiteral("改過"));
    };
    panel->edit_entry();
    const StyleReference edited = store.load_all()[0];
    EXPECT_EQ(edited.reference_id, "m");
    EXPECT_EQ(edited.notes, QStringLiteral("改過"));
    // Editing detaches the entry from its chapter by clearing source_key. The id and created_at
    // are kept, updated_at is refreshed, and no new entry is added.
    EXPECT_TRUE(edited.source_key.isEmpty());
    EXPECT_EQ(edited.created_at, testenv::OLD_TIME);
    EXPECT_NE(edited.updated_at, testenv::OLD_TIME);
    EXPECT_EQ(store.load_all().size(), 2);
}

TEST_F(StyleReferencePanelTest, CopySwitchAndDeleteSaveTheWholeList) {
    const StyleReference mirrored = page_reference("m", QStringLiteral("自己"), QStringLiteral("書｜第一章"),
                                                   [](StyleReference::Init& e) {
                                                       e.source_type = StyleReference::OWN_WORK;
                                                       e.source_key = QStringLiteral("auto-own-chapter:abc:c1");
                                                       e.article_text = QStringLiteral("正文");
                                                       e.permission_confirmed = true;
                                                       e.enabled = true;
                                                   });
    // A 299-character title is one under the 300 limit; the four-character copy suffix takes it to
    // 303.
    open({mirrored, page_reference("long", "a", QStringLiteral("長").repeated(299))});

    // Without a selection each says what is missing.
    panel->edit_entry();
    panel->copy_entry();
    panel->toggle_entry();
    panel->delete_entry();
    EXPECT_EQ(prompts.titles(), QStringList(4, QStringLiteral("尚未選取")));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請先選取一筆小說文章資料。"));
    prompts.shown.clear();

    ASSERT_TRUE(panel->select_entry("m"));
    panel->copy_entry();
    QList<StyleReference> stored = store.load_all();
    ASSERT_EQ(stored.size(), 3);
    // Starts from every field of the original, including source_key and article. Only the title
    // suffix, AI use turned off, a new id and new times are expected to differ.
    StyleReference::Init expected = mirrored;
    expected.book_title = QStringLiteral("書｜第一章（副本）");
    expected.enabled = false;
    expected.reference_id = stored[2].reference_id;
    expected.created_at = stored[2].created_at;
    expected.updated_at = stored[2].updated_at;
    EXPECT_EQ(stored[2], StyleReference(expected));
    EXPECT_NE(stored[2].reference_id, "m");
    EXPECT_NE(stored[2].created_at, testenv::OLD_TIME);

    ASSERT_TRUE(panel->select_entry("m"));
    // Toggling turns AI use off for the entry that was on, refreshes updated_at, and the table's
    // first column follows.
    panel->toggle_entry();
    EXPECT_FALSE(store.load_all()[0].enabled);
    EXPECT_NE(store.load_all()[0].updated_at, testenv::OLD_TIME);
    EXPECT_EQ(panel->table->model()->index(0, 0).data().toString(), QStringLiteral("否"));

    // A copy whose title passes the limit is refused with the record's message.
    const QByteArray before = testenv::read_file(library_path);
    ASSERT_TRUE(panel->select_entry("long"));
    // The copy is refused with the record's own length message, and the file keeps its bytes.
    panel->copy_entry();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("儲存失敗")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("book_title 超過 300 字限制。"));
    EXPECT_EQ(testenv::read_file(library_path), before);

    prompts.shown.clear();
    // Answers are used in order: the first delete is cancelled, the second confirmed.
    prompts.answers << false << true;
    // The long entry is still selected from the refused copy, so this asks about it and, once
    // cancelled, writes nothing.
    panel->delete_entry();
    EXPECT_EQ(testenv::read_file(library_path), before);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("確認刪除"));
    // The confirmation names the title in 《》 and the author after a slash.
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("確定刪除《") + QStringLiteral("長").repeated(299) + QStringLiteral("》／a？"));
    ASSERT_TRUE(panel->select_entry("long"));
    panel->delete_entry();
    EXPECT_EQ(stored_titles(), (QStringList{QStringLiteral("書｜第一章"), QStringLiteral("書｜第一章（副本）")}));
    EXPECT_EQ(panel->entries().size(), 2);
}

TEST_F(StyleReferencePanelTest, AFailedSaveKeepsTheEditorOpenAndThePageAsItWas) {
    open({page_reference("a", QStringLiteral("林遠"), QStringLiteral("北境"))});
    const QByteArray before = testenv::read_file(library_path);
    {
        // Writes to the library file fail with ENOSPC only inside this block.
        ScopedWriteFailure full_disk(library_path, ENOSPC);
        fills << [](StyleReferenceDialog& d) {
            d.author_edit->setText("a");
            d.book_title_edit->setText("t");
        };
        panel->add_external_entry();
        ASSERT_TRUE(panel->select_entry("a"));
        panel->toggle_entry();
    }
    // The failed add leaves its editor open, keeping what was typed.
    EXPECT_EQ(dialogs_left_open, 1);
    EXPECT_EQ(prompts.titles(), QStringList(2, QStringLiteral("儲存失敗")));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法儲存小說文章資料庫："))) << prompts.shown[0].text.toStdString();
    EXPECT_EQ(testenv::read_file(library_path), before);
    EXPECT_EQ(panel->entries().size(), 1);
    // The failed toggle leaves the in-memory entry and the table as they were, still off.
    EXPECT_FALSE(panel->entries()[0].enabled);
    EXPECT_EQ(panel->table->model()->index(0, 0).data().toString(), QStringLiteral("否"));
}

TEST_F(StyleReferencePanelTest, AnEditOfAnEntryTheMirroringRemovedIsRefusedAndWritesNothing) {
    // Mirrors a document's chapters into the same store the panel reads, one entry per chapter
    // with text.
    const OwnArticleAutoSyncEngine mirroring(store, folder.file(QStringLiteral("北境")));
    const auto book = [](const QString& first_text) {
        return NovelDocument(QStringLiteral("北境"),
                             {Chapter(QStringLiteral("第一章"), first_text, {}, {}, "c1", testenv::OLD_TIME, testenv::OLD_TIME),
                              Chapter(QStringLiteral("第二章"), QStringLiteral("雪落下。"), {}, {}, "c2", testenv::OLD_TIME,
                                      testenv::OLD_TIME)});
    };
    const QString refusal = QStringLiteral("這筆資料已被刪除（可能在其他頁面），這次修改未儲存。");
    const struct {
        const char* what;
        bool in_editor;  // else the AI-use switch
    } cases[] = {{"the editor", true}, {"the AI-use switch", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        // Each case re-syncs the full book and reopens the page, so both chapter entries exist
        // before the selection.
        mirroring.sync_document(book(QStringLiteral("他走了。")));
        open_page();
        ASSERT_EQ(panel->entries().size(), 2);
        QString first_id;
        for (const StyleReference& entry : panel->entries())
            if (entry.book_title == QStringLiteral("北境｜第一章")) first_id = entry.reference_id;
        ASSERT_TRUE(panel->select_entry(first_id));
        QByteArray after_removal;
        // Called between selection and save, so the selected entry is gone from the file when the
        // panel tries to save it.
        const auto first_chapter_emptied = [&] {
            ASSERT_EQ(mirroring.sync_document(book(QString())), 1);
            after_removal = testenv::read_file(library_path);
        };
        if (c.in_editor) {
            // The chapter is emptied while the editor is open, before the author's change is
            // saved.
            fills << [&](StyleReferenceDialog& d) {
                first_chapter_emptied();
                d.notes_edit->setPlainText(QStringLiteral("改過"));
            };
            panel->edit_entry();
            EXPECT_EQ(dialogs_left_open, 1);  // the editor keeps what was typed
        } else {
            first_chapter_emptied();
            panel->toggle_entry();
        }
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].title, QStringLiteral("資料已被刪除"));
        EXPECT_EQ(prompts.shown[0].text, refusal);
        // The refused save leaves the file exactly as the mirroring left it.
        EXPECT_EQ(testenv::read_file(library_path), after_removal);
        // After the refusal the panel shows only the entry still on disk.
        EXPECT_EQ(shown_titles(), QStringList{QStringLiteral("北境｜第二章")});
        // Resets the counter so the next case counts only its own open editor.
        dialogs_left_open = 0;
    }
}

TEST_F(StyleReferencePanelTest, AfterAFailedReadNothingIsWrittenUntilAReadSucceeds) {
    // Content the repository cannot read as its JSON.
    const QByteArray damaged = "\xEF\xBB\xBF{\"entries\": []}";
    testenv::write_file(library_path, damaged);
    open_page();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("讀取失敗")});
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法讀取小說文章資料庫：")));
    // A failed read leaves the page with an empty list and a zeroed status line.
    EXPECT_TRUE(panel->entries().isEmpty());
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("資料庫 0 筆｜自己的作品 0｜其他作者 0｜文章共 0 字｜AI 啟用 0 筆"));
    // No fill is queued: both adds are refused before any editor opens, and the file keeps its
    // bytes.
    panel->add_external_entry();
    panel->add_own_entry();
    EXPECT_EQ(prompts.titles().mid(1), QStringList(2, QStringLiteral("無法編輯")));
    EXPECT_EQ(prompts.shown[1].text,
              QStringLiteral("小說文章資料庫讀取失敗，為避免覆蓋原檔，請修正 novel_article_database.json 後重新載入。"));
    EXPECT_EQ(testenv::read_file(library_path), damaged);

    // A page that read the file, then failed to read it again, refuses too.
    store.save_all({page_reference("a", QStringLiteral("林遠"), QStringLiteral("北境"))});
    // A successful reload, followed by a failed one, shows that the refusal depends on the latest
    // read.
    panel->reload();
    ASSERT_TRUE(panel->select_entry("a"));
    testenv::write_file(library_path, damaged);
    prompts.shown.clear();
    panel->reload();
    panel->add_external_entry();
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("讀取失敗"), QStringLiteral("無法編輯")}));
    EXPECT_EQ(testenv::read_file(library_path), damaged);

    // Once the file reads again, the page writes again.
    store.save_all({});
    panel->reload();
    fills << [](StyleReferenceDialog& d) {
        d.author_edit->setText("a");
        d.book_title_edit->setText("t");
    };
    panel->add_external_entry();
    EXPECT_EQ(stored_titles(), QStringList{"t"});
    EXPECT_EQ(dialogs_left_open, 0);
}

TEST_F(StyleReferencePanelTest, TheContextMenuOffersEntryActionsOnlyOnARow) {
    open({page_reference("a", QStringLiteral("林遠"), QStringLiteral("北境"))});
    // Takes ownership of each returned menu and deletes it after reading its actions, showing
    // separators as "-".
    const auto texts = [](QMenu* menu) {
        QStringList found;
        for (QAction* action : menu->actions()) found << (action->isSeparator() ? QStringLiteral("-") : action->text());
        delete menu;
        return found;
    };
    const QStringList adds = {QStringLiteral("新增其他作者文章"), QStringLiteral("新增自己的文章")};
    EXPECT_EQ(texts(panel->create_context_menu(false)), adds);
    const QStringList entry_actions = {"-", QStringLiteral("編輯小說文章資料"), QStringLiteral("複製小說文章資料"),
                                       QStringLiteral("切換是否提供給 AI"), QStringLiteral("刪除小說文章資料")};
    // On a row, the two add actions come first, then a separator and the four entry actions.
    EXPECT_EQ(texts(panel->create_context_menu(true)), adds + entry_actions);
}

}  // namespace
