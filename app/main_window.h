#pragma once
// The one top-level window: run-long objects, the toolbar, and the interface of the current
// book, which is rebuilt whole on every book switch.
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class AIProviderManager;
class AIProviderPanel;
class AIQualityPanel;
class AIQualityRepository;
class AIQualityTracker;
class AppearanceManager;
class AuthorPreferencesPanel;
class AuthorTrainingRepository;
class BookManager;
class ChapterPanel;
class DataSafetyPanel;
class ImportExportPanel;
class NovelToolsPanel;
class ForbiddenContentPanel;
class RevisionLearningPanel;
class CrashReporter;
class QComboBox;
class QLabel;
class QTabWidget;
class QToolButton;
class QAction;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Opens the default book. A book that cannot be opened (not valid, or its manuscript
    // unreadable) raises BookOpenError; anything else raised while building is a fault.
    MainWindow();
    // Opens the given book folder instead of the default one; `ai_provider_manager` replaces the
    // run's own manager (tests give one on a temporary settings store).
    explicit MainWindow(const QString& book_root, std::unique_ptr<AIProviderManager> ai_provider_manager = nullptr);
    ~MainWindow() override;

    // Toolbar commands of book switching.
    void create_new_book();
    void create_conceived_book();
    void open_book();
    // Saves and re-reads every page of the book, then the title; false when refused or failed.
    bool refresh_all_linked_data();

    QString project_root() const { return project_root_; }
    QString book_title() const { return book_title_; }
    // Keeps the reporter for the run; from now on its logs and boxes hide every known API key.
    void set_crash_reporter(std::shared_ptr<CrashReporter> reporter);

    // Run-long objects.
    AppearanceManager* appearance_manager() const { return appearance_manager_.get(); }
    AIProviderManager* ai_provider_manager() const { return ai_provider_manager_.get(); }

    // Toolbar members.
    QToolButton* new_book_button = nullptr;
    QAction* conceive_book_action = nullptr;
    QAction* new_book_action = nullptr;
    QAction* open_book_action = nullptr;
    QToolButton* linked_refresh_button = nullptr;
    QLabel* book_label = nullptr;
    QComboBox* theme_selector = nullptr;
    QLabel* studio_toolbar_label = nullptr;

    // Tab structure of the current book.
    QTabWidget* tabs = nullptr;
    QTabWidget* writing_tabs = nullptr;
    QTabWidget* database_tabs = nullptr;
    QTabWidget* ai_writing_tabs = nullptr;
    QTabWidget* ai_training_tabs = nullptr;
    QTabWidget* global_tabs = nullptr;
    QWidget* home_panel = nullptr;

    // Stores and services of the current book.
    std::shared_ptr<AIQualityRepository> ai_quality_repository;
    AIQualityTracker* ai_quality_tracker = nullptr;
    std::shared_ptr<AuthorTrainingRepository> author_training_repository;

    // Pages of the current book.
    ChapterPanel* chapter_panel = nullptr;
    AIProviderPanel* ai_provider_panel = nullptr;
    AuthorPreferencesPanel* author_preferences_panel = nullptr;
    RevisionLearningPanel* revision_learning_panel = nullptr;
    ForbiddenContentPanel* forbidden_content_panel = nullptr;
    // The AI call-log page, placed as "養成效果測試".
    AIQualityPanel* quality_panel = nullptr;
    // The tool container and the pages it frees for the groups.
    NovelToolsPanel* novel_tools_panel = nullptr;
    ImportExportPanel* import_export_panel = nullptr;
    DataSafetyPanel* data_safety_panel = nullptr;

    bool _navigate_to(QWidget* panel);
    // What follows a change of the book's chapters: the derived data of later steps is refreshed here.
    bool _refresh_chapter_derived_data(const QString& chapter_id = QString());
    // After another page wrote novel.json: the derived refresh, then the editor shows the chapter
    // (or, without a chapter, the full refresh).
    void _novel_changed(const QString& chapter_id);
    // After a whole-book restore: every page re-reads its files without saving anything first.
    void _reload_after_full_restore();
    bool _prepare_book_switch();
    bool _has_busy_task() const;
    void _activate_book(const QString& book_root, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct BookUi;

    void construct(const QString& book_root, std::unique_ptr<AIProviderManager> ai_provider_manager);
    void build_toolbar();
    // Builds the whole interface of project_root; on failure nothing of the previous book changes.
    void _build_book_ui();
    std::unique_ptr<BookUi> build_book_ui_for(const QString& book_root);
    void install_book_ui(std::unique_ptr<BookUi> ui);
    QTabWidget* _add_main_group(BookUi& ui, const QString& label, const QList<QPair<QWidget*, QString>>& entries);
    QWidget* _welcome_page(BookUi& ui, const QString& book_title);
    void set_book_title(const QString& title);

    void _theme_selection_changed(int index);
    void _apply_current_writing_preferences();
    void _connect_writing_preferences();
    void _reset_writing_preferences();
    void _show_timed_status(const QString& text);
    void _update_theme_selector();
    void _refresh_current_group_page();

    std::unique_ptr<AppearanceManager> appearance_manager_;
    std::unique_ptr<BookManager> book_manager_;
    std::unique_ptr<AIProviderManager> ai_provider_manager_;
    std::shared_ptr<CrashReporter> crash_reporter_;
    QString project_root_;
    QString book_title_;
    // Which group holds each placed page.
    QHash<QWidget*, QPointer<QTabWidget>> panel_locations_;
    QList<QPointer<QTabWidget>> group_tabs_;
};
