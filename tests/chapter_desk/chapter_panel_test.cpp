/*
 * Drives the chapter editing panel through the shared ChapterPanelTest fixture: each test writes a
 * book, opens the panel, acts through widgets, actions or public methods, then compares the
 * screen, panel->document and what is stored on disk. Boxes the panel shows are recorded in
 * prompts, which hands them queued answers in order, so a test scripts every dialog by filling
 * prompts.answers first. Blank lines appended to the stored file tell a real save from none.
 * Saving is broken and repaired around operations to check that a failed save changes neither
 * memory nor disk.
 */
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include "app/data_safety/chapter_recovery_service.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// One operation of the page driven by a test, with the answers its boxes get.
struct Step {
    const char* name;
    // Loaded into prompts.answers before run, one entry per box in order; a null QVariant is used
    // in this file as a cancelled box.
    QList<QVariant> answers;
    std::function<void(ChapterPanelTest&)> run;
};

// Separators become an em dash so a whole menu, separators included, compares against one
// QStringList.
QStringList action_texts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

}  // namespace

// With no chapters every editing control is disabled and no file exists yet, but adding a chapter
// still works and writes the book.
TEST_F(ChapterPanelTest, EmptyBookDisablesTheEditorsAndStillAddsChapters) {
    open_panel();
    EXPECT_EQ(list()->count(), 0);
    // The casts give the initializer list a single element type, QWidget*, so one loop covers
    // editors and buttons; objectName is streamed so a failure names the widget.
    for (QWidget* widget : {static_cast<QWidget*>(content()), static_cast<QWidget*>(summary()),
                            static_cast<QWidget*>(notes()), static_cast<QWidget*>(find<QPushButton>("ai_assist_button")),
                            static_cast<QWidget*>(find<QToolButton>("complete_chapter_button")),
                            static_cast<QWidget*>(find<QToolButton>("more_button"))})
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    EXPECT_EQ(status(), QStringLiteral("尚未選擇章節"));
    EXPECT_EQ(find<QLabel>("chapter_title_label")->text(), QStringLiteral("請新增或選擇章節"));
    EXPECT_EQ(find<QLabel>("word_count_label")->text(), QStringLiteral("字數：0"));
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(novel_path()));

    prompts.answers << QStringLiteral("序章");
    trigger("add_blank_chapter_action");
    // The box offers the next number as its default, but the stored title is the answer typed into
    // it.
    EXPECT_EQ(prompts.offered_texts, QStringList{QStringLiteral("第 1 章")});
    EXPECT_EQ(stored_titles(), QStringList{QStringLiteral("序章")});
    EXPECT_TRUE(content()->isEnabled());
    EXPECT_TRUE(find<QToolButton>("more_button")->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("已儲存"));
}

TEST_F(ChapterPanelTest, EmptyBookEnablesMoreWhileADraftIsAvailable) {
    // A recovery draft on disk is enough to enable the more menu and show its recovery action even
    // with no chapters, while save stays disabled.
    ChapterRecoveryService(book.path()).write(id_of(7), QStringLiteral("遺稿"), QStringLiteral("殘文"));
    prompts.answers << 2;  // 稍後處理
    open_panel();
    EXPECT_EQ(list()->count(), 0);
    EXPECT_TRUE(panel->recovery_available());
    EXPECT_TRUE(find<QToolButton>("more_button")->isEnabled());
    EXPECT_TRUE(panel->findChild<QAction*>("recovery_action")->isVisible());
    EXPECT_FALSE(panel->findChild<QAction*>("save_action")->isEnabled());
}

TEST_F(ChapterPanelTest, LoadsTheBookWithPositionsWordCountAndControls) {
    // 1233 copies of one BMP character plus one supplementary character (a surrogate pair in
    // UTF-16) and trailing whitespace must count as 1,234, so the count goes by code points, skips
    // space, ideographic space, newline and tab, and prints a thousands separator.
    const QString content_text = QString(1233, QChar(u'字')) + QString::fromUcs4(U"\U00020000") +
                                 QStringLiteral(" \u3000\n\t");
    write_book({chapter(1, QStringLiteral("第一章 入港"), content_text, QStringLiteral("摘要"), QStringLiteral("備註")),
                chapter(2, QStringLiteral("第二章 夜市"), QStringLiteral("夜"))});
    open_panel();
    EXPECT_EQ(find<QLineEdit>("novel_title_edit")->text(), QStringLiteral("霧港紀事"));
    EXPECT_EQ(list_texts(), (QStringList{QStringLiteral("1. 第一章 入港"), QStringLiteral("2. 第二章 夜市")}));
    EXPECT_EQ(list()->currentItem()->data(ChapterPanel::CHAPTER_ID_ROLE).toString(), id_of(1));
    EXPECT_EQ(panel->current_chapter()->chapter_id, id_of(1));
    EXPECT_EQ(find<QLabel>("chapter_title_label")->text(), QStringLiteral("第一章 入港"));
    EXPECT_EQ(content()->toPlainText(), content_text);
    EXPECT_EQ(summary()->toPlainText(), QStringLiteral("摘要"));
    EXPECT_EQ(notes()->toPlainText(), QStringLiteral("備註"));
    EXPECT_EQ(find<QLabel>("word_count_label")->text(), QStringLiteral("字數：1,234"));
    EXPECT_EQ(status(), QStringLiteral("已儲存"));
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_TRUE(find<QPushButton>("ai_assist_button")->isEnabled());
    auto* complete = find<QToolButton>("complete_chapter_button");
    EXPECT_TRUE(complete->isEnabled());
    EXPECT_EQ(complete->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(action_texts(*complete->menu()), (QStringList{QStringLiteral("分析目前章節"), QStringLiteral("正文資料連動更新")}));
    auto* more = find<QToolButton>("more_button");
    EXPECT_TRUE(more->isEnabled());
    EXPECT_EQ(action_texts(*more->menu()),
              (QStringList{QStringLiteral("小說預覽"), QStringLiteral("立即儲存"), QStringLiteral("復原未完成草稿")}));
    EXPECT_FALSE(panel->findChild<QAction*>("recovery_action")->isVisible());
    // The operations live in the two drop-down menus, so their standalone buttons must stay
    // hidden.
    for (const char* hidden : {"preview_button", "analysis_button", "linked_update_button", "save_button", "recovery_button"})
        EXPECT_TRUE(find<QPushButton>(hidden)->isHidden()) << hidden;
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// Typing first writes a recovery draft within 2 s, then one autosave within 3 s covers both
// keystrokes and deletes the draft.
TEST_F(ChapterPanelTest, TypingWritesADraftThenOneAutosave) {
    write_numbered_book(2);
    open_panel();
    QSignalSpy saved(panel.get(), &ChapterPanel::chapter_saved);
    type(QStringLiteral("雨"));
    type(QStringLiteral("夜"));
    EXPECT_TRUE(panel->has_pending_edit());
    EXPECT_EQ(status(), QStringLiteral("等待自動儲存..."));
    // 5 is the three characters of 正文1 plus the two typed ones.
    EXPECT_EQ(find<QLabel>("word_count_label")->text(), QStringLiteral("字數：5"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(draft_path()); }, 2000));
    EXPECT_EQ(status(), QStringLiteral("已保留復原草稿，等待自動儲存..."));
    const auto draft = ChapterRecoveryService(book.path()).load();
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->chapter_id(), id_of(1));
    EXPECT_EQ(draft->title(), QStringLiteral("第1章"));
    EXPECT_EQ(draft->content(), QStringLiteral("正文1雨夜"));
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1"));  // not saved yet
    EXPECT_TRUE(panel->findChild<QAction*>("recovery_action")->isVisible());

    ASSERT_TRUE(saved.wait(3000));
    // The short wait after the first signal lets a second autosave show up if there were one, so a
    // count of 1 proves both keystrokes were saved together.
    QTest::qWait(50);
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved[0][0].toString(), id_of(1));
    const Chapter first = stored().chapters[0];
    EXPECT_EQ(first.content, QStringLiteral("正文1雨夜"));
    // updated_at must differ from the value the fixture wrote, proving the save stamped the
    // chapter.
    EXPECT_NE(first.updated_at, QStringLiteral("2026-01-02T03:04:05+00:00"));
    EXPECT_EQ(stored().chapters[1].content, QStringLiteral("正文2"));
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_FALSE(panel->recovery_available());
    EXPECT_FALSE(panel->findChild<QAction*>("recovery_action")->isVisible());
    EXPECT_EQ(status(), QStringLiteral("已儲存"));
}

// save_action saves even with nothing pending, which strips the appended blank lines; saving
// during an edit does not stop the autosave, so a third save follows.
TEST_F(ChapterPanelTest, SaveNowSavesWithoutAnEditAndTwiceWithinTheAutosaveDelay) {
    write_numbered_book(1);
    testenv::write_file(novel_path(), stored_bytes() + "\n\n");  // a save shows in the bytes
    open_panel();
    QSignalSpy saved(panel.get(), &ChapterPanel::chapter_saved);
    trigger("save_action");
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(stored_bytes().endsWith("\n\n"));
    EXPECT_EQ(status(), QStringLiteral("已儲存"));

    type(QStringLiteral("甲"));
    trigger("save_action");
    EXPECT_EQ(saved.count(), 2);
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1甲"));
    ASSERT_TRUE(saved.wait(3000));  // the autosave still fires
    EXPECT_EQ(saved.count(), 3);
}

// flush_pending returns true without writing when nothing is pending, and with an edit pending it
// saves, stops both timers and removes the draft.
TEST_F(ChapterPanelTest, FlushPendingSavesOnlyAPendingEdit) {
    write_numbered_book(1);
    testenv::write_file(novel_path(), stored_bytes() + "\n\n");
    open_panel();
    QSignalSpy saved(panel.get(), &ChapterPanel::chapter_saved);
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_TRUE(stored_bytes().endsWith("\n\n"));
    EXPECT_EQ(saved.count(), 0);

    type(QStringLiteral("乙"));
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1乙"));
    // A flush reports the autosave status, not the manual-save one.
    EXPECT_EQ(status(), QStringLiteral("已自動儲存"));
    EXPECT_FALSE(panel->autosave_timer->isActive());
    EXPECT_FALSE(panel->recovery_timer->isActive());
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
}

// Search matches chapter content, so only chapters 2 and 5 are listed, each keeping its book
// position, and the first match becomes current.
TEST_F(ChapterPanelTest, SearchListsBookPositionsAndClearsTheEditorsWhenNothingMatches) {
    QList<Chapter> chapters;
    for (int i = 1; i <= 5; ++i)
        chapters.append(chapter(i, QStringLiteral("第%1章").arg(i), i == 2 || i == 5 ? QStringLiteral("遠方的燈塔") : QStringLiteral("海")));
    write_book(chapters);
    open_panel();
    auto* search = find<QLineEdit>("chapter_search_edit");
    search->setText(QStringLiteral("燈塔"));
    EXPECT_EQ(list_texts(), (QStringList{QStringLiteral("2. 第2章"), QStringLiteral("5. 第5章")}));
    EXPECT_EQ(panel->current_chapter_id(), id_of(2));
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("遠方的燈塔"));

    // No match clears and disables the editor; clearing the search brings back all five and makes
    // the first current.
    search->setText(QStringLiteral("沒有這段"));
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(panel->current_chapter(), nullptr);
    EXPECT_TRUE(content()->toPlainText().isEmpty());
    EXPECT_FALSE(content()->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("尚未選擇章節"));

    search->clear();
    EXPECT_EQ(list()->count(), 5);
    EXPECT_EQ(panel->current_chapter_id(), id_of(1));
}

TEST_F(ChapterPanelTest, SwitchingChaptersSavesTheEditToItsOwnChapter) {
    write_numbered_book(2);
    open_panel();
    QSignalSpy saved(panel.get(), &ChapterPanel::chapter_saved);
    type(QStringLiteral("改"));
    // Changing rows writes the edit to chapter 1 in a single save before chapter 2 loads.
    list()->setCurrentRow(1);
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1改"));
    EXPECT_EQ(stored().chapters[1].content, QStringLiteral("正文2"));
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("正文2"));
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(panel->has_pending_edit());
}

TEST_F(ChapterPanelTest, FailedAutosaveKeepsTheEditPendingAndItsDraft) {
    write_numbered_book(1);
    open_panel();
    type(QStringLiteral("稿"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(draft_path()); }, 2000));
    break_saving();
    // The failure box is awaited because the autosave fires from a timer, not from the call above.
    ASSERT_TRUE(QTest::qWaitFor([&] { return count_shown("critical", QStringLiteral("儲存失敗")) == 1; }, 3000));
    EXPECT_TRUE(prompts.shown.last().text.startsWith(QStringLiteral("無法儲存小說資料：")));
    EXPECT_TRUE(panel->has_pending_edit());
    EXPECT_TRUE(QFileInfo::exists(draft_path()));
    // The failed save still leaves the edit in the book in memory, so a later flush can write it.
    EXPECT_EQ(panel->document.chapters[0].content, QStringLiteral("正文1稿"));

    repair_saving();
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1稿"));
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
}

// The offered default counts every chapter (4) even while the search lists only one; a cancel and
// a title of only spaces both end with no save and no further box.
TEST_F(ChapterPanelTest, AddingOffersTheNextNumberAndABlankTitleEndsSilently) {
    write_numbered_book(3);
    open_panel();
    find<QLineEdit>("chapter_search_edit")->setText(QStringLiteral("第2"));
    const QByteArray before = stored_bytes();
    prompts.answers << QVariant() << QStringLiteral(" \u3000 ");
    trigger("add_blank_chapter_action");
    trigger("add_blank_chapter_action");
    EXPECT_EQ(prompts.offered_texts, (QStringList{QStringLiteral("第 4 章"), QStringLiteral("第 4 章")}));
    EXPECT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(stored_bytes(), before);

    // The accepted title is trimmed, the search is cleared so the new chapter shows in the full
    // list, and it becomes current with empty text.
    prompts.answers << QStringLiteral(" 第四章 新篇 ");
    find<QToolButton>("add_chapter_button")->click();
    EXPECT_EQ(stored_titles().last(), QStringLiteral("第四章 新篇"));
    EXPECT_EQ(find<QLineEdit>("chapter_search_edit")->text(), QString());
    EXPECT_EQ(list()->count(), 4);
    EXPECT_EQ(list()->currentItem()->text(), QStringLiteral("4. 第四章 新篇"));
    EXPECT_EQ(panel->current_chapter()->title, QStringLiteral("第四章 新篇"));
    EXPECT_TRUE(content()->toPlainText().isEmpty());
}

TEST_F(ChapterPanelTest, RenameDuplicateDeleteAndMoveChangeTheStoredBook) {
    write_numbered_book(3);
    open_panel();
    panel->select_chapter(id_of(2));

    // A blank rename answer changes nothing, and the second rename offers the current title as its
    // default.
    prompts.answers << QStringLiteral("  ") << QStringLiteral(" 第二章 改名 ");
    panel->rename_chapter();
    EXPECT_EQ(stored_titles()[1], QStringLiteral("第2章"));
    panel->rename_chapter();
    EXPECT_EQ(prompts.offered_texts.last(), QStringLiteral("第2章"));
    EXPECT_EQ(stored_titles()[1], QStringLiteral("第二章 改名"));
    EXPECT_EQ(find<QLabel>("chapter_title_label")->text(), QStringLiteral("第二章 改名"));
    EXPECT_EQ(list()->item(1)->text(), QStringLiteral("2. 第二章 改名"));

    // The copy goes right after its source with a new id and becomes current.
    panel->duplicate_chapter();
    const NovelDocument after_copy = stored();
    ASSERT_EQ(after_copy.chapters.size(), 4);
    EXPECT_EQ(after_copy.chapters[2].title, QStringLiteral("第二章 改名（副本）"));
    EXPECT_EQ(after_copy.chapters[2].content, QStringLiteral("正文2"));
    EXPECT_NE(after_copy.chapters[2].chapter_id, id_of(2));
    EXPECT_EQ(panel->current_chapter_id(), after_copy.chapters[2].chapter_id);

    type(QStringLiteral("不要了"));
    // false declines the first delete box; true confirms the second.
    prompts.answers << false << true;
    panel->delete_chapter();
    EXPECT_EQ(stored().chapters.size(), 4);
    EXPECT_EQ(prompts.shown.last().title, QStringLiteral("確認刪除"));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("確定要刪除「第二章 改名（副本）」嗎？\n\n正文也會一起刪除。"));
    panel->delete_chapter();
    // The edit typed into the deleted copy is dropped with its draft, and the first chapter
    // becomes current.
    EXPECT_EQ(stored_titles(), (QStringList{QStringLiteral("第1章"), QStringLiteral("第二章 改名"), QStringLiteral("第3章")}));
    EXPECT_EQ(panel->current_chapter_id(), id_of(1));
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_FALSE(QFileInfo::exists(draft_path()));

    panel->select_chapter(id_of(3));
    // Moving up swaps with the previous chapter; the moved chapter stays current and its list
    // entry shows its new position.
    panel->move_chapter(-1);
    EXPECT_EQ(stored_titles(), (QStringList{QStringLiteral("第1章"), QStringLiteral("第3章"), QStringLiteral("第二章 改名")}));
    EXPECT_EQ(panel->current_chapter_id(), id_of(3));
    EXPECT_EQ(list()->currentItem()->text(), QStringLiteral("2. 第3章"));
}

// Moving the first chapter up or the last one down saves nothing, so the appended blank lines
// survive, and shows no box.
TEST_F(ChapterPanelTest, MovingBeyondEitherEndDoesNothing) {
    write_numbered_book(3);
    testenv::write_file(novel_path(), stored_bytes() + "\n\n");
    open_panel();
    const QByteArray before = stored_bytes();
    panel->move_chapter(-1);
    panel->select_chapter(id_of(3));
    panel->move_chapter(1);
    EXPECT_EQ(stored_bytes(), before);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// The title is trimmed before comparison, so a padded copy of the stored title saves nothing; a
// blank title becomes 未命名小說 and is saved, and Return reaches the same path as editingFinished.
TEST_F(ChapterPanelTest, NovelTitleIsTrimmedDefaultedAndSavedOnlyWhenChanged) {
    write_numbered_book(1);
    testenv::write_file(novel_path(), stored_bytes() + "\n\n");
    open_panel();
    auto* field = find<QLineEdit>("novel_title_edit");
    field->setText(QStringLiteral(" 霧港紀事 "));
    emit field->editingFinished();
    EXPECT_EQ(field->text(), QStringLiteral("霧港紀事"));
    EXPECT_TRUE(stored_bytes().endsWith("\n\n"));  // unchanged title: nothing saved

    field->setText(QStringLiteral(" \u3000"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("未命名小說"));
    EXPECT_EQ(stored().novel_title, QStringLiteral("未命名小說"));
    EXPECT_EQ(panel->document.novel_title, QStringLiteral("未命名小說"));
    EXPECT_EQ(status(), QStringLiteral("已儲存"));
}

TEST_F(ChapterPanelTest, FailedSavesTakeEachOperationsChangeBack) {
    const Step cases[] = {
        {"add", {QStringLiteral("新章")}, [](ChapterPanelTest& t) { t.panel->add_chapter(); }},
        {"rename", {QStringLiteral("新名")}, [](ChapterPanelTest& t) { t.panel->rename_chapter(); }},
        {"duplicate", {}, [](ChapterPanelTest& t) { t.panel->duplicate_chapter(); }},
        {"delete", {true}, [](ChapterPanelTest& t) { t.panel->delete_chapter(); }},
        {"move", {}, [](ChapterPanelTest& t) { t.panel->move_chapter(1); }},
        {"novel title", {}, [](ChapterPanelTest& t) {
             auto* field = t.find<QLineEdit>("novel_title_edit");
             field->setText(QStringLiteral("新書名"));
             emit field->editingFinished();
         }},
    };
    // For each operation run while saving is broken, exactly one failure box appears and the panel
    // returns to the book as loaded: titles, novel title, current chapter and editor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_numbered_book(3);
        open_panel();
        panel->select_chapter(id_of(2));
        prompts.shown.clear();
        // Each case gets only its own answers: a title for add, a name for rename, a confirmation
        // for delete.
        prompts.answers = c.answers;
        break_saving();
        c.run(*this);
        repair_saving();
        EXPECT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 1);
        QStringList titles;
        for (const Chapter& ch : panel->document.chapters) titles.append(ch.title);
        EXPECT_EQ(titles, (QStringList{QStringLiteral("第1章"), QStringLiteral("第2章"), QStringLiteral("第3章")}));
        EXPECT_EQ(panel->document.novel_title, QStringLiteral("霧港紀事"));
        EXPECT_EQ(find<QLineEdit>("novel_title_edit")->text(), QStringLiteral("霧港紀事"));
        EXPECT_EQ(panel->current_chapter_id(), id_of(2));
        EXPECT_EQ(find<QLabel>("chapter_title_label")->text(), QStringLiteral("第2章"));
        EXPECT_EQ(content()->toPlainText(), QStringLiteral("正文2"));
    }
}

TEST_F(ChapterPanelTest, ContextMenuSelectsTheClickedEntryAndOffersItsOperations) {
    write_numbered_book(3);
    open_panel();
    panel->resize(1200, 700);
    panel->show();
    type(QStringLiteral("先存"));
    const QPoint on_second = list()->visualItemRect(list()->item(1)).center();
    // Building the menu on an entry saves the pending edit and makes that entry current before the
    // menu is returned.
    std::unique_ptr<QMenu> menu(panel->build_list_context_menu(on_second));
    EXPECT_EQ(panel->current_chapter_id(), id_of(2));
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1先存"));
    EXPECT_EQ(action_texts(*menu),
              (QStringList{QStringLiteral("新增章節"), QStringLiteral("匯入文字章節"), QStringLiteral("—"),
                           QStringLiteral("重新命名章節"), QStringLiteral("複製章節"), QStringLiteral("—"),
                           QStringLiteral("章節上移"), QStringLiteral("章節下移"), QStringLiteral("刪除章節")}));
    // Index 7 counts both separators.
    menu->actions()[7]->trigger();  // 章節下移
    EXPECT_EQ(stored_titles(), (QStringList{QStringLiteral("第1章"), QStringLiteral("第3章"), QStringLiteral("第2章")}));

    const QPoint below_entries(5, list()->viewport()->height() - 3);
    // A point near the bottom of the viewport lies below the three entries; the ASSERT stops the
    // test if an entry reaches it.
    ASSERT_EQ(list()->itemAt(below_entries), nullptr);
    menu.reset(panel->build_list_context_menu(below_entries));
    // With no entry under the point, only the operations that need no chapter are offered.
    EXPECT_EQ(action_texts(*menu), (QStringList{QStringLiteral("新增章節"), QStringLiteral("匯入文字章節")}));
}

// The guards shared by the operations: which need a current chapter, which save a pending edit
// first, and which end when that save fails.
TEST_F(ChapterPanelTest, OperationGuards) {
    struct Case {
        const char* name;
        // Whether the operation shows the 尚未選擇 information box when no chapter is current.
        bool needs_chapter;
        QList<QVariant> answers;  // the answers that take it past its boxes (or cancel the first one)
        std::function<void(ChapterPanelTest&)> run;
        // Whether a pending edit is saved before the operation goes on.
        bool flushes;
        bool ends_when_flush_fails;  // meaningful only when it flushes
    };
    int previews = 0;
    QStringList requests;
    const QList<Case> cases = {
        {"add", false, {QStringLiteral("新章")}, [](ChapterPanelTest& t) { t.panel->add_chapter(); }, true, false},
        {"import", false, {QVariant()}, [](ChapterPanelTest& t) { t.panel->import_text_chapters(); }, true, true},
        {"rename", true, {QVariant()}, [](ChapterPanelTest& t) { t.panel->rename_chapter(); }, false, false},
        {"duplicate", true, {}, [](ChapterPanelTest& t) { t.panel->duplicate_chapter(); }, true, true},
        {"delete", true, {false}, [](ChapterPanelTest& t) { t.panel->delete_chapter(); }, false, false},
        {"move", true, {}, [](ChapterPanelTest& t) { t.panel->move_chapter(1); }, true, false},
        {"ai writing", true, {QVariant()}, [](ChapterPanelTest& t) { t.panel->request_direct_ai_write(); }, true, true},
        {"analysis", true, {}, [](ChapterPanelTest& t) { t.panel->request_current_analysis(); }, true, true},
        {"linked update", true, {}, [](ChapterPanelTest& t) { t.panel->request_linked_update(); }, true, true},
        {"preview", false, {}, [](ChapterPanelTest& t) { t.panel->open_preview(); }, true, true},
        {"selection change", false, {}, [](ChapterPanelTest& t) { t.list()->setCurrentRow(1); }, true, false},
    };
    // Hooks the preview runner and both request signals to the panel just opened, so the counters
    // watch that panel.
    const auto open_watched = [&](int chapters) {
        write_numbered_book(chapters);
        open_panel();
        panel->run_preview_dialog = [&](const NovelDocument&, const QString&) { ++previews; };
        QObject::connect(panel.get(), &ChapterPanel::analysis_requested, [&](const QString& id) { requests << id; });
        QObject::connect(panel.get(), &ChapterPanel::linked_update_requested, [&](const QString& id) { requests << id; });
        prompts.shown.clear();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a current chapter.
        open_watched(0);
        // One cancel is queued so any box shown without a chapter closes at once; operations
        // needing a chapter must stop at the information box alone.
        prompts.answers = {QVariant()};
        c.run(*this);
        EXPECT_EQ(count_shown("information", QStringLiteral("尚未選擇")), c.needs_chapter ? 1 : 0);
        if (c.needs_chapter) {
            EXPECT_EQ(prompts.shown.size(), 1);
        }

        // With a pending edit that can be saved.
        open_watched(3);
        type(QStringLiteral("待存"));
        prompts.answers = c.answers;
        c.run(*this);
        // True only if the typed text reached disk, so the match with flushes checks both
        // directions.
        EXPECT_EQ(stored_content(id_of(1)) == QStringLiteral("正文1待存"), c.flushes);
        if (!c.flushes) continue;

        // With a pending edit whose save fails.
        open_watched(3);
        type(QStringLiteral("待存"));
        break_saving();
        prompts.answers = c.answers;
        const int previews_before = previews;
        requests.clear();
        c.run(*this);
        repair_saving();
        // Finds the first save-failure box, since an operation that goes on may show more boxes
        // after it.
        qsizetype failed_at = -1;
        for (qsizetype i = 0; i < prompts.shown.size() && failed_at < 0; ++i)
            if (prompts.shown[i].title == QStringLiteral("儲存失敗")) failed_at = i;
        ASSERT_GE(failed_at, 0);
        // An operation that goes on reaches its next step: another box (its own failed save
        // included), the preview, a request, or the newly selected chapter.
        const bool went_on = prompts.shown.size() > failed_at + 1 || previews > previews_before ||
                             !requests.isEmpty() || panel->current_chapter_id() != id_of(1);
        EXPECT_EQ(went_on, !c.ends_when_flush_fails);
        // Whichever the operation, the failed flush leaves three chapters and chapter 1's stored
        // text unchanged.
        EXPECT_EQ(panel->document.chapters.size(), 3);
        EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1"));
    }
}

// The AI box offers three modes, then asks for an instruction prefilled with a default for that
// mode; the request carries the mode key, the current chapter id, a new title (only for a new
// chapter) and the trimmed instruction.
TEST_F(ChapterPanelTest, AiWritingRequestOffersThreeWaysAndSendsTheChoice) {
    write_numbered_book(3);
    open_panel();
    panel->select_chapter(id_of(2));
    QSignalSpy requested(panel.get(), &ChapterPanel::direct_ai_write_requested);

    prompts.answers << QStringLiteral("續寫目前章節") << QStringLiteral("  多寫對話 ");
    find<QPushButton>("ai_assist_button")->click();
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested[0], (QList<QVariant>{QStringLiteral("continue"), id_of(2), QString(), QStringLiteral("多寫對話")}));
    EXPECT_EQ(prompts.offered_items[0], (QStringList{QStringLiteral("續寫目前章節"), QStringLiteral("重寫目前章節"),
                                                     QStringLiteral("承接並建立下一章")}));
    EXPECT_EQ(prompts.offered_texts[0], QStringLiteral("承接目前情節繼續書寫，保持人物、設定、時間線與文筆一致。"));

    prompts.offered_texts.clear();
    // The new-chapter mode asks for a title in between, defaulting to the next number; an empty
    // string answer, unlike a null QVariant, is accepted and sent as an empty instruction.
    prompts.answers << QStringLiteral("承接並建立下一章") << QStringLiteral(" 第四章 ") << QString();
    panel->request_direct_ai_write();
    ASSERT_EQ(requested.count(), 2);
    EXPECT_EQ(requested[1], (QList<QVariant>{QStringLiteral("new"), id_of(2), QStringLiteral("第四章"), QString()}));
    EXPECT_EQ(prompts.offered_texts, (QStringList{QStringLiteral("第 4 章"),
                                                  QStringLiteral("承接目前章節與既有大綱，推進下一個事件並保留伏筆。")}));

    prompts.answers << QStringLiteral("重寫目前章節") << QStringLiteral("改節奏");
    panel->request_direct_ai_write();
    EXPECT_EQ(requested[2][0].toString(), QStringLiteral("rewrite"));

    // Cancelling any box, or a blank new title, sends nothing.
    const QList<QList<QVariant>> stops = {
        {QVariant()},
        {QStringLiteral("承接並建立下一章"), QVariant()},
        {QStringLiteral("承接並建立下一章"), QStringLiteral("　")},
        {QStringLiteral("續寫目前章節"), QVariant()},
    };
    // Each stop must use up all its answers, showing the boxes ran up to the cancel, while no
    // request goes out.
    for (const auto& answers : stops) {
        prompts.answers = answers;
        panel->request_direct_ai_write();
        EXPECT_TRUE(prompts.answers.isEmpty());
    }
    EXPECT_EQ(requested.count(), 3);
    EXPECT_EQ(count_shown("information", QStringLiteral("尚未選擇")), 0);
}

// Analysis and linked update refuse a chapter whose stored text is only whitespace, each with its
// own box.
TEST_F(ChapterPanelTest, AnalysisAndLinkedUpdateNeedStoredText) {
    write_book({chapter(1, QStringLiteral("空白章"), QStringLiteral(" \u3000\n")), chapter(2, QStringLiteral("有字"), QStringLiteral("正文"))});
    open_panel();
    QSignalSpy analysis(panel.get(), &ChapterPanel::analysis_requested);
    QSignalSpy linked(panel.get(), &ChapterPanel::linked_update_requested);
    trigger("analysis_action");
    trigger("linked_update_action");
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("章節沒有正文"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請先輸入並儲存章節正文，再進行 AI 分析。"));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("請先輸入並儲存章節正文，再分析人物、物品、地點與伏筆連動。"));
    EXPECT_EQ(analysis.count() + linked.count(), 0);

    // The request's own flush saves the typed text, after which each request goes out with the
    // current chapter's id.
    type(QStringLiteral("剛打的字"));  // saved by the request's flush, so the chapter now has text
    trigger("analysis_action");
    ASSERT_EQ(analysis.count(), 1);
    EXPECT_EQ(analysis[0][0].toString(), id_of(1));
    list()->setCurrentRow(1);
    trigger("linked_update_action");
    ASSERT_EQ(linked.count(), 1);
    EXPECT_EQ(linked[0][0].toString(), id_of(2));
}

TEST_F(ChapterPanelTest, PreviewOpensOnTheBookInMemoryAfterTheFlush) {
    write_numbered_book(2);
    open_panel();
    panel->select_chapter(id_of(2));
    QString shown_id;
    QString shown_content;
    // The preview gets panel->document after the flush, so the typed text shows in the previewed
    // chapter and on disk alike.
    panel->run_preview_dialog = [&](const NovelDocument& book, const QString& id) {
        shown_id = id;
        shown_content = book.chapters[1].content;
    };
    type(QStringLiteral("預"));
    trigger("preview_action");
    EXPECT_EQ(shown_id, id_of(2));
    EXPECT_EQ(shown_content, QStringLiteral("正文2預"));
    EXPECT_EQ(stored().chapters[1].content, QStringLiteral("正文2預"));
}

TEST_F(ChapterPanelTest, ReloadSavesAPendingEditFirstAndKeepsItWhenThatFails) {
    write_numbered_book(2);
    open_panel();
    type(QStringLiteral("重載前"));
    // reload flushes first; on success it reloads the saved text, on failure it shows one box and
    // keeps the editor and pending edit for a later flush.
    panel->reload();
    settle();
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1重載前"));
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("正文1重載前"));

    type(QStringLiteral("再打"));
    break_saving();
    panel->reload();
    settle();
    repair_saving();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("儲存失敗")});
    EXPECT_TRUE(panel->has_pending_edit());
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("正文1重載前再打"));
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1重載前再打"));
}

TEST_F(ChapterPanelTest, RebuildingTheListSavesAPendingEditFirst) {
    const auto search = [](const QString& text) {
        return [text](ChapterPanelTest& t) { t.find<QLineEdit>("chapter_search_edit")->setText(text); };
    };
    const Step cases[] = {
        {"search still shows it", {}, search(QStringLiteral("第1"))},
        {"search hides everything", {}, search(QStringLiteral("無此字"))},
        {"select_chapter", {}, [](ChapterPanelTest& t) { t.panel->select_chapter(id_of(2)); }},
        {"select_chapter of itself", {}, [](ChapterPanelTest& t) { t.panel->select_chapter(id_of(1)); }},
        {"rename", {QStringLiteral("新名")}, [](ChapterPanelTest& t) { t.panel->rename_chapter(); }},
        {"refresh_list", {}, [](ChapterPanelTest& t) { t.panel->refresh_list(); }},
    };
    // Every way of rebuilding the list, including a search hiding everything and selecting the
    // current chapter, saves the edit to chapter 1 alone first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_numbered_book(2);
        open_panel();
        type(QStringLiteral("別丟"));
        prompts.answers = c.answers;
        c.run(*this);
        EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1別丟"));
        EXPECT_EQ(panel->document.chapters[0].content, QStringLiteral("正文1別丟"));
        EXPECT_EQ(stored().chapters[1].content, QStringLiteral("正文2"));
        EXPECT_FALSE(panel->has_pending_edit());
    }
}

TEST_F(ChapterPanelTest, AfterAFailedReadNothingReplacesTheUnreadableFile) {
    testenv::write_file(novel_path(), "{\"format_version\": 1, \"chapters\": [ broken");
    ChapterRecoveryService(book.path()).write(id_of(1), QStringLiteral("第1章"), QStringLiteral("草稿"));
    const QByteArray before = stored_bytes();
    // With an unreadable file every edit is refused with one box and the file's bytes and the
    // draft stay as they were.
    open_panel();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("讀取失敗")});
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法讀取小說資料：")));
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(panel->document.novel_title, QStringLiteral("未命名小說"));

    prompts.shown.clear();
    panel->add_chapter();
    panel->import_text_chapters();
    auto* field = find<QLineEdit>("novel_title_edit");
    field->setText(QStringLiteral("新書名"));
    emit field->editingFinished();
    EXPECT_EQ(field->text(), QStringLiteral("未命名小說"));
    EXPECT_TRUE(panel->save_current(false));  // nothing current, nothing pending: nothing to save
    ASSERT_EQ(prompts.shown.size(), 3);
    for (const auto& box : prompts.shown) {
        EXPECT_EQ(box.title, QStringLiteral("無法編輯"));
        EXPECT_EQ(box.text, QStringLiteral("小說資料讀取失敗，為避免覆蓋原檔，請修正 novel.json 後重新載入。"));
    }
    prompts.shown.clear();
    prompts.answers << 0;  // 恢復內容, should the draft be offered
    panel->offer_recovery_draft();
    // The draft box is still offered, but accepting it only leads to the refusal.
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("發現未完成的章節草稿"), QStringLiteral("無法編輯")}));
    EXPECT_EQ(stored_bytes(), before);
    EXPECT_TRUE(QFileInfo::exists(draft_path()));

    write_numbered_book(1);
    prompts.shown.clear();
    prompts.answers << 2;  // the draft found after the successful reload: later
    // After a successful reload the draft is offered again and edits are saved.
    panel->reload();
    settle();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("發現未完成的章節草稿")});
    prompts.answers << QStringLiteral("第二章");
    panel->add_chapter();
    EXPECT_EQ(stored_titles(), (QStringList{QStringLiteral("第1章"), QStringLiteral("第二章")}));
}

// A flush that fails before another chapter becomes current keeps the edit in the book in memory;
// it must never be copied into the chapter that becomes current.
TEST_F(ChapterPanelTest, EditWhoseFlushFailedStaysWithItsOwnChapter) {
    const Step cases[] = {
        {"add", {QStringLiteral("新章")}, [](ChapterPanelTest& t) { t.panel->add_chapter(); }},
        {"selection change", {}, [](ChapterPanelTest& t) { t.list()->setCurrentRow(1); }},
        {"select_chapter", {}, [](ChapterPanelTest& t) { t.panel->select_chapter(id_of(2)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_numbered_book(2);
        open_panel();
        type(QStringLiteral("待存"));
        break_saving();
        // Repairs saving from within the failure box so a later save in the operation can work;
        // the hook clears itself so it runs once.
        prompts.after_critical = [this](const QString&) {
            repair_saving();  // the next save works again
            prompts.after_critical = nullptr;
        };
        prompts.shown.clear();
        prompts.answers = c.answers;
        c.run(*this);
        EXPECT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 1);
        EXPECT_NE(panel->current_chapter_id(), id_of(1));
        EXPECT_FALSE(content()->toPlainText().contains(QStringLiteral("待存")));
        EXPECT_EQ(panel->document.chapters[0].content, QStringLiteral("正文1待存"));
        for (const Chapter& ch : panel->document.chapters.mid(1))
            EXPECT_FALSE(ch.content.contains(QStringLiteral("待存"))) << ch.title.toStdString();
        // save_current(false) writes the book from memory, so chapter 1's kept edit reaches disk
        // while chapter 2 stays as it was.
        EXPECT_TRUE(panel->save_current(false));
        EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1待存"));
        EXPECT_EQ(stored_content(id_of(2)), QStringLiteral("正文2"));
    }
}
