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

class AppearanceManager;
class BookManager;
class ChapterPanel;
class CrashReporter;
class QComboBox;
class QLabel;
class QTabWidget;
class QToolButton;
class QAction;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Opens the default book (validated; its value error reaches the caller).
    MainWindow();
    // Opens the given book folder instead of the default one.
    explicit MainWindow(const QString& book_root);
    ~MainWindow() override;

    // Toolbar commands of book switching.
    void create_new_book();
    void create_conceived_book();
    void open_book();
    // Saves and re-reads every page of the book, then the title; false when refused or failed.
    bool refresh_all_linked_data();

    QString project_root() const { return project_root_; }
    QString book_title() const { return book_title_; }
    void set_crash_reporter(std::shared_ptr<CrashReporter> reporter) { crash_reporter_ = std::move(reporter); }

    // Run-long objects.
    AppearanceManager* appearance_manager() const { return appearance_manager_.get(); }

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

    // Pages of the current book.
    ChapterPanel* chapter_panel = nullptr;

    bool _navigate_to(QWidget* panel);
    // What follows a change of the book's chapters: the derived data of later steps is refreshed here.
    bool _refresh_chapter_derived_data(const QString& chapter_id = QString());
    bool _prepare_book_switch();
    bool _has_busy_task() const;
    void _activate_book(const QString& book_root, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct BookUi;

    void construct(const QString& book_root);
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
    std::shared_ptr<CrashReporter> crash_reporter_;
    QString project_root_;
    QString book_title_;
    // Which group holds each placed page.
    QHash<QWidget*, QPointer<QTabWidget>> panel_locations_;
    QList<QPointer<QTabWidget>> group_tabs_;
};
