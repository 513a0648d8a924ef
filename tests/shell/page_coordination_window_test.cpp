// How the main window keeps its pages in step: the full refresh and the reload after a restore
// visit every page in one order, a page that cannot save keeps its edit while the others still read
// again, a refresh refused for a running job still reloads what another writer changed, and the
// busy test asks its seven pages.
#include "app/ai_quality/ai_quality_panel.h"
#include "app/ai_training/author_training_repository.h"
#include "app/ai_training/training_records_panel.h"
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_panel.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/store_snapshot.h"
#include "app/data_safety/crash_reporter.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/entity_catalog/entity_link_panel.h"
#include "app/growth/growth_record_panel.h"
#include "app/import_export/import_export_panel.h"
#include "app/main_window.h"
#include "app/manuscript_analysis/manuscript_analysis_panel.h"
#include "app/map_editor/map_graphics_item.h"
#include "app/map_editor/map_panel.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/ai_provider_panel.h"
#include "app/novel_ai/assistants/gpt_control_panel.h"
#include "app/novel_ai/workspace/ai_workspace_panel.h"
#include "app/novel_ai/workspace/unified_ai_creation_panel.h"
#include "app/novel_debug/debug_panel.h"
#include "app/novel_debug/foreshadow_tracker_panel.h"
#include "app/novel_debug/outline_tracker_panel.h"
#include "app/novel_debug/state_ledger_panel.h"
#include "app/novel_tools_panel.h"
#include "app/relationship_graph/relationship_graph_panel.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/research/research_discussion_panel.h"
#include "app/runtime_paths.h"
#include "app/story_design/story_design_panel.h"
#include "app/story_design/story_design_repository.h"
#include "app/style_library/style_reference_panel.h"
#include "app/style_library/style_reference_repository.h"
#include "app/world/world_panel.h"
#include "tests/shell/window_ai_jobs.h"
#include "tests/shell/window_records.h"
#include "tests/shell/window_settling.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace page_coordination_test {
namespace {

const QString FIRST = QStringLiteral("c0000000000000000000000000000001");
const QString SECOND = QStringLiteral("c0000000000000000000000000000002");
const QString NOT_COMPLETE = QStringLiteral("連動更新未完成");
const QString REFUSED = QStringLiteral("目前無法連動更新");
const QString DONE_STATUS = QStringLiteral("連動更新完成：章節、人物、設定、地圖、關係、聯動、小說文章資料庫與 AI 清單已同步");

// One step a reaction ran on a page.
struct Step {
    QWidget* page;
    QString step;
    bool operator==(const Step&) const = default;
};

// A book of two chapters, a character, a map city and two graph nodes, with the shared article
// database emptied.
class PageCoordinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        QFile::remove(shared_style_library_path());
        // A table's cases each take a book of their own.
        book = BookManager::create_book(folder.path(), QStringLiteral("青雲記%1").arg(++books_made));
        NovelRepository(paths().novel())
            .save(NovelDocument(QStringLiteral("青雲記"),
                                {Chapter(QStringLiteral("第一章"), QStringLiteral("林青走進北城。"), {}, {}, FIRST),
                                 Chapter(QStringLiteral("第二章"), QStringLiteral("雨下了一夜。"), {}, {}, SECOND)}));
        CharacterRepository(paths().characters()).save_all({Character({.name = QStringLiteral("林青"), .character_id = "lin"})});
        MapRepository(paths().map()).save_all({window_map_city("north", QStringLiteral("北城"), 100)});
        RelationshipGraphRepository(paths().character_relations())
            .save({graph_window_node("a", QStringLiteral("甲")), graph_window_node("b", QStringLiteral("乙"))}, {});
    }
    void TearDown() override { QFile::remove(shared_style_library_path()); }
    BookPaths paths() const { return BookPaths(book); }

    // Records every step the window's page-visiting reactions run.
    void record(MainWindow& window) {
        const_cast<BookUi&>(window.book_ui()).on_page_step = [this](QWidget* page, const char* step) {
            steps.append({page, QString::fromLatin1(step)});
            if (raise_at && *raise_at == Step{page, QString::fromLatin1(step)})
                throw RuntimeError(QStringLiteral("測試中的步驟失敗"));
        };
    }
    QList<QWidget*> pages_at(const QString& step) const {
        QList<QWidget*> pages;
        for (const Step& s : steps)
            if (s.step == step) pages << s.page;
        return pages;
    }
    static QList<QWidget*> full_refresh_order(const BookUi& ui) {
        const NovelToolsPanel& tools = *ui.novel_tools_panel;
        return {ui.chapter_panel,           ui.character_panel,
                ui.story_design_panel,      ui.world_panel,
                ui.map_panel,               ui.relationship_graph_panel,
                ui.entity_link_panel,       ui.growth_panel,
                ui.style_reference_panel,   ui.author_preferences_panel,
                ui.revision_learning_panel, ui.forbidden_content_panel,
                ui.ai_workspace->research_discussion_panel, ui.ai_workspace,
                tools.debug_panel,          tools.state_ledger_panel,
                tools.foreshadow_tracker_panel, tools.outline_tracker_panel};
    }
    static void type_into_editor(MainWindow& window, const QString& text) {
        ChapterPanel* editor = window.book_ui().chapter_panel;
        editor->findChild<QTextEdit*>(QStringLiteral("content_editor"))->setPlainText(text);
        editor->autosave_timer->stop();
        editor->recovery_timer->stop();
        ASSERT_TRUE(editor->has_pending_edit());
    }

    TempFolder folder;
    QString book;
    int books_made = 0;
    QList<Step> steps;
    std::optional<Step> raise_at;
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

// The full refresh saves the four pages that hold edits, then reads every page again in one order;
// the reload after a restore saves nothing, reads the training pages too and mirrors the restored
// chapters. Neither touches the analysis, import/export, data-safety, settings or GPT pages.
TEST_F(PageCoordinationTest, BothRefreshesVisitEveryPageInTheirOrderAndLeaveTheToolPagesAlone) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    ASSERT_TRUE(window_settled(window));
    record(window);

    ASSERT_TRUE(window.refresh_all_linked_data());
    EXPECT_EQ(pages_at("flush"), (QList<QWidget*>{ui.chapter_panel, ui.story_design_panel, ui.map_panel,
                                                  ui.relationship_graph_panel}));
    EXPECT_EQ(pages_at("refresh"), full_refresh_order(ui));
    EXPECT_EQ(window.statusBar()->currentMessage(), DONE_STATUS);

    // A writer that names its chapter has the editor show it, without the full refresh.
    steps.clear();
    emit ui.novel_tools_panel->import_export_panel->novel_changed(SECOND);
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_EQ(ui.chapter_panel->current_chapter_id(), SECOND);

    // Another writer's edits of the training store and the restored chapters reach the pages.
    steps.clear();
    TrainingRecord::Init rule;
    rule.category = TrainingRecord::RULE;
    rule.title = QStringLiteral("不用網路流行語");
    ui.author_training_repository->add(TrainingRecord(std::move(rule)));
    NovelRepository(paths().novel())
        .save(NovelDocument(QStringLiteral("還原的書"), {Chapter(QStringLiteral("第一章"), QStringLiteral("還原的正文。"), {}, {}, FIRST)}));
    // Every later page steps once the chapter editor holds the restored book, which is then the
    // shared read of novel.json (the AI pages take it instead of parsing the file again).
    QStringList editor_titles_at_later_steps;
    const_cast<BookUi&>(ui).on_page_step = [&, recorded = ui.on_page_step](QWidget* page, const char* step) {
        recorded(page, step);
        if (page == ui.chapter_panel) return;
        const std::shared_ptr<const NovelDocument> shared = ui.novel_snapshot->current();
        editor_titles_at_later_steps << ui.chapter_panel->document.novel_title + QLatin1Char('/') +
                                            (shared ? shared->novel_title : QStringLiteral("<none>"));
    };
    emit ui.novel_tools_panel->data_safety_panel->data_restored();
    // One page per turn of the event loop: the chapter editor starts its read inside the signal, the
    // others follow once it is in.
    EXPECT_EQ(pages_at("restore"), QList<QWidget*>{ui.chapter_panel});
    EXPECT_TRUE(ui.chapter_panel->is_reading());
    EXPECT_TRUE(window.restore_reload_running());
    ASSERT_TRUE(window_settled(window));
    EXPECT_FALSE(editor_titles_at_later_steps.isEmpty());
    EXPECT_EQ(editor_titles_at_later_steps.filter(QStringLiteral("還原的書/還原的書")), editor_titles_at_later_steps);
    EXPECT_FALSE(window.restore_reload_running());
    EXPECT_TRUE(pages_at("flush").isEmpty());
    QList<QWidget*> restored_order = full_refresh_order(ui);
    restored_order.removeOne(ui.style_reference_panel);  // the article database is shared by every book
    restored_order.removeOne(ui.ai_workspace->research_discussion_panel);
    EXPECT_EQ(pages_at("restore"), restored_order);
    EXPECT_EQ(ui.author_preferences_panel->records().size(), 1);
    EXPECT_EQ(window.book_title(), QStringLiteral("還原的書"));
    ASSERT_TRUE(window_settled(window));
    QStringList mirrored;
    for (const StyleReference& entry : StyleReferenceRepository(shared_style_library_path()).load_all())
        mirrored << entry.article_text;
    EXPECT_EQ(mirrored, QStringList{QStringLiteral("還原的正文。")});
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("完整新書已還原，所有頁面已重新載入"));

    const NovelToolsPanel& tools = *ui.novel_tools_panel;
    for (QWidget* untouched : {static_cast<QWidget*>(ui.manuscript_analysis_panel), static_cast<QWidget*>(tools.import_export_panel),
                               static_cast<QWidget*>(tools.data_safety_panel), static_cast<QWidget*>(ui.ai_provider_panel),
                               static_cast<QWidget*>(ui.gpt_control_panel), ui.home_panel})
        EXPECT_FALSE(std::any_of(ui.pages().begin(), ui.pages().end(), [untouched](const BookPage& page) {
            return page.widget == untouched && (page.refresh || page.reload_restored);
        }));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// A page whose pending edit cannot be saved keeps it and is not read again; every other page is,
// and the refresh ends false with the window's box. A failed graph synchronisation (its own box)
// and a step that raises (the crash reporter, after the other steps) end it false the same way.
TEST_F(PageCoordinationTest, AFailedStepLeavesItsPageAloneWhileEveryOtherPageStillReadsAgain) {
    struct Case {
        const char* name;
        // Makes the failure happen in the refresh; returns the page that must not be read again.
        std::function<QWidget*(MainWindow&, std::unique_ptr<ScopedWriteFailure>&)> arrange;
        std::function<bool(const BookUi&)> edit_kept;
        QStringList boxes;  // titles, in order
        QString warning;    // the text of "連動更新未完成", when it shows
        bool crash_report;
    };
    const auto editor_edit = [this](MainWindow& window, std::unique_ptr<ScopedWriteFailure>& failure) -> QWidget* {
        type_into_editor(window, QStringLiteral("存不進去的正文"));
        failure = std::make_unique<ScopedWriteFailure>(paths().novel(), ENOSPC);
        return window.book_ui().chapter_panel;
    };
    const auto design_edit = [this](MainWindow& window, std::unique_ptr<ScopedWriteFailure>& failure) -> QWidget* {
        StoryDesignPanel* page = window.book_ui().story_design_panel;
        EXPECT_TRUE(window._navigate_to(page));
        EXPECT_TRUE(window_settled(window));  // the page reads the design on a worker
        qobject_cast<QPlainTextEdit*>(page->style_editors.value("tone"))->setPlainText(QStringLiteral("冷峻"));
        failure = std::make_unique<ScopedWriteFailure>(paths().story_design(), ENOSPC);
        return page;
    };
    const auto map_move = [this](MainWindow& window, std::unique_ptr<ScopedWriteFailure>& failure) -> QWidget* {
        MapPanel* page = window.book_ui().map_panel;
        EXPECT_TRUE(window._navigate_to(page));
        page->graphics_items.value("north")->setPos(300, 200);
        page->save_timer->stop();
        failure = std::make_unique<ScopedWriteFailure>(paths().map(), ENOSPC);
        return page;
    };
    const auto graph_move = [this](MainWindow& window, std::unique_ptr<ScopedWriteFailure>& failure) -> QWidget* {
        RelationshipGraphPanel* page = window.book_ui().relationship_graph_panel;
        EXPECT_TRUE(window._navigate_to(page));
        EXPECT_TRUE(window_settled(window));  // the page reads the graph on a worker
        page->node_items.value("a")->setPos(400, 300);
        page->save_timer->stop();
        failure = std::make_unique<ScopedWriteFailure>(paths().character_relations(), ENOSPC);
        return page;
    };
    const Case cases[] = {
        {"chapter editor", editor_edit, [](const BookUi& ui) { return ui.chapter_panel->has_pending_edit(); },
         {QStringLiteral("儲存失敗"), NOT_COMPLETE}, QStringLiteral("章節尚未成功儲存，已停止重新載入。"), false},
        {"story design", design_edit,
         [](const BookUi& ui) {
             return qobject_cast<QPlainTextEdit*>(ui.story_design_panel->style_editors.value("tone"))->toPlainText() ==
                    QStringLiteral("冷峻");
         },
         {QStringLiteral("故事設計儲存失敗"), NOT_COMPLETE}, QStringLiteral("故事設計尚未成功儲存，已停止重新載入。"), false},
        {"map", map_move, [](const BookUi& ui) { return ui.map_panel->dirty(); },
         {QStringLiteral("地圖儲存失敗"), NOT_COMPLETE}, QStringLiteral("地圖尚未成功儲存，已停止重新載入。"), false},
        {"relationship graph", graph_move, [](const BookUi& ui) { return ui.relationship_graph_panel->has_pending_moves(); },
         {QStringLiteral("人物關係圖儲存失敗"), NOT_COMPLETE}, QStringLiteral("人物關係圖尚未成功儲存，已停止重新載入。"), false},
        // The graph shown, with a new character to take in, cannot write its synchronisation.
        {"graph sync",
         [this](MainWindow& window, std::unique_ptr<ScopedWriteFailure>& failure) -> QWidget* {
             EXPECT_TRUE(window._navigate_to(window.book_ui().relationship_graph_panel));
             const CharacterRepository characters(paths().characters());
             QList<Character> cast = characters.load_all();
             cast.append(Character({.name = QStringLiteral("王五"), .character_id = "wang"}));
             characters.save_all(cast);
             failure = std::make_unique<ScopedWriteFailure>(paths().character_relations(), ENOSPC);
             return nullptr;
         },
         {}, {}, QString(), false},
        {"raising step",
         [this](MainWindow& window, std::unique_ptr<ScopedWriteFailure>&) -> QWidget* {
             raise_at = Step{window.book_ui().world_panel, QStringLiteral("refresh")};
             return nullptr;
         },
         {}, {}, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        raise_at.reset();
        prompts.shown.clear();
        MainWindow window(book);
        const BookUi& ui = window.book_ui();
        auto reporter = std::make_shared<CrashReporter>(folder.path());
        QStringList reported;
        reporter->set_message_presenter([&](const QString&, const QString& text) { reported << text; });
        window.set_crash_reporter(reporter);
        std::unique_ptr<ScopedWriteFailure> failure;
        QWidget* unsaved = c.arrange(window, failure);
        window.statusBar()->clearMessage();
        record(window);

        EXPECT_FALSE(window.refresh_all_linked_data());
        failure.reset();
        QList<QWidget*> expected = full_refresh_order(ui);
        if (unsaved) expected.removeOne(unsaved);
        EXPECT_EQ(pages_at("refresh"), expected) << "every other step ran, in order";
        if (c.edit_kept) { EXPECT_TRUE(c.edit_kept(ui)); }
        QStringList titles = prompts.titles();
        if (std::string(c.name) == "graph sync") {
            ASSERT_EQ(titles.size(), 1);  // the graph page's own box, and no box of the window's
            EXPECT_NE(titles[0], NOT_COMPLETE);
        } else {
            EXPECT_EQ(titles, c.boxes);
        }
        if (!c.warning.isEmpty()) { EXPECT_EQ(prompts.shown.last().text, c.warning); }
        EXPECT_EQ(reported.size(), c.crash_report ? 1 : 0);
        if (c.crash_report) {
            const QStringList logs = QDir(reporter->logs_dir()).entryList(QDir::Files);
            ASSERT_EQ(logs.size(), 1);
            EXPECT_TRUE(testenv::read_file(QDir(reporter->logs_dir()).filePath(logs[0])).contains("測試中的步驟失敗"));
        }
        EXPECT_NE(window.statusBar()->currentMessage(), DONE_STATUS);
        raise_at.reset();
        // Once saving works again, the kept edit goes out with the next refresh.
        prompts.shown.clear();
        EXPECT_TRUE(window.refresh_all_linked_data());
        EXPECT_TRUE(window.close());
    }
    EXPECT_EQ(NovelRepository(paths().novel()).load().chapters[0].content, QStringLiteral("存不進去的正文"));
    EXPECT_EQ(StoryDesignRepository(paths().story_design()).load().style.tone, QStringLiteral("冷峻"));
    EXPECT_EQ(MapRepository(paths().map()).load_all().at(0).x, 300);
    EXPECT_EQ(RelationshipGraphRepository(paths().character_relations()).load().nodes[0].x, 400);
}

// While a job holds the full refresh, every reaction that ends in it after another writer still
// has the pages of the written stores read them again, each saving its own pending edit first
// onto the file as the writer left it. The toolbar's refresh only refuses.
TEST_F(PageCoordinationTest, ARefreshRefusedForAJobStillReloadsThePagesAnotherWriterChanged) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> react;
        bool reloads;
    };
    const Case cases[] = {
        {"linked update", [](MainWindow& window) { window._linked_update_applied(SECOND); }, true},
        {"GPT control", [](MainWindow& window) { emit window.book_ui().gpt_control_panel->data_changed(QString()); }, true},
        {"record proposals", [](MainWindow& window) { emit window.book_ui().ai_workspace->novel_changed(QString()); }, true},
        {"import without a chapter",
         [](MainWindow& window) { emit window.book_ui().novel_tools_panel->import_export_panel->novel_changed(QString()); },
         true},
        {"analysis import without a chapter",
         [](MainWindow& window) { emit window.book_ui().manuscript_analysis_panel->data_imported(QString()); }, true},
        {"toolbar", [](MainWindow& window) { window.toolbar().linked_refresh_button->click(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        MainWindow window(book);
        const BookUi& ui = window.book_ui();
        // The map holds a move it has not saved; the editor stays on the first chapter.
        MapPanel* map = ui.map_panel;
        ASSERT_TRUE(window._navigate_to(map));
        map->graphics_items.value("north")->setPos(300, 200);
        map->save_timer->stop();
        ASSERT_TRUE(window._navigate_to(ui.chapter_panel));
        ui.chapter_panel->select_chapter(FIRST);
        const_cast<BookUi&>(ui).held_busy = [&ui](const QWidget* page) { return page == ui.ai_workspace; };
        prompts.shown.clear();
        steps.clear();
        record(window);

        // The writer's change of the novel, the characters and the map.
        NovelDocument novel = NovelRepository(paths().novel()).load();
        novel.chapters[0].content = QStringLiteral("別人改過的開場。");
        NovelRepository(paths().novel()).save(novel);
        CharacterRepository(paths().characters())
            .save_all({Character({.name = QStringLiteral("林青"), .character_id = "lin"}),
                       Character({.name = QStringLiteral("王五"), .character_id = "wang"})});
        QList<MapEntry> entries = MapRepository(paths().map()).load_all();
        entries.append(window_map_city("south", QStringLiteral("南城"), 900));
        MapRepository(paths().map()).save_all(entries);
        c.react(window);

        ASSERT_FALSE(prompts.titles().isEmpty());
        EXPECT_EQ(prompts.titles().first(), REFUSED);
        EXPECT_EQ(prompts.titles().size(), 1);
        const QList<MapEntry> stored = MapRepository(paths().map()).load_all();
        if (!c.reloads) {
            EXPECT_TRUE(steps.isEmpty());
            EXPECT_TRUE(map->dirty());
            EXPECT_EQ(stored.size(), 2);
            EXPECT_EQ(stored.at(0).x, 100);
        } else {
            EXPECT_EQ(pages_at("flush"), (QList<QWidget*>{ui.chapter_panel, ui.story_design_panel, ui.map_panel,
                                                          ui.relationship_graph_panel}));
            EXPECT_TRUE(pages_at("refresh").contains(ui.character_panel));
            EXPECT_FALSE(pages_at("refresh").contains(ui.style_reference_panel));
            ASSERT_EQ(stored.size(), 2) << "the move was saved onto the writer's map";
            EXPECT_EQ(stored.at(0).x, 300);
            EXPECT_FALSE(map->dirty());
            EXPECT_EQ(ui.chapter_panel->current_chapter_id(), FIRST);
            EXPECT_EQ(ui.chapter_panel->current_chapter()->content, QStringLiteral("別人改過的開場。"));
            ASSERT_TRUE(window._navigate_to(ui.character_panel));
            ASSERT_TRUE(window_settled(window));
            EXPECT_EQ(ui.character_panel->characters().size(), 2);
        }
        const_cast<BookUi&>(ui).held_busy = nullptr;
        ASSERT_TRUE(window_settled(window));
        EXPECT_TRUE(window.close());
    }
}

// Every writer of novel.json saves the editor's pending text first, and writes nothing when that
// save fails: the author's words are never lost under another writer's save.
TEST_F(PageCoordinationTest, EveryWriterOfTheNovelSavesThePendingChapterFirstAndStopsWhenItCannot) {
    FakeHttpServer server;
    std::atomic<bool> released{false};
    server.route("POST", "/api/generate", [&released](const RecordedRequest&) {
        for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return FakeReply::json(R"({"response": "雨停了。", "done": true})");
    });
    const QString txt = folder.file("匯入.txt");
    testenv::write_file(txt, QStringLiteral("第一章 新的開始\n外來的正文。\n").toUtf8());
    struct Writer {
        const char* name;
        // Gets the writer ready (its preview or draft waiting), then lets it write.
        std::function<void(MainWindow&)> prepare;
        std::function<void(MainWindow&)> write;
    };
    const Writer writers[] = {
        {"import",
         [&](MainWindow& window) {
             ASSERT_TRUE(window.book_ui().novel_tools_panel->import_export_panel->load_import_preview(txt));
         },
         [&](MainWindow& window) {
             prompts.answers = {true, true, true};
             window.book_ui().novel_tools_panel->import_export_panel->apply_import();
         }},
        {"AI draft",
         [&](MainWindow& window) {
             use_fake_local_model(window, server);
             released = true;
             emit window.book_ui().chapter_panel->direct_ai_write_requested(QStringLiteral("continue"), SECOND, QString(),
                                                                          QString());
             UnifiedAICreationPanel* page = window.book_ui().ai_workspace->unified_panel;
             ASSERT_TRUE(testenv::wait_until([page] { return !page->job_running(); }));
             ASSERT_TRUE(page->pending_proposal());
         },
         [&](MainWindow& window) {
             prompts.answers = {true};
             window.book_ui().ai_workspace->unified_panel->accept_button()->click();
         }},
    };
    for (const Writer& w : writers) {
        for (const bool saving_works : {true, false}) {
            SCOPED_TRACE(std::string(w.name) + (saving_works ? " / save works" : " / save fails"));
            SetUp();
            MainWindow window(book);
            w.prepare(window);
            if (HasFatalFailure()) return;
            window.book_ui().chapter_panel->select_chapter(FIRST);
            type_into_editor(window, QStringLiteral("作者剛打的字。"));
            const QByteArray before = testenv::read_file(paths().novel());
            prompts.shown.clear();
            {
                std::unique_ptr<ScopedWriteFailure> failure;
                if (!saving_works) failure = std::make_unique<ScopedWriteFailure>(paths().novel(), ENOSPC);
                w.write(window);
            }
            if (saving_works) {
                EXPECT_EQ(NovelRepository(paths().novel()).load().chapters[0].content, QStringLiteral("作者剛打的字。"));
            } else {
                EXPECT_EQ(testenv::read_file(paths().novel()), before) << "nothing written";
                EXPECT_TRUE(window.book_ui().chapter_panel->has_pending_edit());
                EXPECT_EQ(prompts.titles().value(0), QStringLiteral("儲存失敗"));
            }
            ASSERT_TRUE(window_settled(window));
            released = true;
            window.book_ui().ai_workspace->unified_panel->reject_proposal();
            EXPECT_TRUE(window.close());
            EXPECT_EQ(NovelRepository(paths().novel()).load().chapters[0].content, QStringLiteral("作者剛打的字。"));
        }
    }
}

// The busy test asks its seven pages in order; each, busy in turn, holds a switch, a close (after
// the pending edit was saved) and the full refresh.
TEST_F(PageCoordinationTest, EachOfTheSevenBusyPagesHoldsTheSwitchTheCloseAndTheRefresh) {
    MainWindow window(book);
    BookUi& ui = const_cast<BookUi&>(window.book_ui());
    const QList<QWidget*> seven = {ui.ai_workspace,         ui.manuscript_analysis_panel, ui.ai_provider_panel,
                                   ui.gpt_control_panel,    ui.style_reference_panel,     ui.story_design_panel,
                                   ui.novel_tools_panel};
    EXPECT_EQ(ui.busy_test_order(), seven);
    for (QWidget* busy : seven) {
        SCOPED_TRACE(busy->metaObject()->className());
        ui.held_busy = [busy](const QWidget* page) { return page == busy; };
        prompts.shown.clear();
        window.open_book();
        EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("目前無法切換新書")});
        EXPECT_EQ(prompts.shown.value(0).text, QStringLiteral("請先等待或停止 AI 與網路研究工作。"));
        EXPECT_FALSE(window.refresh_all_linked_data());
        type_into_editor(window, QStringLiteral("關窗前打的字。"));
        EXPECT_FALSE(window.close());
        EXPECT_EQ(prompts.titles().last(), QStringLiteral("工作正在進行"));
        EXPECT_EQ(prompts.shown.last().text, QStringLiteral("請等待小說 AI 或網路研究完成後再關閉程式。"));
        EXPECT_FALSE(window.book_ui().chapter_panel->has_pending_edit()) << "saved before the busy test";
        EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("目前無法切換新書"), REFUSED, QStringLiteral("工作正在進行")}));
    }
    ui.held_busy = nullptr;
    EXPECT_TRUE(window.refresh_all_linked_data());
    EXPECT_TRUE(window.close());
}

// Every tab holds its page, and every way into a page is open.
TEST_F(PageCoordinationTest, EveryTabHoldsItsPageAndEveryCardAndCommandIsEnabled) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    const NovelToolsPanel& tools = *ui.novel_tools_panel;
    const QList<QPair<QTabWidget*, QList<QWidget*>>> groups = {
        {ui.writing_tabs, QList<QWidget*>{ui.chapter_panel}},
        {ui.database_tabs,
         QList<QWidget*>{ui.character_panel, ui.relationship_graph_panel, ui.story_design_panel, ui.world_panel, ui.map_panel,
          ui.entity_link_panel, ui.growth_panel, tools.state_ledger_panel, tools.foreshadow_tracker_panel,
          tools.outline_tracker_panel}},
        {ui.ai_writing_tabs, QList<QWidget*>{ui.ai_workspace, ui.manuscript_analysis_panel, tools.debug_panel}},
        {ui.ai_training_tabs,
         QList<QWidget*>{ui.author_preferences_panel, ui.style_reference_panel, ui.revision_learning_panel, ui.forbidden_content_panel,
          ui.quality_panel}},
        {ui.global_tabs,
         QList<QWidget*>{ui.home_panel, tools.import_export_panel, tools.data_safety_panel, ui.ai_provider_panel, ui.gpt_control_panel,
          ui.ai_workspace->research_discussion_panel}},
    };
    ASSERT_EQ(ui.tabs->count(), groups.size());
    for (int g = 0; g < groups.size(); ++g) {
        const auto& [group, pages] = groups[g];
        ASSERT_EQ(ui.tabs->widget(g), group);
        ASSERT_EQ(group->count(), pages.size());
        for (int i = 0; i < pages.size(); ++i) {
            ASSERT_NE(pages[i], nullptr);
            EXPECT_EQ(group->widget(i), pages[i]) << group->tabText(i).toStdString();
            EXPECT_TRUE(pages[i]->isEnabled());
        }
    }
    const QList<QWidget*> targets = {ui.chapter_panel, ui.character_panel, ui.ai_workspace, ui.author_preferences_panel};
    for (int n = 0; n < 4; ++n) {
        auto* card = ui.home_panel->findChild<QPushButton*>(QStringLiteral("home_card_%1").arg(n));
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->isEnabled());
        card->click();
        EXPECT_EQ(ui.shown_page(), targets[n]);
    }
    EXPECT_TRUE(window.toolbar().conceive_book_action->isEnabled());
    EXPECT_TRUE(window.toolbar().new_book_action->isEnabled());
    EXPECT_TRUE(window.toolbar().open_book_action->isEnabled());
    EXPECT_TRUE(window.toolbar().linked_refresh_button->isEnabled());
}

// While the reload after a restore goes on page by page, nothing reaches a page that has not read the
// restored files yet: a flush, a key press, a page's own save timer or a close first completes the
// reload (the graph's waiting move is dropped, not saved), and a save of the chapter editor, which
// has read first, lands on the restored book with its results after the reload's.
TEST_F(PageCoordinationTest, WhatArrivesDuringTheReloadAfterARestoreNeverActsOnAPageNotYetRead) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&, PageCoordinationTest&)> arrive;
        bool flushes_or_input = true;
        bool closes = false;
    };
    const Case cases[] = {
        {"full refresh", [](MainWindow& w, PageCoordinationTest&) { EXPECT_TRUE(w.refresh_all_linked_data()); }},
        {"key press on a page not read yet",
         [](MainWindow& w, PageCoordinationTest&) { QTest::keyClick(w.book_ui().relationship_graph_panel, Qt::Key_A); }},
        // The key lands in the editor once it holds the restored book: no word is lost.
        {"typing into the chapter editor while it reads",
         [](MainWindow& w, PageCoordinationTest&) {
             auto* editor = w.book_ui().chapter_panel->findChild<QTextEdit*>(QStringLiteral("content_editor"));
             QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
             QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QStringLiteral("續"), Qt::NoModifier);
             EXPECT_EQ(editor->toPlainText(), QStringLiteral("還原的正文。續"));
             EXPECT_TRUE(w.book_ui().chapter_panel->has_pending_edit());
             w.book_ui().chapter_panel->autosave_timer->stop();
         }},
        {"the graph's save timer",
         [](MainWindow& w, PageCoordinationTest&) {
             w.book_ui().relationship_graph_panel->save_timer->start(0);
             ASSERT_TRUE(window_settled(w));
         }, false},
        {"close", [](MainWindow& w, PageCoordinationTest&) { EXPECT_TRUE(w.close()); }, true, true},
        {"save of the chapter editor",
         [](MainWindow& w, PageCoordinationTest& t) {
             // The author types once the editor has the restored book.
             w.book_ui().chapter_panel->finish_read();
             t.type_into_editor(w, QStringLiteral("還原後寫的字"));
             EXPECT_TRUE(w.book_ui().chapter_panel->flush_pending());
             EXPECT_TRUE(w.restore_reload_running());
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        steps.clear();
        {
            MainWindow window(book);
            const BookUi& ui = window.book_ui();
            RelationshipGraphPanel* graph = ui.relationship_graph_panel;
            ASSERT_TRUE(window._navigate_to(graph));
            ASSERT_TRUE(window_settled(window));
            window._navigate_to(ui.chapter_panel);
            record(window);
            graph->node_items.value("a")->setPos(700, 700);
            ASSERT_TRUE(graph->has_pending_moves());
            RelationshipGraphRepository(paths().character_relations()).save({graph_window_node("z", QStringLiteral("還原的人"))}, {});
            const QByteArray restored_graph = testenv::read_file(paths().character_relations());
            // An edit of the old book is pending, and the restored novel is parsed in the background.
            type_into_editor(window, QStringLiteral("還原前打的字"));
            NovelRepository(paths().novel())
                .save(NovelDocument(QStringLiteral("還原的書"), {Chapter(QStringLiteral("第一章"), QStringLiteral("還原的正文。"), {}, {}, FIRST)}));
            const QByteArray restored_novel = testenv::read_file(paths().novel());

            emit ui.novel_tools_panel->data_safety_panel->data_restored();
            ASSERT_TRUE(window.restore_reload_running());
            ASSERT_TRUE(ui.chapter_panel->is_reading());
            c.arrive(window, *this);
            // A flush, an input or a close completes the reload before it goes on.
            if (c.flushes_or_input) { EXPECT_FALSE(window.restore_reload_running()); }
            if (!c.closes) { ASSERT_TRUE(window_settled(window)); }
            EXPECT_FALSE(window.restore_reload_running());

            // Every page read the restored files before anything else ran on a page.
            QList<QWidget*> restored_order = full_refresh_order(ui);
            restored_order.removeOne(ui.style_reference_panel);
            restored_order.removeOne(ui.ai_workspace->research_discussion_panel);
            EXPECT_EQ(pages_at("restore"), restored_order);
            for (qsizetype i = 0; i < restored_order.size() && i < steps.size(); ++i) EXPECT_EQ(steps[i].step, "restore");
            EXPECT_FALSE(graph->has_pending_moves());
            // The full refresh synchronises the restored graph with the characters; nothing else writes it.
            if (QString(c.name) == QLatin1String("full refresh")) {
                const auto nodes = RelationshipGraphRepository(paths().character_relations()).load().nodes;
                EXPECT_TRUE(std::none_of(nodes.begin(), nodes.end(), [](const auto& node) { return node.node_id == "a"; }));
                EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const auto& node) { return node.node_id == "z"; }));
            } else {
                EXPECT_EQ(testenv::read_file(paths().character_relations()), restored_graph);
            }
            if (QString(c.name) == QLatin1String("save of the chapter editor"))
                EXPECT_EQ(NovelRepository(paths().novel()).load().chapters[0].content, QStringLiteral("還原後寫的字"));
            else
                EXPECT_EQ(testenv::read_file(paths().novel()), restored_novel);
            EXPECT_EQ(ui.chapter_panel->document.novel_title, QStringLiteral("還原的書"));
            EXPECT_EQ(window.book_title(), QStringLiteral("還原的書"));
            if (!c.closes) { EXPECT_TRUE(window.close()); }
        }
        EXPECT_TRUE(prompts.shown.isEmpty());
    }
}

// A book switch or the window's end while the chapter editor parses the restored novel: the old
// book's files stay as restored, its edit pending from before is not written, and nothing of its
// read reaches the window afterwards.
TEST_F(PageCoordinationTest, ABookSwitchOrTheWindowsEndDuringTheRestoredReadWritesNothingAndAppliesNothingLate) {
    const QString other = BookManager::create_book(folder.path(), QStringLiteral("另一本書"));
    const std::pair<const char*, std::function<void(std::unique_ptr<MainWindow>&)>> cases[] = {
        {"switch after the window's preparation",
         [&](std::unique_ptr<MainWindow>& w) {
             ASSERT_TRUE(w->_prepare_book_switch());
             w->_activate_book(other, QStringLiteral("已開啟新書"));
         }},
        {"switch straight away", [&](std::unique_ptr<MainWindow>& w) { w->_activate_book(other, QStringLiteral("已開啟新書")); }},
        {"window destroyed", [](std::unique_ptr<MainWindow>& w) { w.reset(); }},
    };
    for (const auto& [name, arrive] : cases) {
        SCOPED_TRACE(name);
        SetUp();
        auto window = std::make_unique<MainWindow>(book);
        ASSERT_TRUE(window_settled(*window));
        type_into_editor(*window, QStringLiteral("還原前打的字"));
        NovelRepository(paths().novel())
            .save(NovelDocument(QStringLiteral("還原的書"), {Chapter(QStringLiteral("第一章"), QStringLiteral("還原的正文。"), {}, {}, FIRST)}));
        const QByteArray restored_novel = testenv::read_file(paths().novel());
        emit window->book_ui().novel_tools_panel->data_safety_panel->data_restored();
        ASSERT_TRUE(window->book_ui().chapter_panel->is_reading());

        arrive(window);
        if (window) {
            ASSERT_TRUE(window_settled(*window));
            EXPECT_FALSE(window->restore_reload_running());
            EXPECT_EQ(QFileInfo(window->book_ui().book_root).canonicalFilePath(), QFileInfo(other).canonicalFilePath());
            EXPECT_NE(window->book_ui().chapter_panel->document.novel_title, QStringLiteral("還原的書"));
            EXPECT_NE(window->book_title(), QStringLiteral("還原的書"));
            EXPECT_TRUE(window->close());
        }
        QTest::qWait(20);
        EXPECT_EQ(testenv::read_file(paths().novel()), restored_novel);
        EXPECT_TRUE(prompts.shown.isEmpty());
    }
}

}  // namespace
}  // namespace page_coordination_test
