#pragma once
// The page "文章分析／收入": one source at a time (a manuscript file, the whole book or one chapter),
// the rule scan of stage 1 and the model analysis of stage 2, both as background jobs with the page
// busy meanwhile, the author's hand correction, and the import after one or two confirmations.
//
// Nothing is written to the book's story data before the author confirms an import; the scan's
// cache and the analysis memory are the only other files the page causes to be written.
#include "app/import_export/import_proposal.h"
#include "app/manuscript_analysis/fast_classification_result.h"
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AnalysisProposalEditorDialog;
class AuthorAnalysisMemory;
class BackgroundJob;
class FastManuscriptClassifier;
class ManuscriptAnalysisEngine;
class ManuscriptAnalysisImportManager;
class ManuscriptAnalysisWorker;
class NovelImportService;
class NovelProvider;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class ManuscriptAnalysisPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString FILE_DIALOG_TITLE = QStringLiteral("選擇以前的小說檔案");
    static inline const QString FILE_FILTER = QStringLiteral("小說檔案 (*.txt *.md *.markdown *.docx *.json)");
    // How much of the source the preview shows: per chapter and in all.
    static constexpr qsizetype PREVIEW_CHAPTER_CHARS = 3000;
    static constexpr qsizetype PREVIEW_TOTAL_CHARS = 50000;

    // `prepare_callback` saves pending edits elsewhere (the chapter editor's flush); the page calls it
    // before reading a source and before importing, and stops silently when it gives false.
    ManuscriptAnalysisPanel(const QString& project_root, std::shared_ptr<NovelProvider> provider,
                            std::function<bool()> prepare_callback = {}, QWidget* parent = nullptr);
    ~ManuscriptAnalysisPanel() override;

    // The open-file dialog, then load_file with the chosen file.
    void select_file();
    // Each gives whether a new source was taken; false while busy, after a refused preparation and
    // after the source's error box.
    bool load_file(const QString& source_path);
    bool load_current_book();
    bool load_chapter(const QString& chapter_id);

    // The button handlers.
    void start_fast_scan();
    void start_analysis();
    void stop_analysis();
    void edit_analysis_result();
    void apply_analysis();

    // True while a stage-1 scan or a stage-2 analysis runs (including the questions that follow
    // an automatic scan).
    bool is_busy() const;

    const std::optional<ImportProposal>& source_proposal() const { return source_proposal_; }
    const std::optional<FastClassificationResult>& fast_scan() const { return fast_scan_; }
    const std::optional<ManuscriptAnalysisProposal>& analysis_proposal() const { return analysis_proposal_; }
    const QString& source_chapter_id() const { return source_chapter_id_; }
    // The import option keys of the ticked option boxes.
    QSet<QString> selected_options() const;
    // The source preview and the analysis preview as the page writes them.
    static QString source_preview_text(const ImportProposal& proposal);
    QString analysis_preview_text(const ManuscriptAnalysisProposal& proposal) const;

    // Called with the proposal editor once it is shown, when a test answers in place of the author.
    std::function<void(AnalysisProposalEditorDialog*)> on_editor_shown;

    QPushButton* select_file_button = nullptr;
    QPushButton* current_book_button = nullptr;
    QLabel* source_label = nullptr;
    QComboBox* depth_combo = nullptr;
    QComboBox* filter_combo = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* fast_scan_button = nullptr;
    QPushButton* analyze_button = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* source_view = nullptr;
    QPlainTextEdit* result_view = nullptr;
    QPushButton* edit_button = nullptr;
    // Import option key -> its check box, in the row's order.
    QMap<QString, QCheckBox*> option_boxes;
    QCheckBox* overwrite_box = nullptr;
    QPushButton* apply_button = nullptr;

signals:
    // After each successful import: the first chapter the import added, else the chapter the page
    // was loaded from, else empty.
    void data_imported(const QString& chapter_id);

private:
    enum class ScanPurpose { Preview, Analysis };

    void build_layout();
    void apply_remembered_preferences();
    bool take_source(const std::function<ImportProposal()>& read, const QString& error_title, const QString& chapter_id,
                     bool chapter_option_enabled);
    void start_scan_job(ScanPurpose purpose);
    void scan_succeeded(ScanPurpose purpose);
    void scan_failed(ScanPurpose purpose, const QString& message);
    void show_scan_preview();
    void continue_analysis();
    void analysis_progress(int current, int total, const QString& message);
    void analysis_result(const ManuscriptAnalysisProposal& proposal);
    void analysis_error(const QString& message);
    void analysis_finished();
    void update_busy_controls();
    void set_proposal_buttons(bool enabled);
    bool confirm_change(const ManuscriptAnalysisProposal& proposal);
    bool confirm_overwrite(const ManuscriptAnalysisProposal& proposal, bool changed);
    QString selected_depth() const;

    QString project_root_;
    std::function<bool()> prepare_callback_;
    std::unique_ptr<NovelImportService> import_service_;
    std::shared_ptr<ManuscriptAnalysisEngine> engine_;
    // Built by the first scan, on its worker (it reads the story stores, which may be large, so
    // building it with the page would hold the window at opening), and kept for later scans; only
    // the scan job touches it, one at a time, and it may outlive the page.
    struct ClassifierCell {
        std::shared_ptr<FastManuscriptClassifier> classifier;
    };
    std::shared_ptr<ClassifierCell> fast_classifier_ = std::make_shared<ClassifierCell>();
    std::unique_ptr<ManuscriptAnalysisImportManager> import_manager_;
    std::unique_ptr<AuthorAnalysisMemory> analysis_memory_;

    std::optional<ImportProposal> source_proposal_;
    std::optional<FastClassificationResult> fast_scan_;
    std::optional<ManuscriptAnalysisProposal> analysis_proposal_;
    QString source_chapter_id_;

    BackgroundJob* scan_job_ = nullptr;
    // True from a scan's start until its result has been handled (an automatic scan's stage-2
    // question included).
    bool scanning_ = false;
    ManuscriptAnalysisWorker* worker_ = nullptr;
};
