#pragma once
// The one top-level window: run-long objects, the toolbar, and the interface of the current
// book, which is rebuilt whole on every book switch.
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AIProviderManager;
class AppearanceManager;
class BookManager;
class BookUi;
class ChapterLinkedUpdateDialog;
struct BookPage;
struct OpenedBook;
class CrashReporter;
class QAction;
class QComboBox;
class QLabel;
class QToolButton;
struct NovelDocument;
enum class PageOrder;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Opens the default book (its opening's value or runtime error reaches the caller).
    MainWindow();
    // Opens the given book folder instead of the default one; `ai_provider_manager` replaces the
    // run's own manager (tests give one on a temporary settings store).
    explicit MainWindow(const QString& book_root, std::unique_ptr<AIProviderManager> ai_provider_manager = nullptr);
    // Shows a book its caller has just opened, without reading its files again.
    explicit MainWindow(OpenedBook book, std::unique_ptr<AIProviderManager> ai_provider_manager = nullptr);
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

    // The toolbar, built once for the run.
    struct Toolbar {
        QToolButton* new_book_button = nullptr;
        QAction* conceive_book_action = nullptr;
        QAction* new_book_action = nullptr;
        QAction* open_book_action = nullptr;
        QToolButton* linked_refresh_button = nullptr;
        QLabel* book_label = nullptr;
        QComboBox* theme_selector = nullptr;
        QLabel* studio_toolbar_label = nullptr;
    };
    const Toolbar& toolbar() const { return toolbar_; }
    // The interface of the current book: its tab groups, pages and shared stores.
    const BookUi& book_ui() const { return *book_ui_; }

    bool _navigate_to(QWidget* panel);
    // Deletes the named segment files of the book's AI context cache after a change of their
    // sources; a failure is skipped (the segments' fingerprints keep them correct).
    void invalidate_segments(const QStringList& names);
    // What follows a change of the book's chapters: the chapters are mirrored into the shared article
    // database, then the trackers refresh, each as a background job whose result is applied in
    // that order. `done_status` is shown once all of it is applied, unless the mirroring failed
    // (its own text then stands).
    void _refresh_chapter_derived_data(const QString& chapter_id = QString(), const QString& done_status = QString());
    // Mirrors the whole book, as last saved, into the shared article database in the background; a
    // failure is shown in the status bar when its turn comes.
    void _sync_own_article_database(const QString& chapter_id = QString());
    // After a save of the chapter editor, and after it imported text or restored a draft.
    void _chapter_content_saved(const QString& chapter_id);
    void _chapter_text_imported(const QString& chapter_id);
    // After another page wrote novel.json: the derived refresh, then the editor shows the chapter
    // (or, without a chapter, the full refresh).
    void _novel_changed(const QString& chapter_id);
    // Shows the research page, with a query that is not blank put into its search line.
    void _open_ai_training_research(const QString& query = QString());
    void _start_direct_ai_write(const QString& action, const QString& chapter_id, const QString& new_title,
                                const QString& requirement);
    // After a clean-up of a record's references: the pages that show what it removed read again.
    void _relationship_data_changed();
    // After the relationship graph entered a relation change in the growth log.
    void _growth_data_changed();
    // After the link centre saved or deleted a link: the pages that show links read again.
    void _entity_link_data_changed();
    // After the author added, corrected or deleted a story event on the growth page.
    void _story_event_data_changed();
    // The chapter editor asked to analyse a chapter: the analysis page takes it and is shown.
    void _open_chapter_analysis(const QString& chapter_id);
    // The chapter editor asked for a chapter's linked update: its preview opens modally (a folder
    // that is no longer a book is said so, and nothing opens).
    void _open_chapter_linked_update(const QString& chapter_id);
    // After the linked update applied or took back changes: the full refresh, then the editor shows
    // the chapter.
    void _linked_update_applied(const QString& chapter_id);
    // After the analysis page imported into the story database: its pages read again, then as
    // after a change of the novel.
    void _analysis_data_imported(const QString& chapter_id);
    // After a whole-book restore: every page re-reads its files without saving anything first, one
    // page per turn of the event loop; once the last page has read, `then` runs and `done_status`
    // is shown.
    void _reload_after_full_restore(const QString& done_status = QString(), std::function<void()> then = {});
    // Whether a reload after a restore still has pages to read.
    bool restore_reload_running() const { return restore_reload_ != nullptr; }
    // The novel check or a tracker asks to open a chapter: the editor shows it.
    void _navigate_chapter(const QString& chapter_id);
    // After the novel check applied an AI repair to a record: the pages of that record, the link
    // centre, the growth page and the trackers read again.
    void _debug_repair_applied(const QString& target_type, const QString& target_id);
    // A tracker asks to edit its record: the record's page reads again, shows it and opens its
    // editor; a record deleted meanwhile is said so and nothing opens.
    void _edit_character_from_state_ledger(const QString& character_id);
    void _edit_foreshadow_from_tracker(const QString& item_id);
    void _edit_outline_from_tracker(const QString& beat_id);
    bool _prepare_book_switch();
    bool _has_busy_task() const;
    // Busy only because the AI creation centre shows a draft awaiting the author's answer.
    bool _only_a_draft_awaits() const;
    void _activate_book(const QString& book_root, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void construct(OpenedBook book, std::unique_ptr<AIProviderManager> ai_provider_manager);
    void build_toolbar();
    // The folder dialog in which a new book's parent folder is chosen; empty when cancelled.
    QString choose_new_book_parent();
    // Builds the interface of the opened book and puts it in place of the previous one.
    void _build_book_ui(OpenedBook book);
    // Once the window shows the opened book: checks every store in the background, then tells in
    // one box what could not be read, and adds it to the status line `opened` (none: the start-up's).
    void check_opened_stores(const QString& opened);
    // After the full refresh: when a store cannot be read, the status line `done_status` (none: the
    // refresh did not complete) is followed by the files.
    void check_stores_after_refresh(const QString& done_status);
    // Whether the opened book in `book_root` has an interrupted operation not put back (its journal
    // stands): read after each opening and after a whole-book restore, never polled.
    void note_standing_operation(const QString& book_root);
    // The status line `done` (none: the bar has nothing else to say) followed by what the bar keeps
    // saying until it is so no more: the `unreadable` files and an interrupted operation not put back.
    QString with_kept_lines(const QString& done, const QStringList& unreadable) const;
    // Builds the whole interface of an opened book; on failure nothing of the previous book changes.
    std::unique_ptr<BookUi> build_book_ui_for(OpenedBook book);
    // Puts the interface in place of the previous book's, whose background work stops first; the
    // mirroring of the chapters into the article database starts once the window is up.
    void install_book_ui(std::unique_ptr<BookUi> ui);
    // Starts the mirroring job on the novel as last saved or read; `report_changes` says a change in
    // the status bar (not at the opening of a book, whose own status stands).
    void mirror_own_articles(bool report_changes);
    // After the chapter editor wrote novel.json: its book becomes the shared read of the file.
    void publish_saved_novel();
    QWidget* _welcome_page(const BookUi& ui, const QString& book_title);
    // The full refresh after another writer changed the book's files (a linked update, the GPT
    // control channel, the AI record proposals, an import or analysis import without a chapter).
    // When it is refused because a job runs, the pages of those files read them again all the
    // same, each saving its pending edit first. True when the full refresh ran.
    bool refresh_after_write();
    // What a reload of the pages came to: false in `complete` after a step that failed (the page
    // has shown why), the names of the pages that could not save their edit, the first error raised.
    struct PagesReload {
        bool complete = true;
        QStringList unsaved_names;
        std::exception_ptr error;
    };
    // The full refresh's steps on the pages `wanted` admits, in the pages' order: each saves its
    // pending edit, then each that could reads its files again. A failing step does not stop the others.
    PagesReload reload_pages(const std::function<bool(const BookPage&)>& wanted);
    // Its two halves: the pages `wanted` admits save their pending edits (those that could not are
    // returned), then each other one reads its files again.
    QSet<const QWidget*> flush_pages(const std::function<bool(const BookPage&)>& wanted, PagesReload& reload);
    void refresh_pages(const std::function<bool(const BookPage&)>& wanted, const QSet<const QWidget*>& unsaved,
                       PagesReload& reload);
    // The full refresh's end once its pages have reloaded: the book title, the box of what could
    // not be saved, the done status and the check of the stores; true when it was complete.
    bool finish_full_refresh(PagesReload reload);
    // Shows the box of the pages that could not save and hands a raised error to the crash
    // reporter; true when the reload was complete.
    bool finish_reload(const PagesReload& reload);
    // Hands an error that a reaction caught so that its other steps could run to the crash reporter.
    void report_error(std::exception_ptr error);
    void set_book_title(const QString& title);
    // The reload after a restore: the next page's step (the first runs inside the restore's
    // signal, each later one in a turn of its own), then the steps after the pages.
    struct RestoreReload;
    void continue_restore_reload();
    // Runs the steps of a reload after a restore still to come, now: before anything saves a page
    // that has not read the restored files yet.
    void finish_restore_reload();
    // A page whose reload after a restore went on in the background holds the restored files: the
    // reload goes on with the next page in a turn of its own.
    void restored_page_applied();
    // Forgets a reload after a restore still under way (its book goes).
    void drop_restore_reload();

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
    Toolbar toolbar_;
    std::unique_ptr<BookUi> book_ui_;
    // The linked update's dialog while it is open: its apply or undo counts as the book's busy work.
    QPointer<ChapterLinkedUpdateDialog> linked_update_dialog_;
    // Whether the last mirroring into the article database failed (its text then stands).
    bool mirroring_failed_ = false;
    // The interrupted operation of the open book whose journal stands, as the author is told it.
    std::optional<QString> standing_operation_;
    // The place in the book's order of the status of the last chapter-derived refresh, until shown.
    std::optional<quint64> derived_status_place_;
    std::shared_ptr<RestoreReload> restore_reload_;
    // Installed on the application while a reload after a restore goes on (see finish_restore_reload).
    QObject* restore_guard_ = nullptr;
};
