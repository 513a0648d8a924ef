#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_training/author_training_repository.h"
#include "app/ai_training/training_records_panel.h"
#include "app/appearance.h"
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_panel.h"
#include "app/common/errors.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/crash_reporter.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/entity_catalog/entity_link_panel.h"
#include "app/growth/growth_record_panel.h"
#include "app/growth/growth_tracking_service.h"
#include "app/import_export/import_export_panel.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/managed_ai_provider.h"
#include "app/novel_ai/workspace/ai_workspace_panel.h"
#include "app/novel_debug/debug_panel.h"
#include "app/novel_tools_panel.h"
#include "app/runtime_paths.h"
#include "app/story_design/story_analysis_dialog.h"
#include "app/story_design/story_design_panel.h"
#include "app/story_events/story_event_dialog.h"
#include "app/story_events/story_event_repository.h"
#include "app/style_library/own_work_preview_dialog.h"
#include "app/style_library/style_reference_panel.h"
#include "app/style_library/style_reference_repository.h"
#include "app/ui/store_failures.h"
#include "app/world/world_panel.h"
#include "app/world/world_repository.h"
#include "tests/shell/store_messages.h"
#include "tests/shell/window_settling.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"
#include "tests/shell/window_ai_jobs.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// How many times `action` opens the file at `path` (the kernel reports each open; opens and
// closes alternate, so that no two reports of the same kind merge).
int count_opens(const QString& path, const std::function<void()>& action) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE), 0);
    action();
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t size = 0;
    while ((size = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->mask & IN_OPEN) ++opens;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return opens;
}

QStringList tab_labels(const QTabWidget* tabs) {
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i) labels << tabs->tabText(i);
    return labels;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("第一本書"));
    }
    // The boxes shown (message boxes only, not the input and folder dialogs).
    QList<ScriptedPrompter::Shown> boxes() const { return prompts.message_boxes(); }
    TempFolder folder;
    QString book;
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

// The toolbar's new-book menu is reachable without a mouse: its two items are children of the
// button on the accessibility bus and run when pressed there, and Space on the button opens it.
TEST_F(MainWindowTest, TheNewBookMenuIsReachableOnTheAccessibilityBusAndByKeyboard) {
    MainWindow window(book);
    QToolButton* button = window.toolbar().new_book_button;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("新增新書"));
    EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("選擇以構思建立新書，或建立空白新書"));
    ASSERT_EQ(face->childCount(), 1);
    QAccessibleInterface* menu = face->child(0);
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (int i = 0; i < menu->childCount(); ++i) items << menu->child(i)->text(QAccessible::Name);
    EXPECT_EQ(items, QStringList({QStringLiteral("構思並新增新書"), QStringLiteral("新增空白新書")}));

    // Pressed on the bus, the blank book's item runs: it asks for the folder (answered with none).
    QAccessibleActionInterface* press = menu->child(1)->actionInterface();
    ASSERT_NE(press, nullptr);
    prompts.answers = {QString()};
    press->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("folder"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("選擇新書要存放的上層資料夾"));

    // The keyboard: Tab reaches the button, Space opens its menu.
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    bool opened = false;
    QTimer::singleShot(0, button, [&] {
        opened = button->menu()->isVisible();
        button->menu()->close();
    });
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(opened);
    EXPECT_EQ(window.project_root(), book);
}

TEST_F(MainWindowTest, StartsWithGroupsTitleAndReadyMessage) {
    MainWindow window(book);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Solvane Novel V0.1 - 第一本書"));
    EXPECT_EQ(window.toolbar().book_label->text(), QStringLiteral("目前新書：第一本書"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Solvane Novel 已準備完成"));
    EXPECT_EQ(tab_labels(window.book_ui().tabs), (QStringList{QStringLiteral("✍ 正文書寫"), QStringLiteral("🗂 作品資料庫"),
                                                    QStringLiteral("✨ AI 書寫"), QStringLiteral("🧠 AI 養成"),
                                                    QStringLiteral("⚙ 全域工具")}));
    EXPECT_EQ(tab_labels(window.book_ui().global_tabs),
              (QStringList{QStringLiteral("功能總覽"), QStringLiteral("匯入／匯出"), QStringLiteral("資料安全／版本復原"),
                           QStringLiteral("AI 模型／API 設定"), QStringLiteral("GPT 控制通道"),
                           QStringLiteral("研究／討論／核准參考庫")}));
    EXPECT_FALSE(window.book_ui().novel_tools_panel->isVisible());
    EXPECT_EQ(tab_labels(window.book_ui().ai_training_tabs),
              (QStringList{QStringLiteral("我的創作規則"), QStringLiteral("我的風格範例"), QStringLiteral("修改學習紀錄"),
                           QStringLiteral("禁用內容"), QStringLiteral("養成效果測試")}));
    EXPECT_TRUE(window.book_ui().tabs->documentMode());
    EXPECT_GE(window.minimumWidth(), 900);
    EXPECT_EQ(window.size(), QSize(1200, 760));

    auto* title = window.book_ui().home_panel->findChild<QLabel*>(QStringLiteral("home_title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("第一本書"));
    // Every card shows its page; the writing card shows the editor.
    for (int n = 0; n < 4; ++n) {
        auto* card = window.book_ui().home_panel->findChild<QPushButton*>(QStringLiteral("home_card_%1").arg(n));
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->property("homeCard").toBool());
        EXPECT_TRUE(card->isEnabled()) << n;
    }
    EXPECT_EQ(tab_labels(window.book_ui().writing_tabs), QStringList{QStringLiteral("章節書寫")});
    EXPECT_EQ(tab_labels(window.book_ui().database_tabs),
              (QStringList{QStringLiteral("人物"), QStringLiteral("人物關係圖"), QStringLiteral("故事設計／大綱／伏筆"),
                           QStringLiteral("世界觀／物品／勢力"), QStringLiteral("地圖／地點"),
                           QStringLiteral("聯動中心"), QStringLiteral("成長紀錄／錯誤"), QStringLiteral("狀態時間軸"),
                           QStringLiteral("伏筆追蹤"), QStringLiteral("大綱落地")}));
    // The AI creation centre leads the AI writing group.
    EXPECT_EQ(tab_labels(window.book_ui().ai_writing_tabs),
              (QStringList{QStringLiteral("AI 創作中心"), QStringLiteral("文章分析／收入"), QStringLiteral("一致性檢查／AI 除錯")}));
    EXPECT_EQ(window.book_ui().ai_writing_tabs->widget(0), static_cast<QWidget*>(window.book_ui().ai_workspace));
    EXPECT_EQ(window.book_ui().ai_writing_tabs->widget(2), static_cast<QWidget*>(window.book_ui().novel_tools_panel->debug_panel));
    window.book_ui().home_panel->findChild<QPushButton*>(QStringLiteral("home_card_2"))->click();
    EXPECT_EQ(window.book_ui().shown_page(), static_cast<QWidget*>(window.book_ui().ai_workspace));
    window.book_ui().home_panel->findChild<QPushButton*>(QStringLiteral("home_card_1"))->click();
    EXPECT_EQ(window.book_ui().tabs->currentWidget(), window.book_ui().database_tabs);
    EXPECT_EQ(window.book_ui().database_tabs->currentWidget(), window.book_ui().character_panel);
    window.book_ui().home_panel->findChild<QPushButton*>(QStringLiteral("home_card_3"))->click();
    EXPECT_EQ(window.book_ui().ai_training_tabs->currentIndex(), 0);
    EXPECT_EQ(window.book_ui().tabs->currentWidget(), window.book_ui().ai_training_tabs);
    EXPECT_EQ(window.book_ui().writing_tabs->widget(0), window.book_ui().chapter_panel);
    window.book_ui().tabs->setCurrentWidget(window.book_ui().global_tabs);
    window.book_ui().home_panel->findChild<QPushButton*>(QStringLiteral("home_card_0"))->click();
    EXPECT_EQ(window.book_ui().tabs->currentWidget(), window.book_ui().writing_tabs);
    EXPECT_TRUE(window._navigate_to(window.book_ui().home_panel));
    EXPECT_EQ(window.book_ui().tabs->currentWidget(), window.book_ui().global_tabs);
    EXPECT_FALSE(window._navigate_to(nullptr));
}

TEST_F(MainWindowTest, TitleFallsBackToFolderNameWhenNovelTitleIsBlank) {
    NovelRepository repo(QDir(book).filePath("data/novel.json"));
    // Written directly so that the blank title survives (the store would write "未命名小說").
    testenv::write_file(repo.storage_path, R"({"format_version": 1, "novel_title": "  ", "chapters": []})");
    MainWindow window(book);
    EXPECT_EQ(window.book_title(), QStringLiteral("第一本書"));
    testenv::write_file(repo.storage_path, R"({"format_version": 1, "novel_title": "", "chapters": []})");
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_EQ(window.book_title(), QStringLiteral("未命名小說"));
}

TEST_F(MainWindowTest, OpeningFolderWithoutWorldFileKeepsCurrentBook) {
    MainWindow window(book);
    const QString broken = folder.file("broken");
    testenv::write_file(broken + "/data/characters.json", "[]");
    testenv::write_file(broken + "/data/novel.json", "{}");
    prompts.answers << broken;
    QTabWidget* tabs_before = window.book_ui().tabs;
    window.open_book();
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("無法開啟新書"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("這不是有效的 Solvane 新書資料夾，缺少：world.json"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("選擇 Solvane 新書資料夾"));
    EXPECT_EQ(window.project_root(), book);
    EXPECT_EQ(window.book_ui().tabs, tabs_before);
}

// A manuscript that cannot be read does not keep its book from opening: the editor says why on the
// page and holds an empty stand-in that it never saves.
TEST_F(MainWindowTest, ABookWhoseManuscriptCannotBeReadOpensWithItsEditorRefusingWrites) {
    MainWindow window(book);
    const QString other = BookManager::create_book(folder.path(), QStringLiteral("壞書"));
    // Valid JSON, but a chapter with a blank title is no novel.
    testenv::write_file(other + "/data/novel.json", R"({"chapters": [{"title": "  "}]})");
    const QByteArray before = testenv::read_file(other + "/data/novel.json");
    prompts.answers << other;
    window.open_book();
    EXPECT_EQ(window.project_root(), other);
    ASSERT_TRUE(window_settled(window));
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].title, store_failures::OPENING_TITLE);
    EXPECT_TRUE(boxes()[0].text.contains(QStringLiteral("novel.json：無法讀取小說資料："))) << boxes()[0].text.toStdString();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Solvane Novel V0.1 - 壞書"));
    EXPECT_TRUE(window.statusBar()->currentMessage().contains(QStringLiteral("部分資料檔無法讀取：novel.json")));
    ChapterPanel* editor = window.book_ui().chapter_panel;
    const auto* line = editor->findChild<QLabel*>(QStringLiteral("store_failure_line:novel.json"));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isHidden());
    EXPECT_TRUE(line->text().contains(QStringLiteral("無法讀取 novel.json：無法讀取小說資料：")));
    editor->add_chapter();
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("無法編輯"));
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_EQ(boxes().size(), 2) << "the same failure is not told again";
    EXPECT_TRUE(window.close());
    EXPECT_EQ(testenv::read_file(other + "/data/novel.json"), before);
}

// The opening's box is about the book the window shows: a switch before the check of the stores is
// in drops what it found of the book left, and an opening that fails meanwhile leaves the shown
// book's box to come. A page shown before the check is in (the link centre, whose read of the map
// names no file) adds what it could not read to that box, under the file's name.
TEST_F(MainWindowTest, TheOpeningBoxIsAboutTheBookShown) {
    MainWindow window(book);
    ASSERT_TRUE(window_settled(window));
    const QString damaged = BookManager::create_book(folder.path(), QStringLiteral("斷檔書"));
    testenv::write_file(damaged + "/data/map.json", "{\"format_version\": 1, \"ent");
    prompts.answers << damaged;
    window.open_book();
    ASSERT_TRUE(window._navigate_to(window.book_ui().entity_link_panel));
    prompts.answers << folder.path();
    window.open_book();
    ASSERT_EQ(window.project_root(), damaged);
    ASSERT_TRUE(window_settled(window));
    ASSERT_EQ(boxes().size(), 2) << prompts.titles().join(" | ").toStdString();
    EXPECT_EQ(boxes()[0].title, QStringLiteral("無法開啟新書"));
    EXPECT_EQ(boxes()[1].title, store_failures::OPENING_TITLE);
    EXPECT_TRUE(boxes()[1].text.contains(QStringLiteral("map.json：無法讀取地圖資料："))) << boxes()[1].text.toStdString();

    prompts.shown.clear();
    prompts.answers << damaged << book;
    window.open_book();
    window.open_book();
    ASSERT_EQ(window.project_root(), book);
    ASSERT_TRUE(window_settled(window));
    EXPECT_TRUE(boxes().isEmpty()) << prompts.titles().join(" | ").toStdString();
    EXPECT_FALSE(window.statusBar()->currentMessage().contains(QStringLiteral("部分資料檔無法讀取")));
}

// Opening a book validates and reads novel.json once; the pages are handed what was read.
TEST_F(MainWindowTest, OpeningABookReadsItsNovelOnce) {
    const QString novel = QDir(book).filePath("data/novel.json");
    std::unique_ptr<MainWindow> window;
    EXPECT_EQ(count_opens(novel, [&] {
                  window = std::make_unique<MainWindow>(book);
                  QApplication::processEvents();
              }),
              1);
    EXPECT_EQ(window->book_title(), QStringLiteral("第一本書"));
    EXPECT_EQ(window->book_ui().chapter_panel->document.novel_title, QStringLiteral("第一本書"));

    const QString second = BookManager::create_book(folder.path(), QStringLiteral("第二本書"));
    prompts.answers << second;
    EXPECT_EQ(count_opens(QDir(second).filePath("data/novel.json"), [&] { window->open_book(); }), 1);
    EXPECT_EQ(window->project_root(), second);
    EXPECT_TRUE(boxes().isEmpty());
}

TEST_F(MainWindowTest, OpenAndCreateSwitchTheBook) {
    MainWindow window(book);
    const QString second = BookManager::create_book(folder.path(), QStringLiteral("第二本書"));
    prompts.answers << second;
    window.open_book();
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(window.project_root(), second);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Solvane Novel V0.1 - 第二本書"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("已開啟新書：") + second);

    prompts.answers << folder.path() << QStringLiteral("  第三本書  ");
    window.create_new_book();
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(window.project_root(), QDir(folder.path()).filePath(QStringLiteral("第三本書")));
    EXPECT_EQ(window.toolbar().book_label->text(), QStringLiteral("目前新書：第三本書"));
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(QStringLiteral("已新增並開啟新書：")));
    EXPECT_EQ(prompts.titles().mid(1), (QStringList{QStringLiteral("選擇新書要存放的上層資料夾"), QStringLiteral("新增新書")}));
}

TEST_F(MainWindowTest, CancelledOrRefusedCreationLeavesTheBook) {
    struct Case {
        const char* name;
        QList<QVariant> answers;  // an invalid QVariant cancels that dialog
        QString box_text;         // empty: no box expected
    };
    const QList<Case> cases = {
        {"folder dialog cancelled", {QString()}, {}},
        {"name dialog cancelled", {folder.path(), QVariant()}, {}},
        {"empty name", {folder.path(), QStringLiteral("")}, QStringLiteral("新書名稱不可為空。")},
        {"existing folder", {folder.path(), QStringLiteral("第一本書")}, QStringLiteral("同名的新書資料夾已經存在。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.shown.clear();
        MainWindow window(book);
        prompts.answers = c.answers;
        window.create_new_book();
        EXPECT_TRUE(prompts.answers.isEmpty());
        EXPECT_EQ(window.project_root(), book);
        if (c.box_text.isEmpty()) {
            EXPECT_TRUE(boxes().isEmpty());
        } else {
            ASSERT_EQ(boxes().size(), 1);
            EXPECT_EQ(boxes()[0].kind, QStringLiteral("critical"));
            EXPECT_EQ(boxes()[0].title, QStringLiteral("新增新書失敗"));
            EXPECT_EQ(boxes()[0].text, c.box_text);
        }
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("第一本書")});
}

TEST_F(MainWindowTest, ThemeSelectorAppliesStoresAndReports) {
    MainWindow window(book);
    ASSERT_EQ(window.toolbar().theme_selector->count(), 2);
    EXPECT_EQ(window.toolbar().theme_selector->currentData().toString(), QStringLiteral("day"));
    window.toolbar().theme_selector->setCurrentIndex(1);
    EXPECT_EQ(window.appearance_manager()->theme(), QStringLiteral("night"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("已切換為夜間觀看模式"));
    EXPECT_EQ(qApp->styleSheet(), AppearanceManager::NIGHT_STYLE_SHEET);
    window.toolbar().theme_selector->setCurrentIndex(0);
    EXPECT_EQ(window.appearance_manager()->theme(), QStringLiteral("day"));
    EXPECT_EQ(qApp->styleSheet(), AppearanceManager::DAY_STYLE_SHEET);

    // A new window (on another book: one window per book) opens on the stored theme with the
    // selector set to it.
    window.toolbar().theme_selector->setCurrentIndex(1);
    MainWindow second(BookManager::create_book(folder.path(), QStringLiteral("第二本書")));
    EXPECT_EQ(second.toolbar().theme_selector->currentData().toString(), QStringLiteral("night"));
    second.toolbar().theme_selector->setCurrentIndex(0);
}

// A book with one chapter, opened in a window whose editor then holds an unsaved edit.
class EditedBookTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        novel_path = QDir(book).filePath("data/novel.json");
        NovelRepository repo(novel_path);
        NovelDocument doc = repo.load();
        doc.chapters.append(Chapter(QStringLiteral("第一章"), QStringLiteral("舊的正文")));
        repo.save(doc);
    }
    void type_into_editor(MainWindow& window, const QString& text) {
        auto* editor = window.book_ui().chapter_panel->findChild<QTextEdit*>(QStringLiteral("content_editor"));
        ASSERT_NE(editor, nullptr);
        editor->setPlainText(text);
        ASSERT_TRUE(window.book_ui().chapter_panel->has_pending_edit());
    }
    // Makes the next save of novel.json fail: a folder stands where the file is replaced.
    void break_saving() {
        QFile::remove(novel_path);
        ASSERT_TRUE(QDir().mkpath(novel_path));
    }
    QString novel_path;
};

TEST_F(EditedBookTest, SwitchAndCloseSaveThePendingEditFirst) {
    const QString second = BookManager::create_book(folder.path(), QStringLiteral("第二本書"));
    {
        MainWindow window(book);
        type_into_editor(window, QStringLiteral("新的正文"));
        prompts.answers << second;
        window.open_book();
        EXPECT_EQ(window.project_root(), second);
        EXPECT_EQ(NovelRepository(novel_path).load().chapters.at(0).content, QStringLiteral("新的正文"));
    }
    MainWindow window(book);
    type_into_editor(window, QStringLiteral("關窗前的正文"));
    EXPECT_TRUE(window.close());
    EXPECT_EQ(NovelRepository(novel_path).load().chapters.at(0).content, QStringLiteral("關窗前的正文"));
}

TEST_F(EditedBookTest, FailedSaveRefusesSwitchCloseAndRefresh) {
    MainWindow window(book);
    window.show();
    ASSERT_TRUE(window_settled(window));  // the opening's check of the stores is in
    type_into_editor(window, QStringLiteral("存不進去的正文"));
    window.book_ui().chapter_panel->autosave_timer->stop();
    window.book_ui().chapter_panel->recovery_timer->stop();
    break_saving();

    window.open_book();
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("儲存失敗"), QStringLiteral("目前無法切換新書")}));
    EXPECT_EQ(boxes().last().text, QStringLiteral("目前章節尚未成功儲存。"));
    EXPECT_EQ(window.project_root(), book);

    // The other pages still read again; here novel.json cannot be read, which a page that reads it says.
    prompts.shown.clear();
    EXPECT_FALSE(window.refresh_all_linked_data());
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("儲存失敗"), QStringLiteral("讀取失敗"), QStringLiteral("連動更新未完成")}));
    EXPECT_EQ(boxes().last().text, QStringLiteral("章節尚未成功儲存，已停止重新載入。"));

    prompts.shown.clear();
    EXPECT_FALSE(window.close());
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("儲存失敗")});
    EXPECT_TRUE(window.isVisible());
    // The edit is still there to be saved once saving works again.
    EXPECT_TRUE(window.book_ui().chapter_panel->has_pending_edit());
    QDir(novel_path).removeRecursively();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(NovelRepository(novel_path).load().chapters.at(0).content, QStringLiteral("存不進去的正文"));
}

TEST_F(EditedBookTest, ImportShowsTheChapterAndRestoreNeverSavesOverTheRestoredFiles) {
    MainWindow window(book);
    // An import wrote novel.json and reports the chapter to show.
    NovelRepository repo(novel_path);
    NovelDocument doc = repo.load();
    doc.chapters.append(Chapter(QStringLiteral("匯入的章節"), QStringLiteral("匯入的正文")));
    repo.save(doc);
    emit window.book_ui().novel_tools_panel->import_export_panel->novel_changed(doc.chapters.last().chapter_id);
    EXPECT_EQ(window.book_ui().chapter_panel->current_chapter_id(), doc.chapters.last().chapter_id);

    // A restore replaced the files while the editor held an unsaved edit of the first chapter.
    window.book_ui().chapter_panel->select_chapter(doc.chapters.first().chapter_id);
    type_into_editor(window, QStringLiteral("還原前打的字"));
    NovelDocument restored(QStringLiteral("還原的書"), {Chapter(QStringLiteral("第一章"), QStringLiteral("還原的正文"))});
    repo.save(restored);
    const QByteArray restored_bytes = testenv::read_file(novel_path);
    emit window.book_ui().novel_tools_panel->data_safety_panel->data_restored();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(testenv::read_file(novel_path), restored_bytes);
    EXPECT_FALSE(window.book_ui().chapter_panel->has_pending_edit());
    EXPECT_EQ(window.book_ui().chapter_panel->document.chapters.size(), 1);
    EXPECT_EQ(window.book_title(), QStringLiteral("還原的書"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("完整新書已還原，所有頁面已重新載入"));

    // A snapshot put back reloads the same way, and the status does not claim a whole restore.
    type_into_editor(window, QStringLiteral("版本還原前打的字"));
    NovelDocument version(QStringLiteral("版本的書"), {Chapter(QStringLiteral("第一章"), QStringLiteral("版本的正文"))});
    repo.save(version);
    const QByteArray version_bytes = testenv::read_file(novel_path);
    emit window.book_ui().novel_tools_panel->data_safety_panel->novel_version_restored();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(testenv::read_file(novel_path), version_bytes);
    EXPECT_FALSE(window.book_ui().chapter_panel->has_pending_edit());
    EXPECT_EQ(window.book_title(), QStringLiteral("版本的書"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("小說版本已還原，所有頁面已重新載入"));
}

TEST_F(EditedBookTest, FullRefreshAndRestoreReloadTheStorePagesAndKeepTheChapter) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    NovelRepository repo(novel_path);
    NovelDocument doc = repo.load();
    doc.chapters.append(Chapter(QStringLiteral("第二章"), QStringLiteral("第二章的正文")));
    repo.save(doc);
    ui.chapter_panel->reload();
    ui.chapter_panel->select_chapter(doc.chapters.last().chapter_id);

    // Another writer adds a record of each training page while the window is open.
    const AuthorTrainingRepository training(QDir(book).filePath("data/ai_training.json"));
    const auto add_record = [&](const QString& category, const QString& title) {
        TrainingRecord::Init init;
        init.category = category;
        init.title = title;
        training.add(TrainingRecord(std::move(init)));
    };
    add_record(TrainingRecord::RULE, QStringLiteral("不用網路流行語"));
    add_record(TrainingRecord::FORBIDDEN, QStringLiteral("不寫血腥場面"));
    const CharacterRepository characters(QDir(book).filePath("data/characters.json"));
    const auto add_character = [&](const QString& name) {
        QList<Character> cast = characters.load_all();
        Character::Init init;
        init.name = name;
        cast.append(Character(init));
        characters.save_all(cast);
    };
    const WorldRepository world(QDir(book).filePath("data/world.json"));
    const auto add_world_entry = [&](const QString& name) {
        QList<WorldEntry> entries = world.load_all();
        entries.append(WorldEntry(QStringLiteral("item"), name));
        world.save_all(entries);
    };
    // The character and world pages read when shown: each is shown once, then the editor again.
    // After a reaction that names them, each is stale until it is shown; shown, it holds the file.
    const auto shown_count = [&](QWidget* page, const std::function<qsizetype()>& count) {
        EXPECT_TRUE(window._navigate_to(page));
        EXPECT_TRUE(window_settled(window));
        const qsizetype held = count();
        window._navigate_to(ui.chapter_panel);
        return held;
    };
    const auto characters_shown = [&] { return shown_count(ui.character_panel, [&] { return ui.character_panel->characters().size(); }); };
    const auto entries_shown = [&] { return shown_count(ui.world_panel, [&] { return ui.world_panel->entries().size(); }); };
    ASSERT_EQ(characters_shown(), 0);
    ASSERT_EQ(entries_shown(), 0);
    const auto both_stale = [&] { return ui.is_stale(ui.character_panel) && ui.is_stale(ui.world_panel); };

    add_character(QStringLiteral("阿青"));
    add_world_entry(QStringLiteral("寒鐵劍"));
    ASSERT_TRUE(ui.author_preferences_panel->records().isEmpty());
    ASSERT_TRUE(ui.forbidden_content_panel->records().isEmpty());

    type_into_editor(window, QStringLiteral("第二章改過的正文"));
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_EQ(ui.author_preferences_panel->records().size(), 1);
    EXPECT_EQ(ui.forbidden_content_panel->records().size(), 1);
    EXPECT_TRUE(both_stale());
    EXPECT_EQ(characters_shown(), 1);
    EXPECT_EQ(entries_shown(), 1);
    EXPECT_TRUE(ui.revision_learning_panel->records().isEmpty());
    EXPECT_EQ(ui.chapter_panel->current_chapter_id(), doc.chapters.last().chapter_id);
    EXPECT_EQ(repo.load().chapters.last().content, QStringLiteral("第二章改過的正文"));

    add_record(TrainingRecord::REVISION, QStringLiteral("改寫對白"));
    add_character(QStringLiteral("老人"));
    add_world_entry(QStringLiteral("木棍"));
    emit ui.novel_tools_panel->data_safety_panel->data_restored();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(ui.revision_learning_panel->records().size(), 1);
    EXPECT_TRUE(both_stale());
    EXPECT_EQ(characters_shown(), 2);
    EXPECT_EQ(entries_shown(), 2);

    // A clean-up of references makes the pages that show them read again.
    // A clean-up on either page reloads the other.
    add_character(QStringLiteral("路人"));
    add_world_entry(QStringLiteral("銅鏡"));
    emit ui.character_panel->linked_data_changed();
    EXPECT_TRUE(both_stale());
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("連帶關係已更新：人物、設定、關係圖、聯動與成長紀錄已同步"));
    EXPECT_EQ(characters_shown(), 3);
    EXPECT_EQ(entries_shown(), 3);
    add_character(QStringLiteral("掌櫃"));
    window.statusBar()->clearMessage();
    emit ui.world_panel->linked_data_changed();
    EXPECT_TRUE(ui.is_stale(ui.character_panel));
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("連帶關係已更新：人物、設定、關係圖、聯動與成長紀錄已同步"));
    EXPECT_EQ(characters_shown(), 4);
    EXPECT_TRUE(boxes().isEmpty());
}

TEST_F(MainWindowTest, TheStoryDesignPageIsFlushedAndReloadedWithTheOtherPages) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    StoryDesignPanel* page = ui.story_design_panel;
    ASSERT_NE(page, nullptr);
    const StoryDesignRepository store(BookPaths(book).story_design());
    auto* tone = qobject_cast<QPlainTextEdit*>(page->style_editors.value("tone"));
    const auto add_beat_behind_the_page = [&](const QString& title) {
        StoryDesignDocument design = store.load();
        PlotBeat::Init init;
        init.title = title;
        design.beats.append(PlotBeat(std::move(init)));
        store.save(design);
    };
    // Opening the book reads no design: the page reads when shown, and again when shown after a
    // reaction asked for it while it was hidden.
    add_beat_behind_the_page(QStringLiteral("開書前的節點"));
    EXPECT_FALSE(ui.is_loaded(page));
    EXPECT_EQ(page->beat_list->count(), 0);
    EXPECT_TRUE(tone->isReadOnly());
    ASSERT_TRUE(window._navigate_to(page));
    // The design is read on a worker: the page takes no edit until it is in.
    EXPECT_TRUE(tone->isReadOnly());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->beat_list->count(), 1);
    EXPECT_FALSE(tone->isReadOnly());
    window._navigate_to(ui.chapter_panel);
    add_beat_behind_the_page(QStringLiteral("隱藏時的節點"));
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_TRUE(ui.is_stale(page));
    EXPECT_EQ(page->beat_list->count(), 1);
    ASSERT_TRUE(window._navigate_to(page));
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->beat_list->count(), 2);
    store.save(StoryDesignDocument());
    ASSERT_TRUE(window.refresh_all_linked_data());
    ASSERT_TRUE(window_settled(window));
    ASSERT_EQ(page->beat_list->count(), 0);

    // The full refresh saves the pending edit, then shows what another writer added.
    tone->setPlainText(QStringLiteral("冷峻"));
    add_beat_behind_the_page(QStringLiteral("別人的節點"));
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_EQ(store.load().style.tone, QStringLiteral("冷峻"));
    EXPECT_EQ(store.load().beats.size(), 1);
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->beat_list->count(), 1);

    // An edit that cannot be saved stops the refresh, named by the page.
    tone->setPlainText(QStringLiteral("存不進去"));
    {
        ScopedWriteFailure full_disk(store.storage_path, ENOSPC);
        EXPECT_FALSE(window.refresh_all_linked_data());
    }
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("故事設計儲存失敗"), QStringLiteral("連動更新未完成")}));
    EXPECT_EQ(boxes().last().text, QStringLiteral("故事設計尚未成功儲存，已停止重新載入。"));

    // After a restore the edit is dropped, never saved over the restored file.
    add_beat_behind_the_page(QStringLiteral("還原的節點"));
    const QByteArray restored = testenv::read_file(store.storage_path);
    emit window.book_ui().novel_tools_panel->data_safety_panel->data_restored();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(testenv::read_file(store.storage_path), restored);
    EXPECT_EQ(page->beat_list->count(), 2);
    EXPECT_EQ(tone->toPlainText(), QStringLiteral("冷峻"));

    // A file that cannot be read is named by the page once its read is in; it then refuses writes.
    prompts.shown.clear();
    testenv::write_file(store.storage_path, "[]");
    EXPECT_TRUE(window.refresh_all_linked_data());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("故事設計讀取失敗")});
    EXPECT_EQ(boxes().last().text, QStringLiteral("無法讀取故事設計資料：故事設計資料格式不正確。"));
    EXPECT_TRUE(tone->isReadOnly());
}

TEST_F(EditedBookTest, ChapterSavesMirrorTheBookIntoTheSharedLibraryOnlyWhenSomethingChanged) {
    const QString library = shared_style_library_path();
    QFile::remove(library);
    MainWindow window(book);
    ChapterPanel* editor = window.book_ui().chapter_panel;
    const auto articles = [&] {
        QStringList texts;
        for (const StyleReference& entry : StyleReferenceRepository(library).load_all()) texts << entry.article_text;
        return texts;
    };
    // What the article database page holds.
    const auto shown_articles = [&] {
        QStringList texts;
        for (const StyleReference& entry : window.book_ui().style_reference_panel->entries()) texts << entry.article_text;
        return texts;
    };
    // Opening the book mirrored its chapter once the window was up, and the page, when shown, shows
    // the mirrored entry.
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Solvane Novel 已準備完成"));
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(articles(), QStringList{QStringLiteral("舊的正文")});
    EXPECT_TRUE(shown_articles().isEmpty()) << "a page not yet shown reads nothing";
    ASSERT_TRUE(window._navigate_to(window.book_ui().style_reference_panel));
    EXPECT_EQ(shown_articles(), articles());
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Solvane Novel 已準備完成"));

    type_into_editor(window, QStringLiteral("新的正文"));
    ASSERT_TRUE(editor->save_current());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(articles(), QStringList{QStringLiteral("新的正文")});
    EXPECT_EQ(shown_articles(), articles());
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("正文已儲存：章節事件、時間線、伏筆、大綱、狀態與文章資料庫已更新；正典欄位請按「正文連動更新」預覽確認"));

    // Saving again without a change reads the library but writes nothing.
    const QByteArray mirrored = testenv::read_file(library);
    const QDateTime old_time = QDateTime::fromString(testenv::OLD_TIME, Qt::ISODate);
    {
        QFile file(library);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old_time, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(editor->save_current());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(testenv::read_file(library), mirrored);
    EXPECT_EQ(QFileInfo(library).lastModified(), old_time);

    // A mirroring that fails keeps its text; the chapter itself was saved.
    type_into_editor(window, QStringLiteral("第三版正文"));
    {
        ScopedWriteFailure full_disk(library, ENOSPC);
        ASSERT_TRUE(editor->save_current());
        ASSERT_TRUE(window_settled(window));
    }
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(
        QStringLiteral("文章已儲存，但自動同步資料庫失敗：無法儲存小說文章資料庫：")))
        << window.statusBar()->currentMessage().toStdString();
    EXPECT_EQ(testenv::read_file(library), mirrored);
    EXPECT_EQ(NovelRepository(novel_path).load().chapters.at(0).content, QStringLiteral("第三版正文"));
    EXPECT_TRUE(boxes().isEmpty());

    // An entry written behind the page's back appears with the full refresh.
    QList<StyleReference> stored = StyleReferenceRepository(library).load_all();
    StyleReference::Init outside;
    outside.author = QStringLiteral("他人");
    outside.book_title = QStringLiteral("外部文章");
    stored.append(StyleReference(outside));
    StyleReferenceRepository(library).save_all(stored);
    ASSERT_EQ(shown_articles().size(), 1);
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_EQ(shown_articles().size(), 2);
    QFile::remove(library);
}

TEST_F(EditedBookTest, AnUnreadableLibraryIsLeftAloneAndSaidSoAtOpening) {
    const QString library = shared_style_library_path();
    const QByteArray damaged = "\xEF\xBB\xBF[]";
    testenv::write_file(library, damaged);
    {
        MainWindow window(book);
        ASSERT_TRUE(window_settled(window));
        EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(
            QStringLiteral("文章已儲存，但自動同步資料庫失敗：無法讀取小說文章資料庫：")))
            << window.statusBar()->currentMessage().toStdString();
        // The article database page says so when shown, and writes nothing over the file.
        EXPECT_TRUE(prompts.titles().isEmpty());
        ASSERT_TRUE(window._navigate_to(window.book_ui().style_reference_panel));
        EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("讀取失敗")});
        window.book_ui().style_reference_panel->add_external_entry();
        EXPECT_EQ(prompts.titles().last(), QStringLiteral("無法編輯"));
        EXPECT_TRUE(window.refresh_all_linked_data());
        EXPECT_TRUE(window.close());
    }
    EXPECT_EQ(testenv::read_file(library), damaged);
    QFile::remove(library);
}

// Two characters, and links added to the store behind the window's back.
class LinkCentreWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Character::Init hero;
        hero.character_id = "a";
        hero.name = QStringLiteral("阿青");
        Character::Init elder;
        elder.character_id = "b";
        elder.name = QStringLiteral("老人");
        CharacterRepository(BookPaths(book).characters()).save_all({Character(hero), Character(elder)});
    }
    EntityLinkRepository links() const { return EntityLinkRepository(BookPaths(book).entity_links()); }
    void add_link(const QString& relation) const {
        QList<EntityLink> stored = links().load_all();
        stored.append(EntityLink("character", "a", relation, "character", "b"));
        links().save_all(stored);
    }
};

TEST_F(LinkCentreWindowTest, TheLinkCentreReadsAgainWhenShownRefreshedOrRestoredAndReportsItsChanges) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    EntityLinkPanel* page = ui.entity_link_panel;
    EXPECT_TRUE(page->refresh_button->isHidden());
    const auto held = [&] { return page->links().size(); };

    add_link(QStringLiteral("師徒"));
    ASSERT_EQ(held(), 0);
    ASSERT_TRUE(window._navigate_to(page));
    EXPECT_EQ(page->status_label->text(), QStringLiteral("更新中…"));
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(held(), 1);
    add_link(QStringLiteral("守護"));
    ASSERT_TRUE(window._navigate_to(page));  // already shown: not read again
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(held(), 1);
    window.book_ui().tabs->setCurrentWidget(ui.writing_tabs);
    window.book_ui().tabs->setCurrentWidget(ui.database_tabs);
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(held(), 2);
    // Shown again with nothing changed: not read again.
    window.book_ui().tabs->setCurrentWidget(ui.writing_tabs);
    window.book_ui().tabs->setCurrentWidget(ui.database_tabs);
    EXPECT_FALSE(page->is_refreshing());

    add_link(QStringLiteral("敵對"));
    EXPECT_TRUE(window.refresh_all_linked_data());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(held(), 3);
    add_link(QStringLiteral("合作"));
    emit ui.novel_tools_panel->data_safety_panel->data_restored();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(held(), 4);
    add_link(QStringLiteral("相關"));
    emit ui.character_panel->linked_data_changed();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(held(), 5);

    // A link deleted on the page runs the window's reaction.
    prompts.answers << true;
    ASSERT_TRUE(page->select_link(links().load_all()[0].link_id));
    page->delete_selected();
    EXPECT_EQ(links().load_all().size(), 4);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("聯動已更新，關係圖與成長紀錄已同步"));
    EXPECT_TRUE(boxes().isEmpty());
}

// A damaged store does not keep the book from opening: the pages that read it say so on the page,
// and nothing the window does afterwards (the full refresh, the reload after a restore, a page's
// own write, closing) writes over it.
TEST_F(MainWindowTest, ABookWithADamagedStoreOpensAndLeavesTheFileAsItIs) {
    struct Case {
        QString file;
        QByteArray damaged;
        QString message;  // the box at opening lists it, when given
        bool refresh_completes;
        // A write of a page that read the damaged file: refused with "無法編輯".
        std::function<void(const BookUi&)> write;
    };
    const QList<Case> cases = {
        {QStringLiteral("custom_categories.json"), "{\"categories\": 7}", QStringLiteral("自訂分類資料必須是 JSON 清單"),
         true, [](const BookUi& ui) { ui.world_panel->add_entry(); }},
        // The design page is hidden at the refresh: it reads again (and says why it cannot) when shown.
        {QStringLiteral("story_design.json"), "{\"beats\": null}",
         QStringLiteral("無法讀取故事設計資料：大綱與伏筆資料必須是清單。"), true, {}},
        {QStringLiteral("map.json"), "{\"entries\": 3}", QStringLiteral("地圖資料必須是 JSON 清單。"), true, {}},
        // The graph's refresh is its sync with the characters and links, which cannot run.
        {QStringLiteral("character_relations.json"), "[[", QString(), false, {}},
        {QStringLiteral("world.json"), "{\"entries\": {}}", QStringLiteral("設定資料必須是 JSON 清單"), true,
         [](const BookUi& ui) { ui.world_panel->add_entry(); }},
        {QStringLiteral("entity_links.json"), "{\"broken\": ", QString(), false,
         [](const BookUi& ui) { ui.entity_link_panel->save_link(); }},
        {QStringLiteral("growth_history.json"), "[]", QString(), true, {}},
        {QStringLiteral("story_events.json"), "[]", QString(), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString root = BookManager::create_book(folder.path(), c.file);
        const QString path = QDir(root).filePath("data/" + c.file);
        testenv::write_file(path, c.damaged);
        prompts.shown.clear();
        {
            MainWindow window(root);
            EXPECT_EQ(window.project_root(), root);
            // Every page shown once: the failure is told once, at opening or by the first page that
            // reads the file.
            for (const BookPage& page : window.book_ui().pages()) {
                window._navigate_to(page.widget);
                ASSERT_TRUE(window_settled(window));
            }
            if (!c.message.isEmpty()) {
                ASSERT_EQ(boxes().size(), 1) << prompts.titles().join(" | ").toStdString();
                EXPECT_TRUE(boxes()[0].text.contains(c.message)) << boxes()[0].text.toStdString();
            }
            EXPECT_EQ(window.refresh_all_linked_data(), c.refresh_completes);
            emit window.book_ui().novel_tools_panel->data_safety_panel->data_restored();
            ASSERT_TRUE(window_settled(window));
            if (c.write) {
                // The page shown (and so read) first: the link centre or the world page.
                for (QWidget* page : {static_cast<QWidget*>(window.book_ui().entity_link_panel),
                                      static_cast<QWidget*>(window.book_ui().world_panel)}) {
                    window._navigate_to(page);
                    ASSERT_TRUE(window_settled(window));
                }
                c.write(window.book_ui());
                EXPECT_EQ(prompts.titles().last(), QStringLiteral("無法編輯"));
            }
            EXPECT_TRUE(window.close());
        }
        EXPECT_EQ(testenv::read_file(path), c.damaged);
    }
}

// The status line that names the files the opening could not read stays while the author goes on:
// a page shown afterwards, with nothing of its own to say, does not blank it.
TEST_F(MainWindowTest, APageShownAfterTheOpeningLeavesTheUnreadableFilesOnTheStatusLine) {
    testenv::write_file(BookPaths(book).world(), "{\"broken\": ");
    MainWindow window(book);
    ASSERT_TRUE(window_settled(window));  // the opening's check of the stores is in
    const QString unreadable = QStringLiteral("部分資料檔無法讀取：world.json（相關頁面暫停寫入，可從「資料安全／版本復原」還原備份）");
    ASSERT_EQ(window.statusBar()->currentMessage(), unreadable);
    ASSERT_TRUE(window._navigate_to(window.book_ui().character_panel));
    ASSERT_TRUE(window_settled(window));  // the page reads its store on a worker
    EXPECT_EQ(window.statusBar()->currentMessage(), unreadable);
    emit window.book_ui().character_panel->status_changed(QString());
    EXPECT_EQ(window.statusBar()->currentMessage(), unreadable);
    EXPECT_EQ(prompts.titles(), QStringList{store_failures::OPENING_TITLE});
}

// Every data store cut short by another program, at start-up and at "開啟新書": the window opens,
// once its check of the stores is in one box names the file and its cause (never a second box,
// whether a page reads the file before the check is in or after it), the status line names it, also
// after "同步全部資料", the file stays as it is, and the data safety page brings the book back. With
// no page shown before the check is in, the check alone finds the file.
TEST_F(MainWindowTest, ATruncatedStoreNeverLocksTheAuthorOut) {
    const BookPaths paths(book);
    testenv::write_file(paths.ai_training(), "{\"format_version\": 1, \"records\": []}\n");
    testenv::write_file(paths.ai_quality_history(), "{\"format_version\": 1, \"records\": []}\n");
    QStringList stores = QDir(paths.data_dir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    ASSERT_EQ(stores.size(), 13);
    const QString archive = BookBackupService(book).create_backup().path();
    const testenv::Files intact = testenv::files_under(paths.data_dir());
    const QString other = BookManager::create_book(folder.path(), QStringLiteral("另一本書"));
    // The window of the "開啟新書" cases, which leaves the book for the other one between cases.
    MainWindow switching(other);

    const struct {
        const char* name;
        bool at_start;
        bool pages_shown;  // every page is shown before the check is in
    } openings[] = {{" at start-up", true, true}, {" when opened", false, true}, {" at start-up, no page shown", true, false}};
    for (const QString& store : stores) {
        for (const auto& [name, at_start, pages_shown] : openings) {
            SCOPED_TRACE((store + name).toStdString());
            testenv::write_files(paths.data_dir(), intact);
            const QByteArray whole = intact.value(store);
            const QByteArray cut = whole.left(whole.size() / 2);
            testenv::write_file(paths.data_file(store), cut);
            prompts.shown.clear();
            std::unique_ptr<MainWindow> started;
            MainWindow* window = &switching;
            if (at_start) {
                started = std::make_unique<MainWindow>(book);
                window = started.get();
            } else {
                prompts.answers << book;
                switching.open_book();
            }
            ASSERT_EQ(window->project_root(), book);
            // A page whose read is in before the check holds its box for the opening's.
            if (pages_shown)
                for (const BookPage& page : window->book_ui().pages()) window->_navigate_to(page.widget);
            ASSERT_TRUE(window_settled(*window));
            ASSERT_EQ(boxes().size(), 1) << prompts.titles().join(" | ").toStdString();
            EXPECT_EQ(boxes()[0].title, store_failures::OPENING_TITLE);
            EXPECT_TRUE(boxes()[0].text.contains(store + QStringLiteral("：") + store_read_message(store)))
                << boxes()[0].text.toStdString();
            const QString unreadable = QStringLiteral("部分資料檔無法讀取：") + store;
            EXPECT_TRUE(window->statusBar()->currentMessage().contains(unreadable))
                << window->statusBar()->currentMessage().toStdString();
            if (!pages_shown) {
                // The rest (the pages shown after the check, the full refresh, the restore) is the
                // other cases' part.
                EXPECT_TRUE(started->close());
                EXPECT_EQ(testenv::read_file(paths.data_file(store)), cut);
                continue;
            }
            // Shown again, and "同步全部資料": nothing boxes the failure a second time, and the status
            // line still names the file.
            for (const BookPage& page : window->book_ui().pages()) {
                window->_navigate_to(page.widget);
                ASSERT_TRUE(window_settled(*window));
            }
            window->toolbar().linked_refresh_button->click();
            ASSERT_TRUE(window_settled(*window));
            EXPECT_EQ(boxes().size(), 1) << prompts.titles().join(" | ").toStdString();
            EXPECT_TRUE(window->statusBar()->currentMessage().contains(unreadable))
                << window->statusBar()->currentMessage().toStdString();
            EXPECT_EQ(testenv::read_file(paths.data_file(store)), cut);

            // The backup brings the book back.
            DataSafetyPanel* safety = window->book_ui().novel_tools_panel->data_safety_panel;
            ASSERT_TRUE(window->_navigate_to(safety));
            safety->refresh();
            const auto row = std::find_if(safety->records().begin(), safety->records().end(),
                                          [&](const BackupRecord& record) { return record.path() == archive; });
            ASSERT_NE(row, safety->records().end());
            safety->table()->selectRow(int(row - safety->records().begin()));
            ASSERT_EQ(safety->selected_record()->path(), archive);
            prompts.answers << true;
            safety->restore_selected();
            EXPECT_EQ(testenv::read_file(paths.data_file(store)), whole);
            if (at_start) {
                EXPECT_TRUE(started->close());
                started.reset();
            } else {
                prompts.answers << other;
                switching.open_book();
                ASSERT_EQ(switching.project_root(), other);
                // The books' interfaces left behind go now, not at the end of the run.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            EXPECT_EQ(testenv::files_under(paths.data_dir()), intact);
            // Only the one backup stays, so that every case lists the same backups.
            for (const QFileInfo& kept : QDir(paths.book_backups_dir()).entryInfoList(QDir::Files))
                if (kept.absoluteFilePath() != QFileInfo(archive).absoluteFilePath()) QFile::remove(kept.absoluteFilePath());
        }
    }
}

// The growth page reads the log again whenever it is shown and after the reactions that change what
// it shows; a story event entered on it runs its own reaction.
TEST_F(EditedBookTest, TheGrowthPageFollowsTheBookAndReportsStoryEvents) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    GrowthRecordPanel* page = ui.growth_panel;
    const auto record = [&] {
        ui.growth_service->record_event({.entity_type = "character",
                                         .entity_id = "p1",
                                         .entity_name = QStringLiteral("阿青"),
                                         .event_type = QStringLiteral("建立人物")});
    };
    record();
    ASSERT_TRUE(page->growth_events().isEmpty());
    ASSERT_TRUE(window._navigate_to(page));
    EXPECT_EQ(page->summary_label->text(), QStringLiteral("更新中…"));
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->growth_events().size(), 1);
    record();
    ASSERT_TRUE(window._navigate_to(page));  // already shown: no second read
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->growth_events().size(), 1);
    EXPECT_TRUE(window.refresh_all_linked_data());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->growth_events().size(), 2);
    record();
    emit ui.novel_tools_panel->data_safety_panel->data_restored();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->growth_events().size(), 3);
    record();
    emit ui.character_panel->linked_data_changed();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(page->growth_events().size(), 4);

    page->on_dialog_shown = [](StoryEventDialog* dialog) {
        dialog->actor_edit->setText(QStringLiteral("阿青"));
        dialog->content_edit->setPlainText(QStringLiteral("下山"));
        dialog->save_button->click();
    };
    page->add_story_event();
    EXPECT_EQ(StoryEventRepository(QDir(book).filePath("data/story_events.json")).load_all().size(), 1);
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("正文事件已更新：狀態時間軸、一致性檢查與 AI 資料已重新連動"));
    EXPECT_TRUE(boxes().isEmpty());
}

TEST_F(EditedBookTest, WritingPreferencesAreStoredPerThemeAndApplied) {
    MainWindow window(book);
    ChapterPanel* page = window.book_ui().chapter_panel;
    page->set_writing_font_size(20, /*notify=*/true);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("正文顯示字體已調整為 20 pt（小說內容未變更）"));
    page->set_writing_line_spacing(400, true);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("正文行距已調整為 220%（小說內容未變更）"));
    page->set_writing_editor_width(0, true);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("正文書寫寬度已調整為 自動延伸"));
    page->set_writing_editor_width(1100, true);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("正文書寫寬度已調整為 1100 px"));
    EXPECT_EQ(window.appearance_manager()->writing_font_size(), 20);

    // The night theme keeps its own values; switching applies them to the editor at once.
    window.toolbar().theme_selector->setCurrentIndex(1);
    auto* editor = page->findChild<QTextEdit*>(QStringLiteral("content_editor"));
    EXPECT_EQ(editor->font().pointSize(), 15);
    window.toolbar().theme_selector->setCurrentIndex(0);
    EXPECT_EQ(editor->font().pointSize(), 20);

    // A new book's editor opens with the stored preferences, and its signals are stored too.
    const QString second = BookManager::create_book(folder.path(), QStringLiteral("第二本書"));
    prompts.answers << second;
    window.open_book();
    ASSERT_NE(window.book_ui().chapter_panel, page);
    editor = window.book_ui().chapter_panel->findChild<QTextEdit*>(QStringLiteral("content_editor"));
    EXPECT_EQ(editor->font().pointSize(), 20);
    window.book_ui().chapter_panel->set_writing_font_size(25, true);
    EXPECT_EQ(window.appearance_manager()->writing_font_size(), 25);

    emit window.book_ui().chapter_panel->writing_preferences_reset_requested();
    EXPECT_EQ(window.appearance_manager()->writing_font_size(), 15);
    EXPECT_EQ(editor->font().pointSize(), 15);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("目前觀看模式的書寫設定已恢復預設值"));
}

TEST_F(MainWindowTest, EachBookLogsTheAICallsMadeWhileItIsOpen) {
    FakeHttpServer server;
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": "好的答案", "done": true})"));
    MainWindow window(book);
    use_fake_local_model(window, server);

    const auto call = [&] {
        return window.ai_provider_manager()->provider()->generate(QStringLiteral("請續寫"), 2048, 200, 5);
    };
    EXPECT_EQ(call(), QStringLiteral("好的答案"));
    EXPECT_EQ(AIQualityRepository(QDir(book).filePath("data/ai_quality_history.json")).load_all().size(), 1);

    const QString second = BookManager::create_book(folder.path(), QStringLiteral("第二本書"));
    prompts.answers << second;
    window.open_book();
    ASSERT_EQ(window.project_root(), second);
    EXPECT_EQ(call(), QStringLiteral("好的答案"));
    EXPECT_EQ(AIQualityRepository(QDir(book).filePath("data/ai_quality_history.json")).load_all().size(), 1);
    EXPECT_EQ(AIQualityRepository(QDir(second).filePath("data/ai_quality_history.json")).load_all().size(), 1);
}

// An analysis of the article database page keeps the window busy from its start until the author
// has answered its preview: no full refresh, no switch and no close meanwhile.
TEST_F(MainWindowTest, TheArticleDatabasePageKeepsTheWindowBusyUntilItsAnalysisIsAnswered) {
    const QString library = shared_style_library_path();
    StyleReference::Init entry;
    entry.reference_id = "a";
    entry.author = QStringLiteral("王");
    entry.book_title = QStringLiteral("雨城");
    entry.article_text = QStringLiteral("雨落在城外。他停下來，看著門。");
    entry.permission_confirmed = true;
    StyleReferenceRepository(library).save_all({StyleReference(entry)});

    FakeHttpServer server;
    int calls = 0;
    server.route("POST", "/api/generate", [&calls](const RecordedRequest&) {
        // The first answer would take a minute (the author stops it); the second comes at once.
        if (calls++ == 0) {
            FakeReply slow = FakeReply::json(R"({"response": "{}", "done": true})");
            slow.delay_ms = 60000;
            return slow;
        }
        return FakeReply::json(R"({"response": "{\"prose\": \"短句\"}", "done": true})");
    });
    MainWindow window(book);
    use_fake_local_model(window, server);
    StyleReferencePanel* page = window.book_ui().style_reference_panel;
    const QStringList refused = {QStringLiteral("目前無法連動更新"), QStringLiteral("目前無法切換新書"),
                                 QStringLiteral("工作正在進行")};
    const auto try_window_actions = [&] {
        prompts.shown.clear();
        EXPECT_FALSE(window.refresh_all_linked_data());
        window.open_book();
        EXPECT_FALSE(window.close());
        EXPECT_EQ(prompts.titles(), refused);
    };

    ASSERT_TRUE(window._navigate_to(page));  // the page reads when first shown
    ASSERT_TRUE(page->select_entry("a"));
    page->analyze_selected_entry();
    ASSERT_TRUE(page->is_busy());
    try_window_actions();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.request_count() == 1; }, 10000));
    page->stop_analysis();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->is_busy(); }, 10000));

    bool answered = false;
    page->on_preview_shown = [&](OwnWorkPreviewDialog* preview) {
        try_window_actions();
        preview->cancel_button->click();
        answered = true;
    };
    ASSERT_TRUE(window._navigate_to(page));  // the page reads when first shown
    ASSERT_TRUE(page->select_entry("a"));
    page->analyze_selected_entry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered && !page->is_busy(); }, 10000));
    EXPECT_EQ(page->status_label->text(), QStringLiteral("已取消收入，小說文章資料庫沒有變更"));
    EXPECT_EQ(calls, 2);
    prompts.shown.clear();
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_TRUE(window.close());
    QFile::remove(library);
}

TEST_F(MainWindowTest, AStoryDesignAnalysisHoldsTheBookUntilItEnds) {
    NovelRepository(QDir(book).filePath("data/novel.json"))
        .save(NovelDocument(QStringLiteral("第一本書"), {Chapter(QStringLiteral("開端"), QStringLiteral("她走進港口。她發現了秘密。"))}));
    FakeHttpServer server;
    MainWindow window(book);
    StoryDesignPanel* page = hold_story_design_analysis(window, server);
    ASSERT_TRUE(page->is_busy());

    window.open_book();
    window.create_new_book();
    EXPECT_FALSE(window.refresh_all_linked_data());
    EXPECT_FALSE(window.close());
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("目前無法切換新書"), QStringLiteral("目前無法切換新書"),
                                             QStringLiteral("目前無法連動更新"), QStringLiteral("工作正在進行")}));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請先等待或停止 AI 與網路研究工作。"));
    EXPECT_EQ(window.project_root(), book);

    page->stop_analysis_button->click();
    ASSERT_TRUE(QTest::qWaitFor([page] { return !page->is_busy(); }, 10000));
    EXPECT_EQ(page->save_status->text(), QStringLiteral("分析已停止，故事引擎沒有變更"));
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_TRUE(window.close());
}

TEST_F(MainWindowTest, CrashReportsHideEveryKnownKey) {
    const QByteArray key = "sk-test-1234567890abcdef";
    qputenv("DEEPSEEK_API_KEY", key);
    MainWindow window(book);
    auto reporter = std::make_shared<CrashReporter>(folder.path());
    QString shown;
    reporter->set_message_presenter([&](const QString&, const QString& text) { shown = text; });
    window.set_crash_reporter(reporter);
    const QString log = reporter->handle_exception(QStringLiteral("RuntimeError"),
                                                   QStringLiteral("Incorrect API key provided: ") + key, QString());
    qunsetenv("DEEPSEEK_API_KEY");
    ASSERT_FALSE(log.isEmpty());
    const QByteArray written = testenv::read_file(log);
    EXPECT_FALSE(written.contains(key));
    EXPECT_TRUE(written.contains("[API Key 已隱藏]"));
    EXPECT_FALSE(shown.contains(QString::fromLatin1(key)));
}

TEST_F(MainWindowTest, InvalidDefaultBookFailsConstruction) {
    EXPECT_THROW({ MainWindow window(folder.file("missing")); }, ValueError);
}

}  // namespace
