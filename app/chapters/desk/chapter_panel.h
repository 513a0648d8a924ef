#pragma once
// The chapter writing page: the chapter list, the editors of the current chapter, autosave with a
// recovery draft, the chapter list operations, text import, the author's requests for analysis,
// linked update and AI writing of the current chapter, its completion check, and the writing
// reference beside the text. It keeps the whole book in memory and saves
// novel.json whole after every change.
#include "app/books/book_paths.h"
#include "app/chapters/desk/novel_background_read.h"
#include "app/chapters/desk/novel_background_write.h"
#include "app/chapters/novel_document.h"
#include "app/chapters/novel_repository.h"
#include "app/common/file_version.h"
#include "app/ui/store_read_guard.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChapterCompletionDialog;
class ChapterDeskSession;
struct OutsideChangeKept;
class ChapterRecoveryDraft;
class ImportManager;
class NovelImportService;
struct ImportProposal;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QTextEdit;
class QPoint;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class WritingDisplayRow;
class WritingReferencePanel;

class ChapterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int CHAPTER_ID_ROLE = Qt::UserRole;

    // Builds the page on <book>/data/novel.json (every request control disabled), wires it, then
    // reloads. The first recovery check runs on the next turn of the event loop.
    explicit ChapterPanel(const QString& novel_json_path, QWidget* parent = nullptr);
    // The same, showing `loaded` (the book as the opening of the book has just read it, from the
    // version `loaded_version` of novel.json) instead of reading novel.json again; later reloads
    // read the file.
    ChapterPanel(const QString& novel_json_path, NovelDocument loaded, FileVersion loaded_version,
                 QWidget* parent = nullptr);
    // The same for a book whose novel.json the opening could not read (`read_error` says why): the
    // page shows the failure and holds an empty stand-in that it never saves, until a reload works.
    ChapterPanel(const QString& novel_json_path, const QString& read_error, QWidget* parent = nullptr);
    ~ChapterPanel() override;

    // Reads novel.json again. A pending edit is saved first; when that save fails nothing is re-read.
    void reload();
    // Re-reads novel.json without saving a pending edit first: after the book's files were replaced
    // from outside (a whole-book restore), the old text must not be written over them.
    void reload_discarding_edits();
    // The same with the file parsed on a worker: the editors stay read-only until the book is in.
    // `applied` runs on the GUI thread once the page shows what it read (or why it could not),
    // whether the read's own delivery or finish_read() applied it. Anything that reads or saves the
    // book meanwhile (a save, a flush, a reload, a chapter's selection) first waits for the read.
    void reload_discarding_edits_in_background(std::function<void()> applied);
    // Whether such a read is under way.
    bool is_reading() const;
    // Blocks until the read under way has ended and shows its book; nothing when none runs.
    void finish_read();
    // While another writer of the whole book runs on a worker (an apply that may write novel.json),
    // the page holds nothing it may save over it: what was typed is saved first, then the editors
    // are read-only and the status line names the writer's `operation` (e.g. "正在套用 GPT 修改").
    // Holds nest. When the last one is lifted the page takes the book as written (read on a worker
    // when the file changed) and becomes editable again. A read already under way then is not
    // waited for: it is taken when it is in, or repeated first when the file changed after it began.
    void hold_for_book_write(const QString& operation);
    void release_book_write();
    bool is_held_for_book_write() const { return book_write_holds_ > 0; }
    // Makes the chapter current, empties the search field and rebuilds the list.
    void select_chapter(const QString& chapter_id);
    // The chapter of the current id in `document`, or nullptr.
    Chapter* current_chapter();
    QString current_chapter_id() const { return current_id_; }
    // Saves now when an edit is pending (silently), a title typed but not yet confirmed included;
    // true when nothing was pending or the save worked.
    bool flush_pending();
    // The save of "立即儲存" and of flush_pending, complete when it returns (a write of the autosave
    // still under way ends first); false when saving failed.
    bool save_current(bool silent = false);
    // The autosave: hands the book with the pending edit to a background write and returns. Its
    // outcome is applied on the GUI thread when it arrives (the saved mark, chapter_saved, or the
    // failure box with the edit kept pending). Asked while a write runs, it starts again once that
    // write is in, with the book as it is then.
    void autosave();
    // Whether a background write of novel.json is under way.
    bool is_writing() const;
    // The book as novel.json last received it from this page.
    const NovelDocument& written_document() const { return written_document_; }
    // novel.json's version holding written_document(); none after a failed read.
    const std::optional<FileVersion>& written_version() const { return written_version_; }
    // Rebuilds the list for the current search text (a pending edit is saved first).
    void refresh_list();

    bool has_pending_edit() const;
    // Whether a recovery draft (live or kept) is known to exist.
    bool recovery_available() const;
    // The pending mark, the timers and the recovery drafts of the page.
    ChapterDeskSession& session() const { return *session_; }

    // List operations and requests, run from the page's own buttons and menus.
    void add_chapter();
    void import_text_chapters();
    void rename_chapter();
    void duplicate_chapter();
    void delete_chapter();
    void move_chapter(int offset);
    void open_preview();
    void request_current_analysis();
    void request_linked_update();
    void request_direct_ai_write();
    // "本章完成": saves a pending edit, then checks the current chapter in the completion dialog.
    void open_completion_check();
    // The toggle "資料調閱": shows the writing reference of the current chapter beside the text.
    void set_writing_reference_open(bool open);
    WritingReferencePanel* writing_reference_panel() const { return reference_panel_; }
    // The action "復原未完成草稿": offers the next draft in turn, kept drafts first.
    void offer_recovery_draft();
    // The list's context menu for a right click at `pos` (list viewport coordinates); caller owns it.
    QMenu* build_list_context_menu(const QPoint& pos);

    // Writing display preferences; each setter returns the value it applied.
    QString set_writing_font_family(const QString& family, bool notify = false);
    int set_writing_font_size(int size, bool notify = false);
    int set_writing_line_spacing(int spacing, bool notify = false);
    int set_writing_editor_width(const QVariant& width, bool notify = false);
    void set_writing_preferences(const QString& font_family, int font_size, int line_spacing,
                                 const QVariant& editor_width);
    int adjust_writing_font_size(int amount);
    void set_focus_mode(bool enabled);
    bool focus_mode() const { return focus_mode_; }

    NovelRepository repository;
    QString project_root;
    // The whole book in memory; callers only read it.
    NovelDocument document;
    // The session's timers.
    QTimer* autosave_timer = nullptr;
    QTimer* recovery_timer = nullptr;

    // Modal dialogs are opened through these, so that tests can answer them.
    std::function<void(const NovelDocument&, const QString&)> run_preview_dialog;
    // Gives the chosen import mode, or nullopt when the author cancelled.
    std::function<std::optional<QString>(const ImportProposal&, const QStringList&)> run_import_dialog;
    // Runs the completion dialog, already wired to the page (default: exec()).
    std::function<void(ChapterCompletionDialog&)> run_completion_dialog;

signals:
    void novel_changed(const QString& chapter_id);
    // The page has just read novel.json from the file (written_document() and written_version()
    // hold what it read).
    void novel_read();
    void chapter_saved(const QString& chapter_id);
    void analysis_requested(const QString& chapter_id);
    void linked_update_requested(const QString& chapter_id);
    void direct_ai_write_requested(const QString& action, const QString& chapter_id, const QString& new_title,
                                   const QString& requirement);
    void writing_font_size_changed(int size);
    void writing_font_family_changed(const QString& family);
    void writing_line_spacing_changed(int spacing);
    void writing_editor_width_changed(int width);
    void writing_preferences_reset_requested();

private:
    ChapterPanel(const QString& novel_json_path, std::optional<NovelDocument> loaded, FileVersion loaded_version,
                 const QString* read_error, QWidget* parent);
    // Shows the book (nullopt: the read failed and the page holds an empty stand-in) and schedules
    // the recovery check.
    void show_book(std::optional<NovelDocument> loaded);
    void build_ui();
    QWidget* build_list_column();
    QWidget* build_editor_column();
    QWidget* build_status_row();
    void wire();

    // Chapter list and editors.
    void on_current_item_changed(QListWidgetItem* item);
    void on_editor_changed(bool content_changed);
    void on_novel_title_edited();
    // Saves the title field's text as the book's title (blank: the default title); false, with the
    // stored title shown again, when that is refused or fails.
    bool commit_novel_title();
    void show_list_context_menu(const QPoint& pos);
    void load_chapter(const Chapter& chapter);
    void clear_editors();
    void update_controls(bool loaded);
    void update_word_count();
    void set_status(const QString& text);
    void clear_search_field();
    void settle_pending_edit();
    void make_current(const QString& chapter_id);
    int index_of(const QString& chapter_id) const;
    bool save_document();
    // Copies what the editors hold into the chapter shown (an edit is pending).
    void take_editor_text(Chapter& chapter);
    // Waits for a background write under way and applies its outcome; false when it failed.
    bool finish_write();
    void apply_write(NovelBackgroundWrite::Outcome outcome, bool may_restart);
    // Shows what a background read gave and hands over to its `applied`.
    void apply_read(NovelBackgroundRead::Outcome outcome);
    // Whether the book shown is novel.json as it is on disk now (so it need not be read again).
    bool holds_file_on_disk() const;
    void set_editors_read_only(bool read_only);
    // After the page wrote novel.json: remembers the book and the file's version, and notes another
    // program's version that the write replaced.
    void note_written(const NovelDocument& book, FileVersion written);
    bool ensure_editable();
    bool ensure_current_chapter();
    void request_with_content(bool analysis);

    // Recovery draft.
    void write_recovery_draft();
    void check_recovery();
    void offer_draft(const ChapterRecoveryDraft& draft, const QString& file_name);
    void restore_draft(const ChapterRecoveryDraft& draft, const QString& file_name);
    void report_draft_read_error(const QString& message);
    void update_recovery_controls();

    // Display.
    void apply_line_spacing();
    QList<QWidget*> focus_widgets() const;

    std::unique_ptr<NovelImportService> import_service_;
    std::unique_ptr<ImportManager> import_manager_;
    ChapterDeskSession* session_ = nullptr;
    NovelBackgroundWrite* writer_ = nullptr;
    NovelBackgroundRead* reader_ = nullptr;
    // What the read under way hands over to once the page shows its book.
    std::function<void()> read_applied_;
    NovelDocument written_document_;
    // novel.json as this page last read or wrote it, the file holding `written_document_`; none
    // after a failed read.
    std::optional<FileVersion> written_version_;
    // Counts the author's edits, so that a background write's outcome clears the pending mark only
    // when nothing was typed after its copy of the book was taken.
    quint64 edit_serial_ = 0;
    // What the background write under way was given.
    struct Writing {
        QString chapter_id;
        quint64 edit_serial = 0;
        // Another writer's version that the write's thread kept before writing over it.
        std::shared_ptr<std::optional<OutsideChangeKept>> kept;
    };
    Writing writing_;
    // The autosave came due while a write ran: it runs once that write is in.
    bool autosave_again_ = false;
    // Another writer of the whole book runs (see hold_for_book_write), and what it does.
    int book_write_holds_ = 0;
    QString book_write_operation_;
    // The last hold ended while a read ran: that read is taken only if the file is still the one it read.
    bool read_must_be_current_ = false;

    QString current_id_;
    bool loading_editor_ = false;
    // The editors show a chapter (the controls that need one are enabled).
    bool chapter_loaded_ = false;
    // Set while the in-memory book is the empty stand-in for an unreadable novel.json.
    StoreReadGuard read_guard_{QStringLiteral("小說資料"), BookPaths::NOVEL_FILE};
    // Shown in place of the plain saved states after a save that replaced another program's
    // version of novel.json (kept as a snapshot), until the author edits again.
    QString outside_change_notice_;
    std::optional<int> line_spacing_;
    bool focus_mode_ = false;
    QHash<QWidget*, bool> visible_before_focus_;

    QSplitter* splitter_ = nullptr;
    QWidget* list_column_ = nullptr;
    QLineEdit* novel_title_edit_ = nullptr;
    QLineEdit* search_edit_ = nullptr;
    QListWidget* chapter_list_ = nullptr;
    QToolButton* add_button_ = nullptr;
    QAction* add_blank_action_ = nullptr;
    QAction* import_text_action_ = nullptr;

    QLabel* title_label_ = nullptr;
    WritingDisplayRow* display_row_ = nullptr;
    // A QTextEdit kept to plain text: unlike QPlainTextEdit, its layout honours the line spacing.
    QTextEdit* content_edit_ = nullptr;
    QLabel* summary_label_ = nullptr;
    QPlainTextEdit* summary_edit_ = nullptr;
    QLabel* notes_label_ = nullptr;
    QPlainTextEdit* notes_edit_ = nullptr;

    QLabel* word_count_label_ = nullptr;
    QLabel* save_status_label_ = nullptr;
    QPushButton* reference_toggle_ = nullptr;
    WritingReferencePanel* reference_panel_ = nullptr;
    QPushButton* ai_assist_button_ = nullptr;
    QToolButton* complete_button_ = nullptr;
    QAction* analysis_action_ = nullptr;
    QAction* linked_update_action_ = nullptr;
    QToolButton* more_button_ = nullptr;
    QAction* preview_action_ = nullptr;
    QAction* save_action_ = nullptr;
    QAction* recovery_action_ = nullptr;
    // Built and wired but never shown; their work is reached through the menus.
    QPushButton* preview_button_ = nullptr;
    QPushButton* analysis_button_ = nullptr;
    QPushButton* linked_update_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* recovery_button_ = nullptr;
};
