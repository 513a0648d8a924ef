#include "app/main_window.h"

#include "app/ai_quality/ai_quality_panel.h"
#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_quality/ai_quality_tracker.h"
#include "app/ai_training/author_training_repository.h"
#include "app/ai_training/training_records_panel.h"
#include "app/appearance.h"
#include "app/book_store_check.h"
#include "app/book_ui.h"
#include "app/books/conception/book_conception_dialog.h"
#include "app/books/conception/book_conception_service.h"
#include "app/books/book_lock.h"
#include "app/books/book_manager.h"
#include "app/books/book_opening_checks.h"
#include "app/books/book_paths.h"
#include "app/books/operation_journal.h"
#include "app/chapters/desk/chapter_linked_update_dialog.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/cascade/cascade_relationship_service.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_panel.h"
#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/store_snapshot.h"
#include "app/common/text.h"
#include "app/entity_catalog/entity_link_panel.h"
#include "app/data_safety/crash_reporter.h"
#include "app/growth/growth_record_panel.h"
#include "app/growth/growth_tracking_service.h"
#include "app/manuscript_analysis/manuscript_analysis_panel.h"
#include "app/map_editor/map_panel.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/ai_provider_panel.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/context/segmented_novel_cache.h"
#include "app/novel_ai/assistants/ai_proposal_panel.h"
#include "app/novel_ai/assistants/gpt_control_panel.h"
#include "app/novel_ai/managed_ai_provider.h"
#include "app/novel_ai/workspace/ai_workspace_panel.h"
#include "app/research/research_discussion_panel.h"
#include "app/research/research_library_panel.h"
#include "app/research/research_panel.h"
#include "app/research/research_reference_repository.h"
#include "app/novel_debug/debug_panel.h"
#include "app/novel_debug/foreshadow_tracker_panel.h"
#include "app/novel_debug/outline_tracker_panel.h"
#include "app/novel_debug/state_ledger_panel.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/data_safety/operation_settlement.h"
#include "app/import_export/import_export_panel.h"
#include "app/novel_tools_panel.h"
#include "app/relationship_graph/relationship_graph_panel.h"
#include "app/runtime_paths.h"
#include "app/story_design/story_design_panel.h"
#include "app/story_design/story_design_repository.h"
#include "app/story_events/story_event_repository.h"
#include "app/style_library/own_article_auto_sync_engine.h"
#include "app/style_library/style_reference_panel.h"
#include "app/ui/first_read.h"
#include "app/ui/prompter.h"
#include "app/ui/store_failures.h"
#include "app/world/world_panel.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSizePolicy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <tuple>
#include <utility>

namespace {

// The pages that another writer of the book may have changed behind them: a linked update, an
// apply of the GPT control channel, the AI record proposals, an import or an analysis import
// write between them the novel and every store of the story database. Each page saves its own
// pending edit before it reads again, so reading one whose store was not written costs a read.
const QList<PageOrder> PAGES_OTHER_WRITERS_CHANGE = {
    PageOrder::ChapterEditor,     PageOrder::Characters, PageOrder::StoryDesign, PageOrder::World,
    PageOrder::Map,               PageOrder::RelationshipGraph, PageOrder::LinkCentre, PageOrder::Growth,
    PageOrder::AIChapterLists,    PageOrder::StateLedger, PageOrder::ForeshadowTracker, PageOrder::OutlineTracker};

// Runs one step of a reaction that visits every page. An error it raises does not end the
// reaction: the pages after it would keep copies older than the files, which their next save
// would write back. The first error is kept for the crash reporter; the step counts as failed.
bool run_step(const std::function<bool()>& step, std::exception_ptr& error) {
    try {
        return step();
    } catch (...) {
        if (!error) error = std::current_exception();
        return false;
    }
}

// Tells the test seam which step of which page runs next.
void announce(const BookUi& ui, const BookPage& page, const char* step) {
    if (ui.on_page_step) ui.on_page_step(page.widget, step);
}

QString title_for(const QString& book_root, const QString& novel_title) {
    const QString title = text::trimmed(novel_title);
    return title.isEmpty() ? QFileInfo(book_root).fileName() : title;
}

// The status line of a book some of whose files its pages could not read.
QString unreadable_status(const QStringList& files) {
    return QStringLiteral("部分資料檔無法讀取：") + files.join(QStringLiteral("、")) +
           QStringLiteral("（相關頁面暫停寫入，可從「資料安全／版本復原」還原備份）");
}

// The status line of a book with an interrupted operation that has not been put back.
QString standing_operation_status(const QString& operation) {
    return operation + QStringLiteral("被中斷，尚未復原（關閉程式後重新開啟這本新書會再試一次，"
                                      "或在「資料安全／版本復原」還原完整備份以結束它）");
}

// Tells the author what the opening of the book in `book_root` found and did; once the box was
// shown, what the opening kept for it (in case it was killed before) goes.
void tell(QWidget* parent, const std::optional<OpeningNotice>& notice, const QString& book_root) {
    if (!notice) return;
    if (notice->warning) {
        prompter().warning(parent, notice->title, notice->text);
    } else {
        prompter().information(parent, notice->title, notice->text);
    }
    book_opening::notice_shown(BookPaths(book_root));
}

// The chapter editor in the full refresh: re-read, staying on the chapter the author was on.
bool reload_keeping_chapter(ChapterPanel& page) {
    const QString current = page.current_chapter_id();
    page.reload();
    if (!current.isEmpty() && page.current_chapter_id() != current) page.select_chapter(current);
    return true;
}

// The story design page lets a read error of its store through: the window names it, and the
// reaction that asked for the reload decides whether to go on.
bool reread_story_design(StoryDesignPanel& page, bool discarding_edits) {
    try {
        if (!discarding_edits) return page.reload();
        page.reload_discarding_edits();
        return true;
    } catch (const RuntimeError& error) {
        store_failures::report(&page, QStringLiteral("故事設計讀取失敗"), BookPaths::STORY_DESIGN_FILE, error.message());
        return false;
    }
}

// What differs between a tracker's request to edit a foreshadow and one to edit a beat.
struct DesignRecordEdit {
    bool (StoryDesignPanel::*select)(const QString&);
    void (StoryDesignPanel::*edit)();
    QString gone_title;
    QString gone_text;
    QStringList stale_segments;  // of the context cache, once the record was edited
    QWidget* tracker;
};

// A tracker's request to edit a design record: the page reads again first, in the background; the
// record is looked for once that read is in, and its editor opens, or a box says it is gone.
void edit_design_record(MainWindow& window, BookUi& ui, const QString& id, const DesignRecordEdit& kind) {
    StoryDesignPanel* page = ui.story_design_panel;
    // A pending form edit that cannot be saved has been named in a box; nothing is read over it.
    if (!ui.load_now_by(page, [page] { return reread_story_design(*page, false); })) return;
    page->when_read([&window, &ui, page, id, kind] {
        // A design that cannot be read has been named in a box; there is nothing to edit then.
        if (page->read_failed()) return;
        if (!(page->*kind.select)(id)) {
            prompter().information(&window, kind.gone_title, kind.gone_text);
            return;
        }
        if (!window._navigate_to(page)) return;
        (page->*kind.edit)();
        window.invalidate_segments(kind.stale_segments);
        ui.request_load(kind.tracker);
        ui.novel_tools_panel->debug_panel->refresh_table();
    });
}

// The stored graph follows the characters and links at once, shown or not; the page shows the
// result now when it is the shown page, else when it is next shown. False after a box said why not.
bool sync_relationship_graph(BookUi& ui) {
    RelationshipGraphPanel* graph = ui.relationship_graph_panel;
    if (ui.shown_page() == graph) return ui.load_now_by(graph, [graph] { return graph->sync_from_linked_data(false); });
    if (!graph->sync_stored_graph()) return false;
    ui.request_load(graph);
    return true;
}

// A page whose apply writes the whole book on a worker holds the chapter editor read-only from the
// apply's start to its end: an autosave of the editor's older copy of the book would otherwise
// land over the confirmed apply. Every such page reports the same two signals.
template <typename Page>
void hold_editor_during_book_writes(Page* page, ChapterPanel* editor) {
    QObject::connect(page, &Page::book_write_started, editor, &ChapterPanel::hold_for_book_write);
    QObject::connect(page, &Page::book_write_finished, editor, &ChapterPanel::release_book_write);
}

}  // namespace

MainWindow::MainWindow() { construct(open_default_book(), nullptr); }

MainWindow::MainWindow(const QString& book_root, std::unique_ptr<AIProviderManager> ai_provider_manager) {
    construct(BookManager::open_book(book_root, BookOpening{.settle_operation = book_opening::settle_interrupted_operation}),
              std::move(ai_provider_manager));
}

MainWindow::MainWindow(OpenedBook book, std::unique_ptr<AIProviderManager> ai_provider_manager) {
    construct(std::move(book), std::move(ai_provider_manager));
}

MainWindow::~MainWindow() {
    // The pages and the book's call log go before the run-long manager that they refer to.
    if (book_ui_) book_ui_->stop_background_work();
    drop_restore_reload();
    delete takeCentralWidget();
    store_failures::forget();
    if (ai_provider_manager_) ai_provider_manager_->set_quality_tracker(nullptr);
}

void MainWindow::set_crash_reporter(std::shared_ptr<CrashReporter> reporter) {
    crash_reporter_ = std::move(reporter);
    if (crash_reporter_) crash_reporter_->set_redactor(ai_provider_manager_->redactor());
}

void MainWindow::construct(OpenedBook book, std::unique_ptr<AIProviderManager> ai_provider_manager) {
    appearance_manager_ = std::make_unique<AppearanceManager>();
    book_manager_ = std::make_unique<BookManager>();
    ai_provider_manager_ = ai_provider_manager ? std::move(ai_provider_manager) : std::make_unique<AIProviderManager>();
    project_root_ = book.root.path();
    const std::optional<OpeningNotice> notice = book.notice;
    // The style sheet before any widget exists: applied afterwards, it would polish every widget
    // of the book a second time.
    appearance_manager_->apply_theme();
    setMinimumSize(900, 600);
    resize(1200, 760);
    build_toolbar();
    _update_theme_selector();
    store_failures::hold();
    _build_book_ui(std::move(book));
    // A page that has nothing to say clears the bar (its reading line ends, its status is empty, a
    // timed message runs out): the files that cannot be read stay named there until they can.
    // So does an interrupted operation that has not been put back, until it is.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        if (!message.isEmpty()) return;
        if (const QString kept = with_kept_lines(QString(), store_failures::unreadable_files()); !kept.isEmpty())
            statusBar()->showMessage(kept);
    });
    note_standing_operation(project_root_);
    const QString kept = with_kept_lines(QString(), store_failures::unreadable_files());
    statusBar()->showMessage(kept.isEmpty() ? QStringLiteral("Solvane Novel 已準備完成") : kept);
    tell(this, notice, project_root_);
    check_opened_stores(QString());
}

void MainWindow::build_toolbar() {
    auto* bar = addToolBar(QStringLiteral("新書管理"));
    Toolbar& t = toolbar_;
    bar->setMovable(false);

    t.new_book_button = new QToolButton(bar);
    t.new_book_button->setText(QStringLiteral("新增新書"));
    t.new_book_button->setToolTip(QStringLiteral("選擇以構思建立新書，或建立空白新書"));
    t.new_book_button->setAccessibleDescription(t.new_book_button->toolTip());
    // A split button, as the chapter page's menu buttons: only then is its menu a child of the
    // button for a screen reader (an instant popup's items exist only while it is open). The face
    // opens the same menu, so a click or Space anywhere on it still offers both ways.
    t.new_book_button->setPopupMode(QToolButton::MenuButtonPopup);
    t.new_book_button->setFocusPolicy(Qt::TabFocus);
    connect(t.new_book_button, &QToolButton::clicked, t.new_book_button, &QToolButton::showMenu);
    auto* menu = new QMenu(t.new_book_button);
    t.conceive_book_action = menu->addAction(QStringLiteral("構思並新增新書"));
    t.new_book_action = menu->addAction(QStringLiteral("新增空白新書"));
    t.new_book_button->setMenu(menu);
    connect(t.conceive_book_action, &QAction::triggered, this, [this] { create_conceived_book(); });
    connect(t.new_book_action, &QAction::triggered, this, [this] { create_new_book(); });
    bar->addWidget(t.new_book_button);

    t.open_book_action = bar->addAction(QStringLiteral("開啟新書"));
    connect(t.open_book_action, &QAction::triggered, this, [this] { open_book(); });

    bar->addSeparator();
    t.linked_refresh_button = new QToolButton(bar);
    t.linked_refresh_button->setText(QStringLiteral("同步全部資料"));
    t.linked_refresh_button->setToolTip(
        QStringLiteral("一次儲存並重新讀取章節、人物、設定、地圖、關係、聯動、資料庫與 AI 清單"));
    connect(t.linked_refresh_button, &QToolButton::clicked, this, [this] { refresh_all_linked_data(); });
    bar->addWidget(t.linked_refresh_button);

    bar->addSeparator();
    t.book_label = new QLabel(bar);
    t.book_label->setStyleSheet(QStringLiteral("font-weight: 600; padding-left: 8px;"));
    bar->addWidget(t.book_label);

    bar->addSeparator();
    auto* mode_label = new QLabel(QStringLiteral("觀看模式"), bar);
    mode_label->setStyleSheet(QStringLiteral("padding-left: 6px;"));
    bar->addWidget(mode_label);
    t.theme_selector = new QComboBox(bar);
    t.theme_selector->addItem(QStringLiteral("☀ 日間"), QStringLiteral("day"));
    t.theme_selector->addItem(QStringLiteral("🌙 夜間"), QStringLiteral("night"));
    t.theme_selector->setToolTip(QStringLiteral("切換所有頁面的日間或夜間觀看模式"));
    connect(t.theme_selector, &QComboBox::currentIndexChanged, this, &MainWindow::_theme_selection_changed);
    bar->addWidget(t.theme_selector);

    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    t.studio_toolbar_label = new QLabel(QStringLiteral("岚雀工作室"), bar);
    t.studio_toolbar_label->setProperty("accentText", true);
    t.studio_toolbar_label->setStyleSheet(QStringLiteral("font-weight: 700; padding: 0 8px;"));
    bar->addWidget(t.studio_toolbar_label);
}

void MainWindow::_build_book_ui(OpenedBook book) { install_book_ui(build_book_ui_for(std::move(book))); }

std::unique_ptr<BookUi> MainWindow::build_book_ui_for(OpenedBook book) {
    const QString book_root = book.root.path();
    const BookPaths paths(book_root);

    // The opening has read the manuscript (an unreadable novel.json never opens as an empty book
    // that could later be saved over the author's file); its title names the book.
    const NovelRepository novel_repository(paths.novel());
    const bool novel_read = book.novel_error.isEmpty();
    auto ui = std::make_unique<BookUi>(book_root, title_for(book_root, novel_read ? book.novel.novel_title : QString()));
    ui->lock = std::move(book.lock);
    ui->novel_readable = novel_read;
    // The reads that several pages and jobs share; the novel as the opening has just read it.
    ui->novel_snapshot = std::make_shared<StoreSnapshot<NovelDocument>>(
        paths.novel(), [](const QString& path) { return NovelRepository(path).load(); });
    if (novel_read) ui->novel_snapshot->publish(book.novel, book.novel_version.stamp);
    ui->story_event_snapshot = std::make_shared<StoreSnapshot<QList<StoryEvent>>>(
        paths.story_events(), [](const QString& path) { return StoryEventRepository(path).load_all(); });
    ui->validated_root = std::make_shared<const ValidatedBookRoot>(book.root);
    const CharacterRepository character_repository(paths.characters());
    ui->growth_service = std::make_shared<GrowthTrackingService>(GrowthRecordRepository(paths.growth_history()));
    ui->cascade_service = std::make_shared<CascadeRelationshipService>(book.root, *ui->growth_service);

    // The book's AI call log; the run's manager is attached to it only when this interface is installed.
    ui->ai_quality_repository =
        std::make_shared<AIQualityRepository>(paths.ai_quality_history());
    AIProviderManager* manager = ai_provider_manager_.get();
    ui->ai_quality_tracker = new AIQualityTracker(ui->ai_quality_repository, book_root,
                                                  [manager] { return manager->display_name(); }, ui->tabs);
    // A creative answer is scanned against the canon of the whole book (a lock without a chapter);
    // the tracker counts any error here as no candidates.
    ui->ai_quality_tracker->set_new_fact_scanner(
        [root = ui->validated_root](const QString&, const QString& requirement, const QString& answer) {
            const CanonicalLockEngine engine(*root);
            const NewFactReport report = CanonicalLockEngine::scan_new_facts(answer, engine.build(QString(), requirement));
            QList<CanonIssue> issues;
            for (const NewFactCandidate& candidate : report.candidates)
                issues.append({candidate.category, candidate.name, candidate.evidence, candidate.confidence});
            return issues;
        });
    ui->author_training_repository =
        std::make_shared<AuthorTrainingRepository>(paths.ai_training());

    // The chapter editor is the hub: it is built before every page that needs its flush. The full
    // refresh keeps its chapter; after a restore it re-reads without saving over the restored file.
    ChapterPanel* chapter_page = ui->chapter_panel =
        novel_read ? new ChapterPanel(novel_repository.storage_path, std::move(book.novel), std::move(book.novel_version))
                   : new ChapterPanel(novel_repository.storage_path, book.novel_error);
    ui->add_page({.widget = chapter_page,
                  .order = PageOrder::ChapterEditor,
                  .flush = [chapter_page] { return chapter_page->flush_pending(); },
                  .unsaved = {QStringLiteral("章節"), QStringLiteral("目前章節尚未成功儲存。")},
                  .refresh = [chapter_page] { return reload_keeping_chapter(*chapter_page); },
                  .reload_restored =
                      [this, chapter_page] {
                          chapter_page->reload_discarding_edits_in_background([this, chapter_page] {
                              // A page of a book switched away from meanwhile hands nothing on.
                              if (book_ui_ && book_ui_->chapter_panel == chapter_page) restored_page_applied();
                          });
                      },
                  .restore_pending = [chapter_page] { return chapter_page->is_reading(); },
                  .finish_restored = [chapter_page] { chapter_page->finish_read(); }});
    // What the editor reads of novel.json is the shared read of the file: the AI pages and the
    // background steps of the same reaction do not parse it a second time.
    connect(chapter_page, &ChapterPanel::novel_read, this, [this, chapter_page] {
        if (!book_ui_ || book_ui_->chapter_panel != chapter_page) return;
        if (const std::optional<FileVersion>& version = chapter_page->written_version())
            book_ui_->novel_snapshot->publish(chapter_page->written_document(), version->stamp);
    });
    connect(chapter_page, &ChapterPanel::chapter_saved, this, &MainWindow::_chapter_content_saved);
    connect(chapter_page, &ChapterPanel::novel_changed, this, &MainWindow::_chapter_text_imported);
    const auto flush_chapter = [chapter_page] { return chapter_page->flush_pending(); };

    // Pages of a store re-read it in the full refresh and after a whole-book restore.
    const unsigned store_page_reloads = ReloadOnFullRefresh | ReloadAfterRestore;
    // The story database pages read when first shown, on a worker thread: a large store keeps
    // neither the window nor the page from showing.
    ui->character_panel =
        ui->add(new CharacterPanel(character_repository, ui->growth_service, ui->cascade_service, nullptr,
                                   FirstRead::WhenShown),
                PageOrder::Characters, store_page_reloads | LoadWhenShown, {}, {paths.characters()});
    ui->character_panel->read_in_background(ui->refresh_order);
    connect(ui->character_panel, &CharacterPanel::linked_data_changed, this, &MainWindow::_relationship_data_changed);
    connect(ui->character_panel, &CharacterPanel::status_changed, this,
            [this](const QString& status) { statusBar()->showMessage(status); });
    // The graph, the design and the map read when first shown, and again when shown after their
    // stores changed or a reaction asked; a reaction's read of a hidden page only marks it stale.
    // After a restore a page that has read drops what it has not saved yet (moves, a form edit)
    // instead of writing it over the restored file, and reads again at once.
    BookUi* const pages = ui.get();
    // The graph's full refresh is its synchronisation with the characters and links, which writes
    // the stored graph whether or not the page is shown.
    RelationshipGraphPanel* graph_page = ui->relationship_graph_panel =
        new RelationshipGraphPanel(RelationshipGraphRepository(paths.character_relations()), character_repository,
                                   ui->growth_service, nullptr, FirstRead::WhenShown);
    ui->add_page({.widget = graph_page,
                  .order = PageOrder::RelationshipGraph,
                  .flush = [graph_page] { return graph_page->flush_pending(); },
                  .unsaved = {QStringLiteral("人物關係圖"), QStringLiteral("人物關係圖位置尚未成功儲存。")},
                  .refresh = [pages] { return sync_relationship_graph(*pages); },
                  .reload_restored =
                      [pages, graph_page] {
                          pages->reload_if_loaded(graph_page, [graph_page] { graph_page->reload_discarding_moves(); });
                      },
                  .load = [graph_page] { graph_page->reload(); },
                  .files = {paths.character_relations()}});
    graph_page->read_in_background(ui->refresh_order);
    connect(graph_page, &RelationshipGraphPanel::data_changed, this, &MainWindow::_growth_data_changed);

    // A failed read is named in a box when the page reads; after a restore the other pages still
    // re-read, so that none of them keeps old content that it could save over the restored files.
    StoryDesignPanel* design_page = ui->story_design_panel =
        new StoryDesignPanel(StoryDesignRepository(paths.story_design()), book_root, ai_provider_manager_->provider(),
                             flush_chapter, nullptr, FirstRead::WhenShown);
    ui->add_page({.widget = design_page,
                  .order = PageOrder::StoryDesign,
                  .flush = [design_page] { return design_page->flush_pending(); },
                  .unsaved = {QStringLiteral("故事設計"), QStringLiteral("故事設計尚未成功儲存。")},
                  .is_busy = [design_page] { return design_page->is_busy(); },
                  .refresh =
                      [pages, design_page] {
                          return pages->request_load_by(design_page,
                                                        [design_page] { return reread_story_design(*design_page, false); });
                      },
                  .reload_restored =
                      [pages, design_page] {
                          pages->reload_if_loaded(design_page, [design_page] { reread_story_design(*design_page, true); });
                      },
                  .load = [design_page] { reread_story_design(*design_page, false); },
                  .files = {paths.story_design()}});
    design_page->read_in_background(ui->refresh_order);
    ui->world_panel = ui->add(new WorldPanel(WorldRepository(paths.world()), ui->growth_service, ui->cascade_service,
                                             nullptr, FirstRead::WhenShown),
                              PageOrder::World, store_page_reloads | LoadWhenShown, {},
                              {paths.world(), paths.custom_categories()});
    ui->world_panel->read_in_background(ui->refresh_order);
    connect(ui->world_panel, &WorldPanel::linked_data_changed, this, &MainWindow::_relationship_data_changed);
    // The map saves dragged positions later.
    MapPanel* map_page = ui->map_panel = new MapPanel(MapRepository(paths.map()), nullptr, FirstRead::WhenShown);
    ui->add_page({.widget = map_page,
                  .order = PageOrder::Map,
                  .flush = [map_page] { return map_page->flush_pending(); },
                  .unsaved = {QStringLiteral("地圖"), QStringLiteral("地圖位置尚未成功儲存。")},
                  .is_busy = {},
                  .refresh =
                      [pages, map_page] {
                          return pages->request_load_by(map_page, [map_page] { return map_page->reload(); });
                      },
                  .reload_restored =
                      [pages, map_page] {
                          pages->reload_if_loaded(map_page, [map_page] { map_page->reload_discarding_moves(); });
                      },
                  .load = [map_page] { map_page->reload(); },
                  .files = {paths.map()}});
    // The link centre and the growth page read when first shown, and again when shown after their
    // stores changed; the link centre's own refresh button gives way to the window's.
    ui->entity_link_panel =
        ui->add(new EntityLinkPanel(book_root, EntityLinkRepository(paths.entity_links()), ui->growth_service,
                                    FirstRead::WhenShown),
                PageOrder::LinkCentre, store_page_reloads | LoadWhenShown, {},
                {paths.entity_links(), paths.characters(), paths.world(), paths.custom_categories(), paths.map(),
                 paths.character_relations(), paths.story_design(), paths.novel()});
    ui->entity_link_panel->refresh_button->hide();
    ui->entity_link_panel->load_in_background(ui->refresh_order, ui->novel_snapshot);
    connect(ui->entity_link_panel, &EntityLinkPanel::data_changed, this, &MainWindow::_entity_link_data_changed);
    ui->growth_panel =
        ui->add(new GrowthRecordPanel(ui->growth_service->repository(), nullptr, FirstRead::WhenShown),
                PageOrder::Growth, store_page_reloads | LoadWhenShown, {},
                {paths.growth_history(), paths.story_events(), paths.custom_categories()});
    ui->growth_panel->load_in_background(ui->refresh_order, ui->story_event_snapshot);
    connect(ui->growth_panel, &GrowthRecordPanel::data_changed, this, &MainWindow::_story_event_data_changed);

    // Asked by the busy test right after the AI creation centre, which comes before it once built.
    ui->manuscript_analysis_panel =
        ui->add(new ManuscriptAnalysisPanel(book_root, ai_provider_manager_->provider(), flush_chapter));
    connect(ui->manuscript_analysis_panel, &ManuscriptAnalysisPanel::data_imported, this,
            &MainWindow::_analysis_data_imported);
    connect(chapter_page, &ChapterPanel::analysis_requested, this, &MainWindow::_open_chapter_analysis);
    connect(chapter_page, &ChapterPanel::linked_update_requested, this, &MainWindow::_open_chapter_linked_update);

    const TrackerSources tracker_sources{ui->refresh_order, ui->novel_snapshot, ui->story_event_snapshot};
    NovelToolsPanel* tools = ui->novel_tools_panel =
        ui->add(new NovelToolsPanel(book.root, ai_provider_manager_->provider(), flush_chapter, nullptr, nullptr,
                                    &tracker_sources));
    connect(tools, &NovelToolsPanel::novel_changed, this, &MainWindow::_novel_changed);
    connect(tools, &NovelToolsPanel::navigate_chapter, this, &MainWindow::_navigate_chapter);
    connect(tools, &NovelToolsPanel::repair_applied, this, &MainWindow::_debug_repair_applied);
    connect(tools, &NovelToolsPanel::data_restored, this, [this] {
        // The restore the author chose may have ended the interrupted operation.
        note_standing_operation(project_root_);
        _reload_after_full_restore();
    });
    connect(tools, &NovelToolsPanel::novel_version_restored, this,
            [this] { _reload_after_full_restore(QStringLiteral("小說版本已還原，所有頁面已重新載入")); });
    connect(tools->state_ledger_panel, &StateLedgerPanel::edit_character_requested, this,
            &MainWindow::_edit_character_from_state_ledger);
    connect(tools->foreshadow_tracker_panel, &ForeshadowTrackerPanel::edit_foreshadow_requested, this,
            &MainWindow::_edit_foreshadow_from_tracker);
    connect(tools->outline_tracker_panel, &OutlineTrackerPanel::edit_outline_requested, this,
            &MainWindow::_edit_outline_from_tracker);
    tools->detach_panels();
    // The check table shows its last report again wherever the full refresh or the reload after a
    // restore reaches it. The trackers write nothing and load on demand: those reactions, like
    // every other that changes what they show, ask them to run again (in the background).
    DebugPanel* check_page = tools->debug_panel;
    const auto show_again = [check_page] { check_page->refresh_table(); };
    ui->add_page({.widget = check_page,
                  .order = PageOrder::CheckTable,
                  .refresh =
                      [show_again] {
                          show_again();
                          return true;
                      },
                  .reload_restored = show_again});
    const QStringList design_trackers{paths.novel(), paths.story_design()};
    for (auto [page, order, files] :
         {std::tuple<TrackerPage*, PageOrder, QStringList>{
              tools->state_ledger_panel, PageOrder::StateLedger,
              {paths.novel(), paths.characters(), paths.world(), paths.map(), paths.story_events()}},
          {tools->foreshadow_tracker_panel, PageOrder::ForeshadowTracker, design_trackers},
          {tools->outline_tracker_panel, PageOrder::OutlineTracker, design_trackers}}) {
        BookUi* book_ui = ui.get();
        const auto request = [book_ui, page] { book_ui->request_load(page); };
        ui->add_page({.widget = page,
                      .order = order,
                      .refresh =
                          [request] {
                              request();
                              return true;
                          },
                      .reload_restored = request,
                      .load = [page] { page->refresh(); },
                      .files = files});
    }

    ui->ai_provider_panel = ui->add(new AIProviderPanel(*ai_provider_manager_));
    ui->gpt_control_panel = ui->add(new GPTControlPanel(book.root, *ai_provider_manager_, flush_chapter));
    connect(ui->gpt_control_panel, &GPTControlPanel::data_changed, this,
            [this] { refresh_after_write(); });
    hold_editor_during_book_writes(ui->gpt_control_panel, chapter_page);
    ui->style_reference_repository = std::make_shared<StyleReferenceRepository>(shared_style_library_path());
    // The article database is shared by every book: a restore of this book does not change it.
    ui->style_reference_panel =
        ui->add(new StyleReferencePanel(*ui->style_reference_repository, book_root, ai_provider_manager_->provider(),
                                        flush_chapter, nullptr, FirstRead::WhenShown),
                PageOrder::StyleReferences, ReloadOnFullRefresh | LoadWhenShown, {},
                {ui->style_reference_repository->storage_path});
    ui->own_article_sync = std::make_shared<OwnArticleAutoSyncEngine>(*ui->style_reference_repository, book_root);
    ui->article_mirroring = new BackgroundRefresh(ui->refresh_order, ui->tabs);
    ui->article_mirroring->set_written_files({ui->style_reference_repository->storage_path});
    connect(ui->article_mirroring, &BackgroundRefresh::failed, this, [this](const QString& message) {
        mirroring_failed_ = true;
        statusBar()->showMessage(QStringLiteral("文章已儲存，但自動同步資料庫失敗：") + message);
    });
    ui->author_preferences_panel = ui->add(new AuthorPreferencesPanel(ui->author_training_repository),
                                           PageOrder::CreativeRules, store_page_reloads);
    ui->revision_learning_panel = ui->add(new RevisionLearningPanel(ui->author_training_repository),
                                          PageOrder::RevisionLearning, store_page_reloads);
    ui->forbidden_content_panel = ui->add(new ForbiddenContentPanel(ui->author_training_repository),
                                          PageOrder::ForbiddenContent, store_page_reloads);
    // The AI creation centre builds every AI page, the call-log page included; the window refreshes
    // their chapter lists itself, so their own refresh buttons are hidden.
    AIWorkspacePanel* workspace = ui->ai_workspace = new AIWorkspacePanel(
        book_root, {.prepare_callback = flush_chapter,
                    .provider = ai_provider_manager_->provider(),
                    .call_log = ui->ai_quality_repository,
                    .call_log_tracker = ui->ai_quality_tracker,
                    .training_repository = ui->author_training_repository,
                    .novel = ui->novel_snapshot,
                    .research_repository =
                        std::make_shared<ResearchReferenceRepository>(shared_research_library_path())});
    workspace->set_global_refresh_managed(true);
    ui->add_page({.widget = workspace,
                  .order = PageOrder::AIChapterLists,
                  .is_busy = [workspace] { return workspace->is_busy(); },
                  .refresh =
                      [workspace] {
                          workspace->refresh_chapters();
                          return true;
                      },
                  .reload_restored = [workspace] { workspace->refresh_chapters(); }});
    connect(workspace, &AIWorkspacePanel::novel_changed, this, &MainWindow::_novel_changed);
    hold_editor_during_book_writes(workspace->proposal_panel, chapter_page);
    connect(workspace, &AIWorkspacePanel::research_requested, this, &MainWindow::_open_ai_training_research);
    // The research page is counted busy through the workspace; the full refresh re-reads its library.
    ui->add_page({.widget = workspace->research_discussion_panel,
                  .order = PageOrder::ResearchLibrary,
                  .refresh =
                      [library = workspace->library_panel] {
                          library->reload();
                          return true;
                      }});
    connect(chapter_page, &ChapterPanel::direct_ai_write_requested, this, &MainWindow::_start_direct_ai_write);
    ui->quality_panel = ui->add(workspace->quality_panel);

    ui->writing_tabs = ui->add_main_group(QStringLiteral("✍ 正文書寫"), {{chapter_page, QStringLiteral("章節書寫")}});
    ui->database_tabs = ui->add_main_group(QStringLiteral("🗂 作品資料庫"),
                                           {{ui->character_panel, QStringLiteral("人物")},
                                            {graph_page, QStringLiteral("人物關係圖")},
                                            {design_page, QStringLiteral("故事設計／大綱／伏筆")},
                                            {ui->world_panel, QStringLiteral("世界觀／物品／勢力")},
                                            {ui->map_panel, QStringLiteral("地圖／地點")},
                                            {ui->entity_link_panel, QStringLiteral("聯動中心")},
                                            {ui->growth_panel, QStringLiteral("成長紀錄／錯誤")},
                                            {tools->state_ledger_panel, QStringLiteral("狀態時間軸")},
                                            {tools->foreshadow_tracker_panel, QStringLiteral("伏筆追蹤")},
                                            {tools->outline_tracker_panel, QStringLiteral("大綱落地")}});

    ui->ai_writing_tabs = ui->add_main_group(QStringLiteral("✨ AI 書寫"),
                                             {{workspace, QStringLiteral("AI 創作中心")},
                                              {ui->manuscript_analysis_panel, QStringLiteral("文章分析／收入")},
                                              {check_page, QStringLiteral("一致性檢查／AI 除錯")}});
    ui->ai_training_tabs = ui->add_main_group(QStringLiteral("🧠 AI 養成"),
                                              {{ui->author_preferences_panel, QStringLiteral("我的創作規則")},
                                               {ui->style_reference_panel, QStringLiteral("我的風格範例")},
                                               {ui->revision_learning_panel, QStringLiteral("修改學習紀錄")},
                                               {ui->forbidden_content_panel, QStringLiteral("禁用內容")},
                                               {ui->quality_panel, QStringLiteral("養成效果測試")}});
    ui->home_panel = _welcome_page(*ui, ui->book_title);
    ui->global_tabs = ui->add_main_group(QStringLiteral("⚙ 全域工具"),
                                         {{ui->home_panel, QStringLiteral("功能總覽")},
                                          {tools->import_export_panel, QStringLiteral("匯入／匯出")},
                                          {tools->data_safety_panel, QStringLiteral("資料安全／版本復原")},
                                          {ui->ai_provider_panel, QStringLiteral("AI 模型／API 設定")},
                                          {ui->gpt_control_panel, QStringLiteral("GPT 控制通道")},
                                          {workspace->research_discussion_panel, QStringLiteral("研究／討論／核准參考庫")}});

    // The AI creation centre (with every AI page it holds) is asked first.
    ui->set_busy_order({workspace, ui->manuscript_analysis_panel, ui->ai_provider_panel, ui->gpt_control_panel,
                        ui->style_reference_panel, design_page, tools});

    connect(ui->tabs, &QTabWidget::currentChanged, this, &MainWindow::_refresh_current_group_page);
    for (int i = 0; i < ui->tabs->count(); ++i)
        connect(qobject_cast<QTabWidget*>(ui->tabs->widget(i)), &QTabWidget::currentChanged, this,
                &MainWindow::_refresh_current_group_page);
    return ui;
}

void MainWindow::install_book_ui(std::unique_ptr<BookUi> ui) {
    // Nothing of the previous book's background work reaches its pages or its files from now on.
    if (book_ui_) book_ui_->stop_background_work();
    // A reload after a restore still under way goes with the previous book's pages.
    drop_restore_reload();
    QWidget* previous = takeCentralWidget();
    book_ui_ = std::move(ui);
    project_root_ = book_ui_->book_root;
    mirroring_failed_ = false;
    derived_status_place_.reset();
    // Every AI call of the new book is logged in its own file.
    ai_provider_manager_->set_quality_tracker(book_ui_->ai_quality_tracker);
    setCentralWidget(book_ui_->release_tabs());
    if (previous) previous->deleteLater();
    set_book_title(book_ui_->book_title);
    // Each new chapter editor shows and stores the author's display preferences.
    _apply_current_writing_preferences();
    _connect_writing_preferences();
    // The chapters are mirrored into the article database once the window is up, in the
    // background, from the novel as the opening has just read it (novel.json is read once).
    // Its place in the book's order is taken now, so that nothing counts as done before it.
    if (book_ui_->novel_readable) {
        RefreshOrder* order = book_ui_->refresh_order;
        const quint64 opening = order->reserve();
        QTimer::singleShot(0, book_ui_->tabs, [this, ui = book_ui_.get(), order, opening] {
            if (book_ui_.get() == ui) mirror_own_articles(false);
            order->drop(opening);
        });
    }
}

QWidget* MainWindow::_welcome_page(const BookUi& ui, const QString& book_title) {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* title = new QLabel(book_title, page);
    title->setObjectName(QStringLiteral("home_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 30px; font-weight: 700;"));
    layout->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("選擇工作區；自主創作與 AI 功能已清楚分開。"), page);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setProperty("mutedText", true);
    subtitle->setStyleSheet(QStringLiteral("font-size: 16px;"));
    layout->addWidget(subtitle);
    layout->addSpacing(12);

    struct Card {
        QString first;
        QString second;
        QWidget* target;  // the page it shows; none while that page is not part of the program yet
    };
    const QList<Card> cards = {
        {QStringLiteral("✍ 正文書寫"), QStringLiteral("自主創作、章節管理、自動儲存與正文連動"), ui.chapter_panel},
        {QStringLiteral("🗂 作品資料庫"), QStringLiteral("人物、世界、地點、物品、時間線與伏筆"), ui.character_panel},
        {QStringLiteral("✨ AI 書寫"), QStringLiteral("續寫、新章、精修、分析、一致性與除錯"), ui.ai_workspace},
        {QStringLiteral("🧠 AI 養成"), QStringLiteral("文風、範例、研究資料與作者創作規則"), ui.author_preferences_panel},
    };
    auto* grid = new QGridLayout();
    grid->setSpacing(14);
    for (int n = 0; n < cards.size(); ++n) {
        auto* button = new QPushButton(cards[n].first + QLatin1Char('\n') + cards[n].second, page);
        button->setObjectName(QStringLiteral("home_card_%1").arg(n));
        button->setMinimumHeight(105);
        button->setProperty("homeCard", true);
        QWidget* target = cards[n].target;
        button->setEnabled(target != nullptr);
        if (target) connect(button, &QPushButton::clicked, this, [this, target] { _navigate_to(target); });
        grid->addWidget(button, n / 2, n % 2);
    }
    layout->addLayout(grid);
    layout->addStretch();
    return page;
}

void MainWindow::set_book_title(const QString& title) {
    book_title_ = title;
    toolbar_.book_label->setText(QStringLiteral("目前新書：") + title);
    setWindowTitle(QStringLiteral("Solvane Novel V0.1 - ") + title);
}

bool MainWindow::_navigate_to(QWidget* panel) { return book_ui_ && book_ui_->navigate_to(panel); }

bool MainWindow::refresh_all_linked_data() {
    if (_has_busy_task()) {
        prompter().information(this, QStringLiteral("目前無法連動更新"),
                               _only_a_draft_awaits()
                                   ? QStringLiteral("「AI 創作中心」有一份草稿等待你確認，請先按「確認寫入正文」"
                                                    "或「不要這份草稿」，再同步全部資料。")
                                   : QStringLiteral("請先等待或停止正在進行的 AI 與網路研究工作。"));
        return false;
    }
    return finish_full_refresh(reload_pages([](const BookPage&) { return true; }));
}

bool MainWindow::finish_full_refresh(PagesReload reload) {
    run_step([&] {
        set_book_title(title_for(project_root_, book_ui_->chapter_panel->document.novel_title));
        return true;
    }, reload.error);
    if (!finish_reload(reload)) {
        check_stores_after_refresh(QString());
        return false;
    }
    const QString done = QStringLiteral("連動更新完成：章節、人物、設定、地圖、關係、聯動、小說文章資料庫與 AI 清單已同步");
    statusBar()->showMessage(done);
    check_stores_after_refresh(done);
    return true;
}

MainWindow::PagesReload MainWindow::reload_pages(const std::function<bool(const BookPage&)>& wanted) {
    PagesReload reload;
    finish_restore_reload();
    const QSet<const QWidget*> unsaved = flush_pages(wanted, reload);
    refresh_pages(wanted, unsaved, reload);
    return reload;
}

QSet<const QWidget*> MainWindow::flush_pages(const std::function<bool(const BookPage&)>& wanted, PagesReload& reload) {
    const BookUi& ui = *book_ui_;
    QSet<const QWidget*> unsaved;
    for (const BookPage& page : ui.pages()) {
        if (!page.flush || !wanted(page)) continue;
        if (!run_step([&] { announce(ui, page, "flush"); return page.flush(); }, reload.error)) {
            unsaved.insert(page.widget);
            reload.unsaved_names << page.unsaved.page_name;
        }
    }
    return unsaved;
}

void MainWindow::refresh_pages(const std::function<bool(const BookPage&)>& wanted, const QSet<const QWidget*>& unsaved,
                               PagesReload& reload) {
    // A page whose edit could not be saved keeps it and is left out of the reload; every other
    // page still reads the files again, so that none keeps a copy older than another writer's.
    const BookUi& ui = *book_ui_;
    for (const BookPage& page : ui.pages()) {
        if (!page.refresh || !wanted(page) || unsaved.contains(page.widget)) continue;
        // A graph whose synchronisation failed has shown its own box.
        if (!run_step([&] { announce(ui, page, "refresh"); return page.refresh(); }, reload.error))
            reload.complete = false;
    }
}

bool MainWindow::finish_reload(const PagesReload& reload) {
    if (!reload.unsaved_names.isEmpty())
        prompter().warning(this, QStringLiteral("連動更新未完成"),
                           reload.unsaved_names.join(QStringLiteral("、")) + QStringLiteral("尚未成功儲存，已停止重新載入。"));
    if (reload.error) report_error(reload.error);
    return reload.complete && reload.unsaved_names.isEmpty() && !reload.error;
}

void MainWindow::report_error(std::exception_ptr error) {
    CrashReporter* reporter = crash_reporter_ ? crash_reporter_.get() : CrashReporter::installed();
    // Without a reporter (a window a test built) the error goes on to the caller.
    if (!reporter) std::rethrow_exception(error);
    reporter->handle_exception(error, CrashReporter::current_stack_text());
}

void MainWindow::invalidate_segments(const QStringList& names) {
    // A cache object that cannot be made, or a segment file that cannot be deleted, is skipped and
    // the reaction goes on: every segment carries the fingerprint of its sources and is rebuilt at
    // its next load when they changed.
    if (!book_ui_ || !book_ui_->validated_root) return;
    try {
        const SegmentedNovelCache cache(*book_ui_->validated_root);
        for (const QString& name : names) {
            try {
                cache.invalidate({name});
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
}

void MainWindow::_refresh_chapter_derived_data(const QString& chapter_id, const QString& done_status) {
    Q_UNUSED(chapter_id);  // the whole book is mirrored and tracked every time
    invalidate_segments({QStringLiteral("chapter"), QStringLiteral("timeline"), QStringLiteral("event")});
    // Each step below starts in this order and its result is applied in it; a later save
    // supersedes what is still running.
    BookUi& ui = *book_ui_;
    // The status of an earlier refresh that has not been shown yet is older than this one; it goes
    // first, before the steps below supersede the ones it waits for.
    if (derived_status_place_) ui.refresh_order->drop(*derived_status_place_);
    derived_status_place_.reset();
    mirror_own_articles(true);
    ui.ai_workspace->refresh_chapters();
    const NovelToolsPanel& tools = *ui.novel_tools_panel;
    ui.request_load(tools.state_ledger_panel);
    ui.request_load(tools.foreshadow_tracker_panel);
    ui.request_load(tools.outline_tracker_panel);
    if (done_status.isEmpty()) return;
    derived_status_place_ = ui.refresh_order->then([this, done_status] {
        derived_status_place_.reset();
        // A failed mirroring keeps its own text.
        if (!mirroring_failed_) statusBar()->showMessage(done_status);
    });
}

void MainWindow::_sync_own_article_database(const QString& chapter_id) {
    Q_UNUSED(chapter_id);  // the whole book is mirrored every time
    mirror_own_articles(true);
}

void MainWindow::mirror_own_articles(bool report_changes) {
    if (!book_ui_ || !book_ui_->own_article_sync) return;
    BookUi& ui = *book_ui_;
    // Read and written on the worker: the novel as last saved or read (the shared read has it
    // without reading novel.json again after a save of the editor), the design for its genre, and
    // the article database, written under its lock once the work was not cancelled.
    ui.article_mirroring->request(
        [sync = ui.own_article_sync, novel = ui.novel_snapshot,
         design_path = BookPaths(project_root_).story_design()](const JobContext& context) {
            const std::shared_ptr<const NovelDocument> document = novel->get();
            const StoryDesignDocument design = StoryDesignRepository(design_path).load();
            return sync->sync_document(*document, design.blueprint.genre, context.cancel_check());
        },
        [this, report_changes](int changed) {
            mirroring_failed_ = false;
            if (changed <= 0) return;
            invalidate_segments({QStringLiteral("article_style")});
            book_ui_->request_load(book_ui_->style_reference_panel);
            if (report_changes)
                statusBar()->showMessage(QStringLiteral("自己的文章已自動同步小說文章資料庫（更新 %1 筆）").arg(changed));
        });
}

void MainWindow::publish_saved_novel() {
    // The editor has just written its book: what the background steps read is that book, not a
    // second read of the file.
    ChapterPanel& editor = *book_ui_->chapter_panel;
    book_ui_->novel_snapshot->publish(editor.written_document(), FileStamp::of(editor.repository.storage_path));
}

void MainWindow::_chapter_content_saved(const QString& chapter_id) {
    publish_saved_novel();
    _refresh_chapter_derived_data(chapter_id, QStringLiteral("正文已儲存：章節事件、時間線、伏筆、大綱、狀態與文章資料庫已更新；"
                                                             "正典欄位請按「正文連動更新」預覽確認"));
}

void MainWindow::_chapter_text_imported(const QString& chapter_id) {
    publish_saved_novel();
    _refresh_chapter_derived_data(chapter_id, QStringLiteral("文字文件已匯入章節並完成版本備份"));
}

void MainWindow::_relationship_data_changed() {
    book_ui_->request_load(book_ui_->character_panel);
    book_ui_->request_load(book_ui_->world_panel);
    sync_relationship_graph(*book_ui_);
    book_ui_->request_load(book_ui_->entity_link_panel);
    book_ui_->request_load(book_ui_->growth_panel);
    book_ui_->request_load(book_ui_->novel_tools_panel->state_ledger_panel);
    statusBar()->showMessage(QStringLiteral("連帶關係已更新：人物、設定、關係圖、聯動與成長紀錄已同步"));
}

void MainWindow::_entity_link_data_changed() {
    sync_relationship_graph(*book_ui_);
    book_ui_->request_load(book_ui_->growth_panel);
    book_ui_->request_load(book_ui_->novel_tools_panel->state_ledger_panel);
    statusBar()->showMessage(QStringLiteral("聯動已更新，關係圖與成長紀錄已同步"));
}

void MainWindow::_growth_data_changed() {
    book_ui_->request_load(book_ui_->growth_panel);
    statusBar()->showMessage(QStringLiteral("人物關係變化已收入成長紀錄"));
}

void MainWindow::_story_event_data_changed() {
    invalidate_segments({QStringLiteral("timeline"), QStringLiteral("event")});
    book_ui_->request_load(book_ui_->novel_tools_panel->state_ledger_panel);
    book_ui_->novel_tools_panel->debug_panel->refresh_table();
    book_ui_->ai_workspace->refresh_chapters();
    statusBar()->showMessage(QStringLiteral("正文事件已更新：狀態時間軸、一致性檢查與 AI 資料已重新連動"));
}

void MainWindow::_open_chapter_analysis(const QString& chapter_id) {
    // A refusal while busy or after a failed flush is silent; an unreadable chapter has its own box.
    if (!book_ui_->manuscript_analysis_panel->load_chapter(chapter_id)) return;
    _navigate_to(book_ui_->manuscript_analysis_panel);
    statusBar()->showMessage(QStringLiteral("目前章節已送到分析預覽；選擇深度後按「開始 AI 分析分類」"));
}

void MainWindow::_open_chapter_linked_update(const QString& chapter_id) {
    std::unique_ptr<ChapterLinkedUpdateDialog> dialog;
    try {
        dialog = std::make_unique<ChapterLinkedUpdateDialog>(project_root_, chapter_id, this);
    } catch (const std::exception& error) {
        prompter().warning(this, QStringLiteral("正文連動分析失敗"), error_message(error));
        return;
    }
    connect(dialog.get(), &ChapterLinkedUpdateDialog::data_applied, this, &MainWindow::_linked_update_applied);
    hold_editor_during_book_writes(dialog.get(), book_ui_->chapter_panel);
    linked_update_dialog_ = dialog.get();
    dialog->exec();
}

void MainWindow::_linked_update_applied(const QString& chapter_id) {
    invalidate_segments({QStringLiteral("character"), QStringLiteral("world"), QStringLiteral("map"),
                         QStringLiteral("relationship"), QStringLiteral("timeline"), QStringLiteral("foreshadow"),
                         QStringLiteral("event")});
    const QString applied = QStringLiteral("正文連動已確認套用：人物、設定、地圖、關係圖、伏筆與 AI 資料已同步");
    // While a job runs the full refresh refuses, and says so; the pages of the written stores
    // still read them again.
    if (_has_busy_task()) {
        refresh_after_write();
        return;
    }
    // Every page saves its pending edit first, as in the full refresh. A page that cannot keeps
    // its edit and is not read over: the other pages read again at once and the box names it.
    finish_restore_reload();
    const auto all = [](const BookPage&) { return true; };
    PagesReload reload;
    const QSet<const QWidget*> unsaved = flush_pages(all, reload);
    if (!unsaved.isEmpty() || reload.error) {
        refresh_pages(all, unsaved, reload);
        finish_full_refresh(reload);
        return;
    }
    // Nothing is pending any more: the pages read the written stores as after a whole-book
    // restore, one per turn of the event loop, the large ones on a worker, so that the book's
    // size does not hold the window. The chapter is selected once the editor holds the new book.
    _reload_after_full_restore(applied, [this, chapter_id, applied] {
        book_ui_->chapter_panel->select_chapter(chapter_id);
        _navigate_to(book_ui_->chapter_panel);
        check_stores_after_refresh(applied);
    });
}

bool MainWindow::refresh_after_write() {
    const bool refused_for_a_job = _has_busy_task();
    if (refresh_all_linked_data()) return true;
    if (!refused_for_a_job) return false;
    // No page may keep a copy older than the data just written: the character page, for one, saves
    // its whole list at its next edit.
    finish_reload(reload_pages([](const BookPage& page) { return PAGES_OTHER_WRITERS_CHANGE.contains(page.order); }));
    return false;
}

void MainWindow::_analysis_data_imported(const QString& chapter_id) {
    book_ui_->request_load(book_ui_->character_panel);
    book_ui_->request_load(book_ui_->world_panel);
    book_ui_->request_load(book_ui_->map_panel);
    book_ui_->request_load(book_ui_->relationship_graph_panel);
    book_ui_->request_load(book_ui_->entity_link_panel);
    book_ui_->request_load(book_ui_->growth_panel);
    _novel_changed(chapter_id);
    statusBar()->showMessage(QStringLiteral("小說分析資料已收入並更新所有分類"));
}

void MainWindow::_novel_changed(const QString& chapter_id) {
    // Another page wrote novel.json: the editor reads it first, and the background steps and the
    // AI chapter lists then take the book it read. A failed mirroring says so after the full
    // refresh's text, when its turn comes.
    if (chapter_id.isEmpty()) {
        refresh_after_write();
        _refresh_chapter_derived_data(chapter_id);
        return;
    }
    ChapterPanel* chapter_page = book_ui_->chapter_panel;
    chapter_page->reload();
    chapter_page->select_chapter(chapter_id);
    _refresh_chapter_derived_data(chapter_id);
}

struct MainWindow::RestoreReload {
    BookUi* ui = nullptr;
    QString done_status;
    // Runs once every page has read, before the done status.
    std::function<void()> then;
    // The index in ui->pages() of the next page to look at.
    size_t next = 0;
    std::exception_ptr error;
    // While a page's step runs: a box it shows has its own event loop, whose input does not
    // complete the reload from inside that step.
    bool stepping = false;
    // A place in the book's order taken right before the latest page's step: the order counts as
    // waiting until the last page has read, while what an earlier page's step started in the
    // background is applied as it comes in, not all at once at the end.
    quint64 place = 0;
    // The page before `next` still reads in the background: the next page waits for it.
    bool waiting = false;
};

namespace {

// While the reload after a restore goes on page by page, a page that has not read the restored
// files yet must not act on what it held before: the author's input, or a timer of such a page (the
// delayed save of the design, the map or the graph), first completes the reload.
class RestoreReloadGuard : public QObject {
public:
    RestoreReloadGuard(std::function<bool(const QObject*)> waits, std::function<void()> finish, QObject* parent)
        : QObject(parent), waits_(std::move(waits)), finish_(std::move(finish)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::Drop:
            finish_();
            break;
        case QEvent::Timer:
            if (waits_(watched)) finish_();
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::function<bool(const QObject*)> waits_;
    std::function<void()> finish_;
};

}  // namespace

void MainWindow::_reload_after_full_restore(const QString& done_status, std::function<void()> then) {
    // A reload still under way from an earlier restore ends first: its steps come before these.
    finish_restore_reload();
    // Nothing is saved first: a page's pending edit would write its old copy over the restored
    // files. The pages read one per turn of the event loop, in their order, so that no turn holds
    // the window for the whole book; the first reads here, inside the restore's signal.
    auto state = std::make_shared<RestoreReload>();
    state->ui = book_ui_.get();
    state->done_status = done_status.isEmpty() ? QStringLiteral("完整新書已還原，所有頁面已重新載入") : done_status;
    state->then = std::move(then);
    state->place = book_ui_->refresh_order->reserve();
    restore_reload_ = state;
    if (!restore_guard_) {
        restore_guard_ = new RestoreReloadGuard(
            [this](const QObject* object) {
                // A timer of a page still to read.
                const RestoreReload* reload = restore_reload_.get();
                if (!reload) return false;
                const std::vector<BookPage>& pages = reload->ui->pages();
                const size_t first = reload->waiting ? reload->next - 1 : reload->next;
                for (; object; object = object->parent())
                    for (size_t i = first; i < pages.size(); ++i)
                        if (pages[i].widget == object) return true;
                return false;
            },
            [this] { finish_restore_reload(); }, this);
    }
    QCoreApplication::instance()->installEventFilter(restore_guard_);
    continue_restore_reload();
}

void MainWindow::continue_restore_reload() {
    const std::shared_ptr<RestoreReload> state = restore_reload_;
    if (!state) return;
    BookUi& ui = *state->ui;
    const std::vector<BookPage>& pages = ui.pages();
    if (std::exchange(state->waiting, false)) {
        // Completed now: the reload is to end in this call (a flush, an input, a switch, a close).
        state->stepping = true;
        const auto waited = qScopeGuard([&] { state->stepping = false; });
        run_step([&] {
            pages[state->next - 1].finish_restored();
            return true;
        }, state->error);
    }
    while (state->next < pages.size() && !pages[state->next].reload_restored) ++state->next;
    if (state->next < pages.size()) {
        const BookPage& page = pages[state->next++];
        ui.refresh_order->drop(std::exchange(state->place, ui.refresh_order->reserve()));
        state->stepping = true;
        const auto stepped = qScopeGuard([&] { state->stepping = false; });
        run_step([&] {
            announce(ui, page, "restore");
            page.reload_restored();
            return true;
        }, state->error);
        // A page still reading hands over to the next one when its read is in.
        if (page.restore_pending && page.restore_pending()) {
            state->waiting = true;
            return;
        }
        // The next page in a turn of its own, unless something has completed the reload meanwhile.
        QTimer::singleShot(0, ui.tabs, [this, state] {
            if (restore_reload_ == state) continue_restore_reload();
        });
        return;
    }
    drop_restore_reload();
    run_step([&] {
        set_book_title(title_for(project_root_, ui.chapter_panel->document.novel_title));
        return true;
    }, state->error);
    if (state->then) run_step([&] {
        state->then();
        return true;
    }, state->error);
    // The restored chapters replace the mirrored ones in the shared article database (in the
    // background; the restore's own status stands unless the mirroring fails).
    mirror_own_articles(false);
    statusBar()->showMessage(state->done_status);
    ui.refresh_order->drop(state->place);
    if (state->error) report_error(state->error);
}

void MainWindow::finish_restore_reload() {
    while (restore_reload_ && !restore_reload_->stepping) continue_restore_reload();
}

void MainWindow::restored_page_applied() {
    const std::shared_ptr<RestoreReload> state = restore_reload_;
    // Completed by continue_restore_reload itself, or the page read outside a reload.
    if (!state || !state->waiting) return;
    state->waiting = false;
    QTimer::singleShot(0, state->ui->tabs, [this, state] {
        if (restore_reload_ == state) continue_restore_reload();
    });
}

void MainWindow::drop_restore_reload() {
    restore_reload_.reset();
    if (restore_guard_) QCoreApplication::instance()->removeEventFilter(restore_guard_);
}

void MainWindow::_navigate_chapter(const QString& chapter_id) {
    book_ui_->chapter_panel->select_chapter(chapter_id);
    _navigate_to(book_ui_->chapter_panel);
}

void MainWindow::_debug_repair_applied(const QString& target_type, const QString& target_id) {
    BookUi& ui = *book_ui_;
    if (target_type == NovelRepairProposal::TARGET_CHAPTER) {
        ui.chapter_panel->reload();
        ui.chapter_panel->select_chapter(target_id);
        ui.ai_workspace->refresh_chapters();
    } else if (target_type == QLatin1String("character")) {
        ui.request_load(ui.character_panel);
        sync_relationship_graph(*book_ui_);
    } else if (target_type == QLatin1String("world")) {
        ui.request_load(ui.world_panel);
    } else if (target_type == QLatin1String("map")) {
        ui.request_load(ui.map_panel);
    }
    ui.request_load(ui.entity_link_panel);
    ui.request_load(ui.growth_panel);
    ui.request_load(ui.novel_tools_panel->state_ledger_panel);
    ui.request_load(ui.novel_tools_panel->foreshadow_tracker_panel);
    ui.request_load(ui.novel_tools_panel->outline_tracker_panel);
    statusBar()->showMessage(QStringLiteral("AI 小說除錯已套用，相關頁面與檢查結果已更新"));
}

void MainWindow::_edit_character_from_state_ledger(const QString& character_id) {
    CharacterPanel* page = book_ui_->character_panel;
    // The page reads in the background; the record is looked for once its read is in.
    book_ui_->load_now(page);
    book_ui_->refresh_order->then([this, page, character_id] {
        if (!page->select_character(character_id)) {
            prompter().information(this, QStringLiteral("找不到人物"), QStringLiteral("這筆狀態對應的人物資料已不存在。"));
            return;
        }
        if (!_navigate_to(page)) return;
        page->edit_character();
        _relationship_data_changed();
    });
}

void MainWindow::_edit_foreshadow_from_tracker(const QString& item_id) {
    edit_design_record(*this, *book_ui_, item_id,
                       {&StoryDesignPanel::select_foreshadow, &StoryDesignPanel::_edit_foreshadow,
                        QStringLiteral("找不到伏筆"), QStringLiteral("這筆伏筆設定已不存在。"),
                        {QStringLiteral("foreshadow"), QStringLiteral("event")},
                        book_ui_->novel_tools_panel->foreshadow_tracker_panel});
}

void MainWindow::_edit_outline_from_tracker(const QString& beat_id) {
    edit_design_record(*this, *book_ui_, beat_id,
                       {&StoryDesignPanel::select_beat, &StoryDesignPanel::_edit_beat, QStringLiteral("找不到大綱"),
                        QStringLiteral("這個大綱節點已不存在。"), {QStringLiteral("chapter"), QStringLiteral("event")},
                        book_ui_->novel_tools_panel->outline_tracker_panel});
}

void MainWindow::_refresh_current_group_page() {
    if (book_ui_) book_ui_->page_shown(book_ui_->shown_page());
}

bool MainWindow::_has_busy_task() const {
    // The AI creation centre first: its pages hold the AI jobs and the drafts awaiting an answer.
    // A linked update writing its stores is work of the book's as well.
    return book_ui_ && (book_ui_->ai_workspace->is_busy() || book_ui_->is_busy() ||
                        (linked_update_dialog_ && linked_update_dialog_->is_applying()));
}

bool MainWindow::_only_a_draft_awaits() const {
    return book_ui_ && book_ui_->ai_workspace->only_a_draft_awaits() && !book_ui_->is_busy(book_ui_->ai_workspace);
}

void MainWindow::_start_direct_ai_write(const QString& action, const QString& chapter_id, const QString& new_title,
                                        const QString& requirement) {
    _navigate_to(book_ui_->ai_workspace);
    if (book_ui_->ai_workspace->start_direct_write(action, chapter_id, new_title, requirement))
        statusBar()->showMessage(QStringLiteral("AI 正在讀取大綱、人物、設定、地圖、伏筆與目前狀態並產生草稿"));
}

void MainWindow::_open_ai_training_research(const QString& query) {
    ResearchPanel* research = book_ui_->ai_workspace->research_panel;
    const QString wanted = text::trimmed(query);
    if (!wanted.isEmpty()) research->query_edit()->setText(wanted);
    if (_navigate_to(book_ui_->ai_workspace->research_discussion_panel)) research->query_edit()->setFocus();
}

bool MainWindow::_prepare_book_switch() {
    finish_restore_reload();
    if (_has_busy_task()) {
        // A draft on show is no work to wait for: the author answers it.
        prompter().information(this, QStringLiteral("目前無法切換新書"),
                               _only_a_draft_awaits()
                                   ? QStringLiteral("「AI 創作中心」有一份草稿等待你確認，請先按「確認寫入正文」"
                                                    "或「不要這份草稿」，再切換新書。")
                                   : QStringLiteral("請先等待或停止 AI 與網路研究工作。"));
        return false;
    }
    for (const BookPage& page : book_ui_->pages()) {
        if (page.flush && !page.flush()) {
            prompter().warning(this, QStringLiteral("目前無法切換新書"), page.unsaved.switch_text);
            return false;
        }
    }
    return true;
}

void MainWindow::_activate_book(const QString& book_root, const QString& message) {
    std::unique_ptr<BookUi> ui;
    QString root;
    std::optional<OpeningNotice> notice;
    // What the new book's pages cannot read is told in one box once it is shown.
    store_failures::hold();
    try {
        // Opening the book that is open here again keeps its lock.
        OpenedBook book = BookManager::open_book(book_root, BookOpening{.held_lock = book_ui_ ? book_ui_->lock : nullptr,
                                                                     .settle_operation = book_opening::settle_interrupted_operation});
        root = book.root.path();
        notice = book.notice;
        ui = build_book_ui_for(std::move(book));
    } catch (const BookLockedError& error) {
        store_failures::discard();
        prompter().warning(this, BookLockedError::TITLE, error.message());
        return;
    } catch (const std::exception& error) {
        // The previous book stays open and untouched; what was built of the new one goes with `ui`.
        store_failures::discard();
        prompter().critical(this, QStringLiteral("無法開啟新書"), error_message(error));
        return;
    }
    install_book_ui(std::move(ui));
    const QString opened = message + QStringLiteral("：") + root;
    note_standing_operation(root);
    statusBar()->showMessage(with_kept_lines(opened, store_failures::unreadable_files()));
    tell(this, notice, root);
    check_opened_stores(opened);
}

void MainWindow::check_opened_stores(const QString& opened) {
    store_failures::hold_reads_only();
    BookUi& ui = *book_ui_;
    ui.store_check = new BookStoreCheck({ui.book_root, ui.novel_snapshot}, ui.refresh_order, ui.tabs);
    // What the opening's pages could not read is held until every store was checked, then told in
    // one box with what the check found; a page shown meanwhile adds what it could not read to that
    // box. A page that reads an unreadable store later names it on itself, with no second box.
    ui.store_check->check_opening([this, check = ui.store_check, opened](const QList<StoreReadFailure>& failures) {
        if (!book_ui_ || book_ui_->store_check != check) return;
        for (const StoreReadFailure& failure : failures) store_failures::found(failure.file_name, failure.message);
        const QStringList unreadable = store_failures::unreadable_files();
        if (!unreadable.isEmpty()) statusBar()->showMessage(with_kept_lines(opened, unreadable));
        store_failures::release(this);
    });
}

void MainWindow::check_stores_after_refresh(const QString& done_status) {
    BookStoreCheck* check = book_ui_ ? book_ui_->store_check : nullptr;
    if (!check) return;
    // Hidden pages read their stores only when shown: the check reads what changed of every store,
    // so that the status line names each file that cannot be read, whichever page shows it.
    check->check_again([this, check, done_status](const QList<StoreReadFailure>& failures) {
        if (!book_ui_ || book_ui_->store_check != check || failures.isEmpty()) return;
        QStringList files;
        for (const StoreReadFailure& failure : failures) files << failure.file_name;
        statusBar()->showMessage(with_kept_lines(done_status, files));
    });
}

void MainWindow::note_standing_operation(const QString& book_root) {
    standing_operation_ = OperationJournal::standing_operation(BookPaths(book_root));
}

QString MainWindow::with_kept_lines(const QString& done, const QStringList& unreadable) const {
    QStringList lines;
    if (!done.isEmpty()) lines << done;
    if (!unreadable.isEmpty()) lines << unreadable_status(unreadable);
    if (standing_operation_) lines << standing_operation_status(*standing_operation_);
    return lines.join(QStringLiteral("｜"));
}

QString MainWindow::choose_new_book_parent() {
    const QString documents = QDir::home().filePath(QStringLiteral("Documents"));
    const QString start = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    return prompter().get_existing_directory(this, QStringLiteral("選擇新書要存放的上層資料夾"), start);
}

void MainWindow::create_new_book() {
    if (!_prepare_book_switch()) return;
    const QString parent = choose_new_book_parent();
    if (parent.isEmpty()) return;
    const std::optional<QString> name = prompter().get_text(this, QStringLiteral("新增新書"), QStringLiteral("請輸入新書名稱："));
    if (!name) return;
    QString book_root;
    try {
        book_root = BookManager::create_book(parent, *name);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("新增新書失敗"), error_message(error));
        return;
    }
    _activate_book(book_root, QStringLiteral("已新增並開啟新書"));
}

void MainWindow::create_conceived_book() {
    if (!_prepare_book_switch()) return;
    const QString parent = choose_new_book_parent();
    if (parent.isEmpty()) return;
    BookConceptionDialog dialog(ai_provider_manager_->provider(), this);
    QString book_root;
    // A creation that fails leaves no folder; the dialog then opens again with everything the author
    // conceived, so that a taken name or a row too long for the map costs nothing but the fix.
    while (book_root.isEmpty()) {
        if (dialog.exec() != QDialog::Accepted) return;
        try {
            book_root = BookConceptionService().create_book(parent, dialog.plan());
        } catch (const std::exception& error) {
            prompter().critical(this, QStringLiteral("構思新書建立失敗"), error_message(error));
        }
    }
    _activate_book(book_root, QStringLiteral("已依構思建立並開啟新書"));
    // A book whose interface cannot be built stays closed (its box was shown); the folder is kept,
    // valid, for "開啟新書".
    if (project_root_ != book_root) return;
    prompter().information(this, QStringLiteral("新書構思建立完成"),
                           QStringLiteral("人物、全書藍圖、劇情方向、章節與大綱已放入對應頁面。\n\n"
                                          "你可以從「故事設計」或「章節」繼續調整。"));
}

void MainWindow::open_book() {
    if (!_prepare_book_switch()) return;
    const QString folder = prompter().get_existing_directory(this, QStringLiteral("選擇 Solvane 新書資料夾"),
                                                             QFileInfo(project_root_).absolutePath());
    if (folder.isEmpty()) return;
    // Validating the folder and reading its novel are one step of the opening.
    _activate_book(folder, QStringLiteral("已開啟新書"));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A page whose save failed has shown its own box.
    finish_restore_reload();
    if (book_ui_) {
        for (const BookPage& page : book_ui_->pages()) {
            if (page.flush && !page.flush()) {
                event->ignore();
                return;
            }
        }
    }
    if (_has_busy_task()) {
        if (_only_a_draft_awaits())
            prompter().information(this, QStringLiteral("草稿等待確認"),
                                   QStringLiteral("「AI 創作中心」有一份草稿等待你確認，請先按「確認寫入正文」"
                                                  "或「不要這份草稿」，再關閉程式。"));
        else
            prompter().information(this, QStringLiteral("工作正在進行"),
                                   QStringLiteral("請等待") + QStringLiteral("小說 AI 或網路研究完成後再關閉程式。"));
        event->ignore();
        return;
    }
    // What the book's background work would still apply or write goes with the window.
    if (book_ui_) book_ui_->stop_background_work();
    event->accept();
}

void MainWindow::_theme_selection_changed(int index) {
    const QString theme = toolbar_.theme_selector->itemData(index).toString();
    if (theme != QLatin1String("day") && theme != QLatin1String("night")) return;
    appearance_manager_->apply_theme(theme);
    _apply_current_writing_preferences();
    _show_timed_status(QStringLiteral("已切換為") +
                       (theme == QLatin1String("day") ? QStringLiteral("日間") : QStringLiteral("夜間")) +
                       QStringLiteral("觀看模式"));
}

void MainWindow::_show_timed_status(const QString& text) { statusBar()->showMessage(text, 3000); }

void MainWindow::_apply_current_writing_preferences() {
    if (!book_ui_) return;
    const WritingPreferences preferences = appearance_manager_->writing_preferences();
    book_ui_->chapter_panel->set_writing_preferences(preferences.font_family, preferences.font_size, preferences.line_spacing,
                                           preferences.editor_width);
}

void MainWindow::_connect_writing_preferences() {
    ChapterPanel* page = book_ui_->chapter_panel;
    connect(page, &ChapterPanel::writing_font_size_changed, this, [this](int size) {
        const int stored = appearance_manager_->set_writing_font_size(size);
        _show_timed_status(QStringLiteral("正文顯示字體已調整為 %1 pt（小說內容未變更）").arg(stored));
    });
    connect(page, &ChapterPanel::writing_font_family_changed, this, [this](const QString& family) {
        const QString stored = appearance_manager_->set_writing_font_family(family);
        _show_timed_status(QStringLiteral("正文顯示字體已改為 ") + stored + QStringLiteral("（小說內容未變更）"));
    });
    connect(page, &ChapterPanel::writing_line_spacing_changed, this, [this](int spacing) {
        const int stored = appearance_manager_->set_writing_line_spacing(spacing);
        _show_timed_status(QStringLiteral("正文行距已調整為 %1%（小說內容未變更）").arg(stored));
    });
    connect(page, &ChapterPanel::writing_editor_width_changed, this, [this](int width) {
        const int stored = appearance_manager_->set_writing_editor_width(width);
        _show_timed_status(QStringLiteral("正文書寫寬度已調整為 ") +
                           (stored == 0 ? QStringLiteral("自動延伸") : QStringLiteral("%1 px").arg(stored)));
    });
    connect(page, &ChapterPanel::writing_preferences_reset_requested, this, [this] { _reset_writing_preferences(); });
}

void MainWindow::_reset_writing_preferences() {
    const WritingPreferences preferences = appearance_manager_->reset_writing_preferences();
    book_ui_->chapter_panel->set_writing_preferences(preferences.font_family, preferences.font_size, preferences.line_spacing,
                                           preferences.editor_width);
    _show_timed_status(QStringLiteral("目前觀看模式的書寫設定已恢復預設值"));
}

void MainWindow::_update_theme_selector() {
    const QString theme = appearance_manager_->theme();
    QComboBox* selector = toolbar_.theme_selector;
    int index = selector->findData(theme);
    if (index < 0) index = 0;
    const QSignalBlocker blocker(selector);
    selector->setCurrentIndex(index);
}

#include "moc_main_window.cpp"
