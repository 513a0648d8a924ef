#pragma once
// The dialogs of the story design page's analysis flows: the scope of a fast scan of own chapters,
// the scan's report, the rule-only import's preview, the choice of an AI analysis, the evidence
// packet handed to the AI, and the AI proposal's preview. All are modal; a preview text is a
// read-only box taking the free height, above the dialog's notice and its buttons.
#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

struct ArticleFastAnalysis;
struct NovelDocument;
struct OwnWorkStoryProposal;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// What starts an AI analysis of own chapters (the staleness check cuts the source again with it).
struct StoryAnalysisRequest {
    QString author;
    QString genre;
    QString chapter_id;  // empty for the whole book
};

// A header line, a read-only text, a notice, then the caller's rows and the button box.
class StoryAnalysisTextDialog : public QDialog {
    Q_OBJECT
public:
    QLabel* header_label = nullptr;
    QPlainTextEdit* text_view = nullptr;
    QLabel* notice_label = nullptr;

protected:
    StoryAnalysisTextDialog(const QString& window_title, const QSize& size, const QString& header, const QString& text,
                            const QString& notice, QWidget* parent);

    // The rows below the notice (check boxes), then the buttons.
    QVBoxLayout* layout_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// The report of a fast scan. Own chapters may go on to the rule-only import or to the AI analysis.
class FastAnalysisResultDialog : public StoryAnalysisTextDialog {
    Q_OBJECT
public:
    // The results of the two ways on; "關閉" ends with 0.
    static constexpr int DIRECT_IMPORT = 20;
    static constexpr int DEEP_ANALYSIS = 21;

    FastAnalysisResultDialog(const ArticleFastAnalysis& analysis, bool allow_story_import, QWidget* parent = nullptr);

    QPushButton* close_button = nullptr;
    // Present only when the import is allowed.
    QPushButton* direct_import_button = nullptr;
    QPushButton* deep_analysis_button = nullptr;
};

// The evidence packet that the AI will receive in place of the chapters.
class EvidenceHandoffDialog : public StoryAnalysisTextDialog {
    Q_OBJECT
public:
    EvidenceHandoffDialog(const ArticleFastAnalysis& analysis, const QString& evidence_text, QWidget* parent = nullptr);

    // (1 − packet length ÷ characters) × 100, at least 0; 0 for no characters.
    static double reduction_percent(qint64 characters, qint64 packet_length);

    QPushButton* confirm_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

// The scope of a fast scan of own chapters.
class FastAnalysisScopeDialog : public QDialog {
    Q_OBJECT
public:
    explicit FastAnalysisScopeDialog(const NovelDocument& document, QWidget* parent = nullptr);

    // The chosen chapter's id; empty for the whole book.
    QString chapter_id() const;

    QComboBox* scope_box = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

// The author, the genre and the chapters of an AI analysis.
class StoryAnalysisSelectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit StoryAnalysisSelectionDialog(const NovelDocument& document, QWidget* parent = nullptr);

    // The author and the genre trimmed, and the chosen chapter's id (empty for the whole book).
    StoryAnalysisRequest values() const;

    QLineEdit* author_edit = nullptr;
    QLineEdit* genre_edit = nullptr;
    QComboBox* scope_box = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

// A proposal's preview with one box per category of the merge and the overwrite box.
class StoryProposalPreviewDialog : public StoryAnalysisTextDialog {
    Q_OBJECT
public:
    // The merge's category names of the ticked boxes, in box order.
    QStringList selected_options() const;
    bool overwrite_existing() const;

    // Option name and box, in box order.
    QList<QPair<QString, QCheckBox*>> option_boxes;
    QCheckBox* overwrite_box = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* cancel_button = nullptr;

protected:
    StoryProposalPreviewDialog(const QString& window_title, const QSize& size, const QString& header,
                               const OwnWorkStoryProposal& proposal, const QString& notice, QWidget* parent);
    // A box for one category; ticked and enabled as given.
    QCheckBox* add_option(const QString& option, const QString& label, bool available);
    // The overwrite box (unticked), then the confirm and cancel buttons.
    void finish(const QString& overwrite_label, const QString& confirm_label);
};

// The rule-only import's preview: beats, the statistical style and the clue-word foreshadows,
// each offered only when the proposal has some.
class FastStoryImportPreviewDialog : public StoryProposalPreviewDialog {
    Q_OBJECT
public:
    explicit FastStoryImportPreviewDialog(const OwnWorkStoryProposal& proposal, QWidget* parent = nullptr);
};

// The AI proposal's preview: all four categories, ticked.
class StoryAnalysisPreviewDialog : public StoryProposalPreviewDialog {
    Q_OBJECT
public:
    explicit StoryAnalysisPreviewDialog(const OwnWorkStoryProposal& proposal, QWidget* parent = nullptr);
};
