#pragma once
// The page "我的風格範例": the shared article database as a searchable, filterable table with a
// detail box, the entry editor for adding and editing entries, copy, the AI-use switch and
// delete. Those changes are made on the page's copy of the whole list, which is saved at once;
// the window reloads the page whenever the mirroring of a book's chapters changed the database.
//
// The page also runs the AI style analysis, of the author's own chapters of the open book or of a
// selected entry's article, one at a time. Its result is previewed, and only what the author
// confirms is written, after a copy of the database file: into the database as it is stored at
// that moment, so that nothing written meanwhile (by the mirroring or by the author on this page)
// is lost. The page stays busy until the author has answered the preview.
#include "app/style_library/own_work_style_analyzer.h"
#include "app/style_library/style_reference.h"
#include "app/style_library/style_reference_index.h"
#include "app/style_library/style_reference_repository.h"
#include "app/ui/first_read.h"
#include "app/ui/store_read_guard.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class NovelProvider;
class OwnWorkAnalysisWorker;
class OwnWorkPreviewDialog;
class OwnWorkSelectionDialog;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class StyleReferenceDialog;

class StyleReferencePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int DETAIL_MAX_HEIGHT = 190;
    static constexpr int ARTICLE_PREVIEW_CHARS = 1500;

    // Reads the database at once (with FirstRead::WhenShown: at the first reload()). The book folder,
    // the provider and `prepare_callback` (the chapter editor's flush) serve the AI analyses; without
    // them the analyses say why they cannot run.
    explicit StyleReferencePanel(StyleReferenceRepository repository, QString project_root = QString(),
                                 std::shared_ptr<NovelProvider> provider = nullptr,
                                 std::function<bool()> prepare_callback = {}, QWidget* parent = nullptr,
                                 FirstRead first_read = FirstRead::AtOnce);
    ~StyleReferencePanel() override;

    // Every entry as last read, in file order.
    const QList<StyleReference>& entries() const { return index_.entries(); }
    // The entries of the table's rows, in row order.
    QList<StyleReference> filtered_entries() const;

    // Reads the database again; a failure shows "讀取失敗", leaves the list empty and refuses every
    // change until a read succeeds. Rebuilds the category filter and the table.
    void reload();
    // The rows of the entries that pass the search text and both filters; clears the detail box.
    void refresh_table();
    // True from the start of an analysis until the author has answered its result.
    bool is_busy() const;
    std::optional<StyleReference> selected_entry() const;
    // Makes the row of the entry current; false when no row shows it.
    bool select_entry(const QString& reference_id);
    // The detail box's text for an entry.
    static QString detail_text(const StyleReference& entry);

    void add_external_entry();
    void add_own_entry();
    void edit_entry();
    void copy_entry();
    void toggle_entry();
    void delete_entry();

    // The AI analysis of the own chapters (after the chapter editor's flush and the selection
    // dialog), or of the selected entry's article; nothing happens while one runs.
    void analyze_own_work();
    void analyze_selected_entry();
    // Asks the running analysis to stop.
    void stop_analysis();

    // The table's context menu for a click on a row with an entry, or elsewhere.
    QMenu* create_context_menu(bool on_entry);

    // Called with each entry editor once it runs (tests answer it in place of the author).
    std::function<void(StyleReferenceDialog*)> on_dialog_shown;
    std::function<void(OwnWorkSelectionDialog*)> on_selection_shown;
    std::function<void(OwnWorkPreviewDialog*)> on_preview_shown;

    QLineEdit* search_edit = nullptr;
    QComboBox* source_filter = nullptr;
    QComboBox* category_filter = nullptr;
    QPushButton* add_external_button = nullptr;
    QPushButton* add_own_button = nullptr;
    QPushButton* analyze_own_button = nullptr;
    QPushButton* analyze_selected_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* toggle_button = nullptr;
    QTableView* table = nullptr;
    QPlainTextEdit* detail_box = nullptr;
    QLabel* status_label = nullptr;

private:
    class EntryTableModel;

    void build_ui();
    void rebuild_category_filter();
    void show_selected();
    // Opens the editor (on `editing`, or for a new entry of `source_type`); its "儲存" saves the
    // list that `changed` makes of the page's list and the form's entry; the editor closes only
    // when that save succeeded.
    void run_dialog(const std::optional<StyleReference>& editing, const QString& source_type,
                    const std::function<QList<StyleReference>(QList<StyleReference>, const StyleReference&)>& changed);
    // Saves the whole list, then reads the database again; on failure shows "儲存失敗" and keeps
    // the page as it was. With the id of an edited entry, saves only while the database still holds
    // it (else the refusal and a reload, nothing written).
    bool save_list(const QList<StyleReference>& entries, const QString& edited_id = QString());
    std::optional<StyleReference> ensure_selected();

    void start_analysis(const OwnWorkSource& source, const QString& status);
    void update_analysis_buttons();
    void analysis_succeeded(const OwnWorkAnalysis& analysis);
    void analysis_failed(const QString& message);
    void analysis_ended();
    // The two ways a confirmed result is written.
    void save_own_work(const OwnWorkAnalysis& analysis, bool include_excerpt, bool enabled);
    void save_to_entry(const OwnWorkAnalysis& analysis, const StyleReference& target, bool enabled);
    // Under the file's lock and without a box in between: reads the database as stored now, lets
    // `change` make the list to write (it may throw), copies the file and writes the list. A
    // failure of the read shows `read_failure_title`, any later one `write_failure_title`, and
    // gives none; otherwise the copy's path (empty when there was no file to copy).
    std::optional<QString> write_analysis(const std::function<void(QList<StyleReference>&)>& change,
                                          const QString& read_failure_title, const QString& write_failure_title);

    StyleReferenceRepository repository_;
    QString project_root_;
    std::shared_ptr<NovelProvider> provider_;
    std::function<bool()> prepare_callback_;
    StyleReferenceIndex index_;
    QList<qsizetype> rows_;
    EntryTableModel* model_ = nullptr;
    StoreReadGuard read_guard_;

    std::optional<OwnWorkStyleAnalyzer> analyzer_;
    OwnWorkAnalysisWorker* worker_ = nullptr;
    // The entry whose article the running analysis reads; none for the own chapters.
    std::optional<StyleReference> analysis_target_;
    bool stop_requested_ = false;
    // While the author answers a result (its preview and questions) and it is written.
    bool answering_ = false;
};
