#pragma once
// The page "故事設計／大綱／伏筆": the blueprint and the style profile in two forms that save
// themselves 700 ms after the last keystroke, and the plot beats and foreshadows in two lists whose
// records are added, edited, copied and deleted through their editors, each change saved at once.
//
// Other writers (the linked update, merges, the AI writers) change the same file, so a save never
// writes the page's whole copy: it applies only the page's own change (the form fields edited since
// the last load or save, or the one record changed) to the design as stored now, under the file's
// lock, and then shows the design as saved.
//
// A row of buttons above the tabs analyses the author's chapters (or an outside file) into story
// proposals: a fast scan by rules, then either the rule-only import or the AI analysis of the scan's
// evidence packet in a background job. Every way to a change passes a preview that the author
// confirms; the merge then writes the design under a snapshot and the page reloads it.
#include "app/story_design/story_analysis_dialog.h"
#include "app/story_design/story_design_document.h"
#include "app/story_design/story_design_repository.h"
#include "app/ui/first_read.h"
#include "app/ui/store_read_guard.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

class ArticleFastAnalyzer;
class BackgroundRefresh;
class NovelProvider;
class NovelRepository;
class OwnWorkStoryAnalyzer;
class OwnWorkStoryImportManager;
class OwnWorkStoryWorker;
class QDialog;
class QLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class RefreshOrder;
class StoryRecordDialog;
struct ArticleFastAnalysis;
struct NovelDocument;
struct OwnWorkStoryProposal;
struct StoryAnalysisApplyResult;
struct StoryAnalysisMergeTexts;

class StoryDesignPanel : public QWidget {
    Q_OBJECT
public:
    // One row of a form: the record's field, its name, label, kind and placeholder.
    template <typename Fields>
    struct FormField {
        QString Fields::*member;
        QString name;
        QString label;
        bool multi_line;
        QString placeholder;
    };
    // The rows of "全書藍圖" and "文筆風格", in form order.
    static const std::vector<FormField<StoryBlueprintFields>>& blueprint_fields();
    static const std::vector<FormField<StyleProfileFields>>& style_fields();

    static constexpr int AUTOSAVE_DELAY_MS = 700;
    static constexpr int FORM_EDITOR_MAX_HEIGHT = 92;
    static constexpr int RECORD_ID_ROLE = Qt::UserRole;
    // The inner tabs in order.
    enum InnerTab { BLUEPRINT_TAB, BEATS_TAB, STYLE_TAB, FORESHADOWS_TAB };

    // Reads the design at once. When it cannot be read the page shows "故事設計讀取失敗" with the
    // store's message, starts empty and refuses every write until a reload succeeds. The provider
    // and `prepare_callback` (the chapter editor's flush) are kept for the page's analysis work.
    // With FirstRead::WhenShown the design is read at the first reload(); until then the page is
    // empty and refuses writes.
    explicit StoryDesignPanel(StoryDesignRepository repository, QString project_root = QString(),
                              std::shared_ptr<NovelProvider> provider = nullptr,
                              std::function<bool()> prepare_callback = {}, QWidget* parent = nullptr,
                              FirstRead first_read = FirstRead::AtOnce);
    ~StoryDesignPanel() override;

    // The design as last read or saved by the page.
    const StoryDesignDocument& document() const { return document_; }
    // True while a form holds an edit that is not saved yet.
    bool has_pending_edit() const { return !dirty_blueprint_.isEmpty() || !dirty_style_.isEmpty(); }

    // Saves a pending form edit first (false, with the edit kept, when that fails), then reads the
    // design again. A read error (RuntimeError) passes to the caller; the page keeps showing what it
    // showed but refuses writes until a reload succeeds.
    // Once read_in_background was called the design is read on a worker thread instead: a line of
    // the page says what is being read, the forms are read-only and every write is refused until
    // the read is in, and a read error is told by the page itself (the box and its line) when it
    // arrives; a newer read supersedes one not yet shown.
    bool reload();
    void read_in_background(RefreshOrder* order);
    bool is_refreshing() const;
    // Whether the last read failed (the page then refuses writes until a read succeeds).
    bool read_failed() const { return read_guard_.read_failed(); }
    // Runs `step` once the read under way is in (or has failed), however many newer reads
    // superseded it meanwhile; at once when no read is under way. Steps run in the order given.
    void when_read(std::function<void()> step);
    // The reload after a whole-book restore: a pending form edit is dropped (the editors show the
    // page's design again) so that nothing old is saved over the restored file. Errors as reload.
    void reload_discarding_edits();
    // Saves a pending form edit at once; true when nothing was pending or the save succeeded.
    bool flush_pending();

    // Show the tab of beats (foreshadows), then make the record's row current; false, with the
    // selection unchanged, when no row has the id.
    bool select_beat(const QString& beat_id);
    bool select_foreshadow(const QString& item_id);

    void add_beat();
    // Opens the editor on the current beat; saved when accepted.
    void _edit_beat();
    void copy_beat();
    void delete_beat();
    void add_foreshadow();
    void _edit_foreshadow();
    void copy_foreshadow();
    void delete_foreshadow();

    // The context menus for a click on `item` (none: on the empty part of the list).
    QMenu* create_beat_menu(QListWidgetItem* item);
    QMenu* create_foreshadow_menu(QListWidgetItem* item);

    // Called with each editor once it runs (tests answer it in place of the author).
    std::function<void(StoryRecordDialog*)> on_dialog_shown;

    // ---- The analysis flows.
    // True from the confirmed evidence handoff until the AI job has ended and the author has
    // answered its result's preview and questions.
    bool is_busy() const;
    // "快速分析自己的文章（可接續收錄）": scan the chapters by rules, show the report, then the
    // rule-only import or the AI analysis at the author's choice.
    void start_fast_own_analysis();
    // The rule-only import of a fast scan of own chapters: preview, confirm, merge.
    void _preview_fast_story_import(const ArticleFastAnalysis& analysis);
    // "快速分析外部文章": scan a TXT or Markdown file and show the report; nothing is imported.
    void start_fast_external_analysis();
    // "AI 深度分析並預覽加入": choose the chapters, scan them, then the AI analysis.
    void start_own_work_analysis();
    // Cuts the source, shows the evidence packet and, once confirmed, starts the AI job.
    void _begin_deep_story_analysis(const NovelDocument& novel, const StoryAnalysisRequest& request,
                                    const ArticleFastAnalysis& analysis);
    // "停止分析".
    void stop_own_work_analysis();
    // The job's result, failure and end.
    void _analysis_ready(const OwnWorkStoryProposal& proposal);
    void _analysis_error(const QString& message);
    void _analysis_finished();
    // False when the analysed chapters' titles or texts changed since the job started (or they
    // cannot be read again).
    bool _analysis_source_is_current(const OwnWorkStoryProposal& proposal) const;
    // Busy: the three start buttons disabled and the stop button enabled; idle: the reverse.
    void _set_analysis_busy(bool busy);

    // Called with each analysis dialog once it runs (tests answer it in place of the author).
    std::function<void(QDialog*)> on_analysis_dialog_shown;

    StoryDesignRepository repository;
    const QString project_root;
    const std::shared_ptr<NovelProvider> provider;
    const std::function<bool()> prepare_callback;

    // Made when the page knows the book folder (the story analyzer: when it has a provider); they
    // touch no file until used.
    std::unique_ptr<NovelRepository> novel_repository;
    std::unique_ptr<ArticleFastAnalyzer> fast_analyzer;
    std::shared_ptr<OwnWorkStoryAnalyzer> story_analyzer;
    std::unique_ptr<OwnWorkStoryImportManager> analysis_manager;
    // The running AI job, or none; the request that started the last one.
    OwnWorkStoryWorker* analysis_worker = nullptr;
    std::optional<StoryAnalysisRequest> _analysis_request;

    // Field name to editor (QLineEdit, QPlainTextEdit, or the genre chooser).
    QHash<QString, QWidget*> blueprint_editors;
    QHash<QString, QWidget*> style_editors;
    QPushButton* fast_own_button = nullptr;
    QPushButton* fast_external_button = nullptr;
    QPushButton* analyze_own_button = nullptr;
    QPushButton* stop_analysis_button = nullptr;
    QTabWidget* inner_tabs = nullptr;
    QListWidget* beat_list = nullptr;
    QPlainTextEdit* beat_detail = nullptr;
    QPushButton* add_beat_button = nullptr;
    QPushButton* edit_beat_button = nullptr;
    QPushButton* delete_beat_button = nullptr;
    QListWidget* foreshadow_list = nullptr;
    QPlainTextEdit* foreshadow_detail = nullptr;
    QPushButton* add_foreshadow_button = nullptr;
    QPushButton* edit_foreshadow_button = nullptr;
    QPushButton* delete_foreshadow_button = nullptr;
    QLabel* save_status = nullptr;
    QTimer* save_timer = nullptr;

private:
    using DesignChange = std::function<void(StoryDesignDocument&)>;

    void build_ui();
    QLayout* build_analysis_buttons();
    // Runs an analysis dialog modally; its result.
    int run_analysis_dialog(QDialog& dialog);
    // The chapters as stored; none after the box "無法讀取自己的文章", or after "沒有可分析的文章"
    // when no chapter has text.
    std::optional<NovelDocument> load_analysable_novel();
    // Merges the proposal's ticked categories, asks whether to overwrite what the merge kept, and
    // reports the outcome; the texts differ between the rule-only and the AI route.
    void merge_proposal(const OwnWorkStoryProposal& proposal, const QStringList& options, bool overwrite,
                        const StoryAnalysisMergeTexts& texts);
    // Reads the design again (after a merge wrote it, or a save was refused); false after a box
    // when that fails.
    bool reload_reporting_failure();
    template <typename Fields>
    QWidget* build_form(const std::vector<FormField<Fields>>& fields, QHash<QString, QWidget*>& editors,
                        QSet<QString>& dirty);
    QWidget* build_record_tab(const QString& line, const QString& placeholder, const QStringList& button_texts,
                              QListWidget*& list, QPlainTextEdit*& detail, QPushButton*& add, QPushButton*& edit,
                              QPushButton*& remove);

    // Reads the design and shows it; a read error marks the page unwritable and passes (in the
    // background: the read is started and its error told when it arrives).
    void read_design();
    // What a read that failed leaves: writes refused until a read succeeds.
    void refuse_writes_after_failed_read();
    // A read is in or has failed: the steps that waited for it run.
    void run_read_steps();
    void show_design(StoryDesignDocument design);
    void fill_forms();
    void set_forms_writable(bool writable);
    // After a save: the editors of fields that another writer changed show the stored value.
    template <typename Fields>
    void refill_changed(const std::vector<FormField<Fields>>& fields, const QHash<QString, QWidget*>& editors,
                        const QSet<QString>& saved_fields, const std::type_identity_t<Fields>& before,
                        const std::type_identity_t<Fields>& after);
    bool save_form();
    // Applies the pending form edits and `record_change` to the design as stored now and shows the
    // result; on failure shows "故事設計儲存失敗" and keeps the page as it was.
    bool save_changes(const DesignChange& record_change);

    template <typename Record>
    void rebuild_list(const std::optional<QString>& current_id);
    template <typename Record>
    void show_detail();
    template <typename Record>
    std::optional<Record> current_record() const;
    template <typename Record>
    bool select_record(const QString& id);
    template <typename Record>
    void add_record();
    template <typename Record>
    void edit_record();
    template <typename Record>
    void copy_record();
    template <typename Record>
    void delete_record();
    template <typename Record>
    QMenu* create_menu(QListWidgetItem* item);
    template <typename Record>
    void run_dialog(const std::optional<Record>& editing, const std::function<bool(const Record&)>& store);

    StoryDesignDocument document_;
    // Set while the forms are filled from the design: the edits they report are not the author's.
    bool loading_ = false;
    // The form fields edited since the last load or save, by name.
    QSet<QString> dirty_blueprint_;
    QSet<QString> dirty_style_;
    StoreReadGuard read_guard_;
    BackgroundRefresh* reader_ = nullptr;
    // The steps waiting for the read under way.
    QList<std::function<void()>> read_steps_;
    // Set while the author answers a result's preview and questions: the page stays busy then.
    bool handling_result_ = false;
    bool analysis_busy_ = false;
    bool analysis_stopped_ = false;
};
