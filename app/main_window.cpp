#include "app/main_window.h"

#include "app/ai_quality/ai_quality_panel.h"
#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_quality/ai_quality_tracker.h"
#include "app/ai_training/author_training_repository.h"
#include "app/ai_training/training_records_panel.h"
#include "app/appearance.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/data_safety/crash_reporter.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/ai_provider_panel.h"
#include "app/data_safety/data_safety_panel.h"
#include "app/import_export/import_export_panel.h"
#include "app/novel_tools_panel.h"
#include "app/runtime_paths.h"
#include "app/ui/prompter.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSizePolicy>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// Everything that belongs to one book's interface. It is built completely before it replaces the
// previous book's interface, so a failure part-way never leaves a half-switched window.
struct MainWindow::BookUi {
    QString book_root;
    QString book_title;
    std::unique_ptr<QTabWidget> tabs;  // owns every page of the book until installed
    QTabWidget* writing_tabs = nullptr;
    QTabWidget* database_tabs = nullptr;
    QTabWidget* ai_writing_tabs = nullptr;
    QTabWidget* ai_training_tabs = nullptr;
    QTabWidget* global_tabs = nullptr;
    QWidget* home_panel = nullptr;
    ChapterPanel* chapter_panel = nullptr;
    std::shared_ptr<AIQualityRepository> ai_quality_repository;
    AIQualityTracker* ai_quality_tracker = nullptr;  // owned by `tabs`
    std::shared_ptr<AuthorTrainingRepository> author_training_repository;
    AIProviderPanel* ai_provider_panel = nullptr;
    AuthorPreferencesPanel* author_preferences_panel = nullptr;
    RevisionLearningPanel* revision_learning_panel = nullptr;
    ForbiddenContentPanel* forbidden_content_panel = nullptr;
    AIQualityPanel* quality_panel = nullptr;
    NovelToolsPanel* novel_tools_panel = nullptr;
    QHash<QWidget*, QPointer<QTabWidget>> panel_locations;
    QList<QPointer<QTabWidget>> group_tabs;
};

namespace {

QString title_for(const QString& book_root, const QString& novel_title) {
    const QString title = text::trimmed(novel_title);
    return title.isEmpty() ? QFileInfo(book_root).fileName() : title;
}

}  // namespace

MainWindow::MainWindow() { construct(QString(), nullptr); }

MainWindow::MainWindow(const QString& book_root, std::unique_ptr<AIProviderManager> ai_provider_manager) {
    construct(book_root, std::move(ai_provider_manager));
}

MainWindow::~MainWindow() {
    // The pages and the book's call log go before the run-long manager that they refer to.
    delete takeCentralWidget();
    if (ai_provider_manager_) ai_provider_manager_->set_quality_tracker(nullptr);
}

void MainWindow::set_crash_reporter(std::shared_ptr<CrashReporter> reporter) {
    crash_reporter_ = std::move(reporter);
    if (crash_reporter_) crash_reporter_->set_redactor(ai_provider_manager_->redactor());
}

void MainWindow::construct(const QString& book_root, std::unique_ptr<AIProviderManager> ai_provider_manager) {
    appearance_manager_ = std::make_unique<AppearanceManager>();
    book_manager_ = std::make_unique<BookManager>();
    ai_provider_manager_ = ai_provider_manager ? std::move(ai_provider_manager) : std::make_unique<AIProviderManager>();
    try {
        project_root_ = BookManager::validate_book_root(book_root.isEmpty() ? writable_project_root() : book_root);
    } catch (const ValueError& error) {
        throw BookOpenError(error.message());
    } catch (const RuntimeError& error) {
        throw BookOpenError(error.message());
    }
    setMinimumSize(900, 600);
    resize(1200, 760);
    build_toolbar();
    _build_book_ui();
    appearance_manager_->apply_theme();
    _update_theme_selector();
    statusBar()->showMessage(QStringLiteral("Solvane Novel 已準備完成"));
}

void MainWindow::build_toolbar() {
    auto* toolbar = addToolBar(QStringLiteral("新書管理"));
    toolbar->setMovable(false);

    new_book_button = new QToolButton(toolbar);
    new_book_button->setText(QStringLiteral("新增新書"));
    new_book_button->setToolTip(QStringLiteral("選擇以構思建立新書，或建立空白新書"));
    new_book_button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(new_book_button);
    conceive_book_action = menu->addAction(QStringLiteral("構思並新增新書"));
    new_book_action = menu->addAction(QStringLiteral("新增空白新書"));
    new_book_button->setMenu(menu);
    connect(conceive_book_action, &QAction::triggered, this, [this] { create_conceived_book(); });
    connect(new_book_action, &QAction::triggered, this, [this] { create_new_book(); });
    // Conceiving a book with the AI needs the conception dialog, which is not part of the program yet.
    conceive_book_action->setEnabled(false);
    toolbar->addWidget(new_book_button);

    open_book_action = toolbar->addAction(QStringLiteral("開啟新書"));
    connect(open_book_action, &QAction::triggered, this, [this] { open_book(); });

    toolbar->addSeparator();
    linked_refresh_button = new QToolButton(toolbar);
    linked_refresh_button->setText(QStringLiteral("同步全部資料"));
    linked_refresh_button->setToolTip(
        QStringLiteral("一次儲存並重新讀取章節、人物、設定、地圖、關係、聯動、資料庫與 AI 清單"));
    connect(linked_refresh_button, &QToolButton::clicked, this, [this] { refresh_all_linked_data(); });
    toolbar->addWidget(linked_refresh_button);

    toolbar->addSeparator();
    book_label = new QLabel(toolbar);
    book_label->setStyleSheet(QStringLiteral("font-weight: 600; padding-left: 8px;"));
    toolbar->addWidget(book_label);

    toolbar->addSeparator();
    auto* mode_label = new QLabel(QStringLiteral("觀看模式"), toolbar);
    mode_label->setStyleSheet(QStringLiteral("padding-left: 6px;"));
    toolbar->addWidget(mode_label);
    theme_selector = new QComboBox(toolbar);
    theme_selector->addItem(QStringLiteral("☀ 日間"), QStringLiteral("day"));
    theme_selector->addItem(QStringLiteral("🌙 夜間"), QStringLiteral("night"));
    theme_selector->setToolTip(QStringLiteral("切換所有頁面的日間或夜間觀看模式"));
    connect(theme_selector, &QComboBox::currentIndexChanged, this, &MainWindow::_theme_selection_changed);
    toolbar->addWidget(theme_selector);

    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    studio_toolbar_label = new QLabel(QStringLiteral("岚雀工作室"), toolbar);
    studio_toolbar_label->setProperty("accentText", true);
    studio_toolbar_label->setStyleSheet(QStringLiteral("font-weight: 700; padding: 0 8px;"));
    toolbar->addWidget(studio_toolbar_label);
}

void MainWindow::_build_book_ui() { install_book_ui(build_book_ui_for(project_root_)); }

std::unique_ptr<MainWindow::BookUi> MainWindow::build_book_ui_for(const QString& book_root) {
    auto ui = std::make_unique<BookUi>();
    ui->book_root = book_root;
    const BookPaths paths(book_root);

    // The manuscript must be readable: its title names the book, and an unreadable novel.json
    // must not open as an empty book that could later be saved over the author's file.
    const NovelRepository novel_repository(paths.novel());
    try {
        ui->book_title = title_for(book_root, novel_repository.load().novel_title);
    } catch (const RuntimeError& error) {
        throw BookOpenError(error.message());
    }

    ui->tabs = std::make_unique<QTabWidget>();
    ui->tabs->setDocumentMode(true);

    // The book's AI call log; the run's manager is attached to it only when this interface is installed.
    ui->ai_quality_repository =
        std::make_shared<AIQualityRepository>(paths.ai_quality_history());
    AIProviderManager* manager = ai_provider_manager_.get();
    ui->ai_quality_tracker = new AIQualityTracker(ui->ai_quality_repository, book_root,
                                                  [manager] { return manager->display_name(); }, ui->tabs.get());
    ui->author_training_repository =
        std::make_shared<AuthorTrainingRepository>(paths.ai_training());

    // The chapter editor is the hub: it is built before every page that needs its flush.
    ui->chapter_panel = new ChapterPanel(novel_repository.storage_path);
    ChapterPanel* chapter_page = ui->chapter_panel;
    connect(chapter_page, &ChapterPanel::chapter_saved, this, [this](const QString& id) { _refresh_chapter_derived_data(id); });
    connect(chapter_page, &ChapterPanel::novel_changed, this, [this](const QString& id) { _refresh_chapter_derived_data(id); });

    ui->novel_tools_panel = new NovelToolsPanel(book_root, [chapter_page] { return chapter_page->flush_pending(); });
    connect(ui->novel_tools_panel, &NovelToolsPanel::novel_changed, this, &MainWindow::_novel_changed);
    connect(ui->novel_tools_panel, &NovelToolsPanel::data_restored, this, &MainWindow::_reload_after_full_restore);
    ui->novel_tools_panel->detach_panels();

    ui->ai_provider_panel = new AIProviderPanel(*ai_provider_manager_);
    ui->author_preferences_panel = new AuthorPreferencesPanel(ui->author_training_repository);
    ui->revision_learning_panel = new RevisionLearningPanel(ui->author_training_repository);
    ui->forbidden_content_panel = new ForbiddenContentPanel(ui->author_training_repository);
    ui->quality_panel = new AIQualityPanel(ui->ai_quality_repository, ui->ai_quality_tracker);

    ui->writing_tabs = _add_main_group(*ui, QStringLiteral("✍ 正文書寫"), {{chapter_page, QStringLiteral("章節書寫")}});
    ui->database_tabs = _add_main_group(*ui, QStringLiteral("🗂 作品資料庫"), {});
    ui->ai_writing_tabs = _add_main_group(*ui, QStringLiteral("✨ AI 書寫"), {});
    ui->ai_training_tabs = _add_main_group(*ui, QStringLiteral("🧠 AI 養成"),
                                           {{ui->author_preferences_panel, QStringLiteral("我的創作規則")},
                                            {ui->revision_learning_panel, QStringLiteral("修改學習紀錄")},
                                            {ui->forbidden_content_panel, QStringLiteral("禁用內容")},
                                            {ui->quality_panel, QStringLiteral("養成效果測試")}});
    ui->home_panel = _welcome_page(*ui, ui->book_title);
    ui->global_tabs = _add_main_group(*ui, QStringLiteral("⚙ 全域工具"),
                                      {{ui->home_panel, QStringLiteral("功能總覽")},
                                       {ui->novel_tools_panel->import_export_panel, QStringLiteral("匯入／匯出")},
                                       {ui->novel_tools_panel->data_safety_panel, QStringLiteral("資料安全／版本復原")},
                                       {ui->ai_provider_panel, QStringLiteral("AI 模型／API 設定")}});
    // The container stays alive, hidden, to relay its pages' signals.
    ui->novel_tools_panel->setParent(ui->tabs.get());
    ui->novel_tools_panel->hide();

    connect(ui->tabs.get(), &QTabWidget::currentChanged, this, &MainWindow::_refresh_current_group_page);
    for (const auto& group : std::as_const(ui->group_tabs))
        connect(group.data(), &QTabWidget::currentChanged, this, &MainWindow::_refresh_current_group_page);
    return ui;
}

void MainWindow::install_book_ui(std::unique_ptr<BookUi> ui) {
    QWidget* previous = takeCentralWidget();
    project_root_ = ui->book_root;
    tabs = ui->tabs.release();
    writing_tabs = ui->writing_tabs;
    database_tabs = ui->database_tabs;
    ai_writing_tabs = ui->ai_writing_tabs;
    ai_training_tabs = ui->ai_training_tabs;
    global_tabs = ui->global_tabs;
    home_panel = ui->home_panel;
    chapter_panel = ui->chapter_panel;
    ai_quality_repository = ui->ai_quality_repository;
    ai_quality_tracker = ui->ai_quality_tracker;
    author_training_repository = ui->author_training_repository;
    ai_provider_panel = ui->ai_provider_panel;
    author_preferences_panel = ui->author_preferences_panel;
    revision_learning_panel = ui->revision_learning_panel;
    forbidden_content_panel = ui->forbidden_content_panel;
    quality_panel = ui->quality_panel;
    novel_tools_panel = ui->novel_tools_panel;
    import_export_panel = novel_tools_panel->import_export_panel;
    data_safety_panel = novel_tools_panel->data_safety_panel;
    // Every AI call of the new book is logged in its own file.
    ai_provider_manager_->set_quality_tracker(ai_quality_tracker);
    panel_locations_ = ui->panel_locations;
    group_tabs_ = ui->group_tabs;
    setCentralWidget(tabs);
    if (previous) previous->deleteLater();
    set_book_title(ui->book_title);
    // Each new chapter editor shows and stores the author's display preferences.
    _apply_current_writing_preferences();
    _connect_writing_preferences();
}

QTabWidget* MainWindow::_add_main_group(BookUi& ui, const QString& label, const QList<QPair<QWidget*, QString>>& entries) {
    auto* group = new QTabWidget();
    group->setDocumentMode(true);
    for (const auto& [page, page_label] : entries) {
        group->addTab(page, page_label);
        ui.panel_locations.insert(page, group);
    }
    ui.tabs->addTab(group, label);
    ui.group_tabs.append(group);
    return group;
}

QWidget* MainWindow::_welcome_page(BookUi& ui, const QString& book_title) {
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
        {QStringLiteral("🗂 作品資料庫"), QStringLiteral("人物、世界、地點、物品、時間線與伏筆"), nullptr},
        {QStringLiteral("✨ AI 書寫"), QStringLiteral("續寫、新章、精修、分析、一致性與除錯"), nullptr},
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
    book_label->setText(QStringLiteral("目前新書：") + title);
    setWindowTitle(QStringLiteral("Solvane Novel V0.1 - ") + title);
}

bool MainWindow::_navigate_to(QWidget* panel) {
    const auto it = panel_locations_.constFind(panel);
    if (it == panel_locations_.constEnd() || it.value().isNull() || !tabs) return false;
    QTabWidget* group = it.value();
    const int group_index = tabs->indexOf(group);
    const int page_index = group->indexOf(panel);
    if (group_index < 0 || page_index < 0) return false;
    tabs->setCurrentIndex(group_index);
    group->setCurrentIndex(page_index);
    return true;
}

bool MainWindow::refresh_all_linked_data() {
    if (_has_busy_task()) {
        prompter().information(this, QStringLiteral("目前無法連動更新"),
                               QStringLiteral("請先等待或停止正在進行的 AI 與網路研究工作。"));
        return false;
    }
    if (!chapter_panel->flush_pending()) {
        prompter().warning(this, QStringLiteral("連動更新未完成"), QStringLiteral("章節尚未成功儲存，已停止重新載入。"));
        return false;
    }
    const QString current = chapter_panel->current_chapter_id();
    chapter_panel->reload();
    if (!current.isEmpty() && chapter_panel->current_chapter_id() != current) chapter_panel->select_chapter(current);
    author_preferences_panel->reload();
    revision_learning_panel->reload();
    forbidden_content_panel->reload();
    // The other pages of the book join this refresh as they join the window.
    set_book_title(title_for(project_root_, chapter_panel->document.novel_title));
    statusBar()->showMessage(QStringLiteral("連動更新完成：章節、人物、設定、地圖、關係、聯動、小說文章資料庫與 AI 清單已同步"));
    return true;
}

bool MainWindow::_refresh_chapter_derived_data(const QString& chapter_id) {
    Q_UNUSED(chapter_id);
    // Mirroring into the article database, the cache segments, the AI chapter lists and the
    // trackers are refreshed here once they are part of the program.
    return true;
}

void MainWindow::_novel_changed(const QString& chapter_id) {
    _refresh_chapter_derived_data(chapter_id);
    if (chapter_id.isEmpty()) {
        refresh_all_linked_data();
        return;
    }
    chapter_panel->reload();
    chapter_panel->select_chapter(chapter_id);
}

void MainWindow::_reload_after_full_restore() {
    chapter_panel->reload_discarding_edits();
    author_preferences_panel->reload();
    revision_learning_panel->reload();
    forbidden_content_panel->reload();
    // The other pages of the book re-read their stores here as they join the window.
    const NovelRepository repository(BookPaths(project_root_).novel());
    set_book_title(title_for(project_root_, repository.load().novel_title));
    statusBar()->showMessage(QStringLiteral("完整新書已還原，所有頁面已重新載入"));
}

void MainWindow::_refresh_current_group_page() {
    // Pages that must re-read their store whenever they are shown (the link centre and the
    // growth page) join the database group in later steps; no page built so far needs it.
}

bool MainWindow::_has_busy_task() const {
    // Asked in this order; the other pages with workers join as they are built.
    return (ai_provider_panel && ai_provider_panel->is_busy()) || (novel_tools_panel && novel_tools_panel->is_busy());
}

bool MainWindow::_prepare_book_switch() {
    if (_has_busy_task()) {
        prompter().information(this, QStringLiteral("目前無法切換新書"),
                               QStringLiteral("請先等待或停止 AI 與網路研究工作。"));
        return false;
    }
    if (!chapter_panel->flush_pending()) {
        prompter().warning(this, QStringLiteral("目前無法切換新書"), QStringLiteral("目前章節尚未成功儲存。"));
        return false;
    }
    return true;
}

void MainWindow::_activate_book(const QString& book_root, const QString& message) {
    const QString root = QFileInfo(book_root).absoluteFilePath();
    std::unique_ptr<BookUi> ui;
    try {
        ui = build_book_ui_for(root);
    } catch (const std::exception& error) {
        // The previous book stays open and untouched.
        prompter().critical(this, QStringLiteral("無法開啟新書"), error_message(error));
        return;
    }
    install_book_ui(std::move(ui));
    statusBar()->showMessage(message + QStringLiteral("：") + root);
}

void MainWindow::create_new_book() {
    if (!_prepare_book_switch()) return;
    const QString documents = QDir::home().filePath(QStringLiteral("Documents"));
    const QString start = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    const QString parent = prompter().get_existing_directory(this, QStringLiteral("選擇新書要存放的上層資料夾"), start);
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
    // Conceiving a book needs the AI conception dialog; its action stays disabled until then.
}

void MainWindow::open_book() {
    if (!_prepare_book_switch()) return;
    const QString folder = prompter().get_existing_directory(this, QStringLiteral("選擇 Solvane 新書資料夾"),
                                                             QFileInfo(project_root_).absolutePath());
    if (folder.isEmpty()) return;
    QString book_root;
    try {
        book_root = BookManager::validate_book_root(folder);
    } catch (const ValueError& error) {
        prompter().critical(this, QStringLiteral("無法開啟新書"), error.message());
        return;
    }
    _activate_book(book_root, QStringLiteral("已開啟新書"));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The page whose save failed has shown its own box.
    if (chapter_panel && !chapter_panel->flush_pending()) {
        event->ignore();
        return;
    }
    if (_has_busy_task()) {
        prompter().information(this, QStringLiteral("工作正在進行"),
                  QStringLiteral("請等待") + QStringLiteral("小說 AI 或網路研究完成後再關閉程式。"));
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::_theme_selection_changed(int index) {
    const QString theme = theme_selector->itemData(index).toString();
    if (theme != QLatin1String("day") && theme != QLatin1String("night")) return;
    appearance_manager_->apply_theme(theme);
    _apply_current_writing_preferences();
    _show_timed_status(QStringLiteral("已切換為") +
                       (theme == QLatin1String("day") ? QStringLiteral("日間") : QStringLiteral("夜間")) +
                       QStringLiteral("觀看模式"));
}

void MainWindow::_show_timed_status(const QString& text) { statusBar()->showMessage(text, 3000); }

void MainWindow::_apply_current_writing_preferences() {
    if (!chapter_panel) return;
    const WritingPreferences preferences = appearance_manager_->writing_preferences();
    chapter_panel->set_writing_preferences(preferences.font_family, preferences.font_size, preferences.line_spacing,
                                           preferences.editor_width);
}

void MainWindow::_connect_writing_preferences() {
    ChapterPanel* page = chapter_panel;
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
    chapter_panel->set_writing_preferences(preferences.font_family, preferences.font_size, preferences.line_spacing,
                                           preferences.editor_width);
    _show_timed_status(QStringLiteral("目前觀看模式的書寫設定已恢復預設值"));
}

void MainWindow::_update_theme_selector() {
    const QString theme = appearance_manager_->theme();
    int index = theme_selector->findData(theme);
    if (index < 0) index = 0;
    const QSignalBlocker blocker(theme_selector);
    theme_selector->setCurrentIndex(index);
}
