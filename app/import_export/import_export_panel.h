#pragma once
// The page "匯入／匯出": exports chosen chapters and data files of the book in one of four
// formats, and previews an outside file before writing it into the chapters in one of four modes.
// Exporting never changes the book; an import changes only novel.json, after a snapshot, and is
// refused when the stored novel changed after the preview was made.
#include "app/import_export/import_proposal.h"
#include "app/import_export/novel_export_service.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ImportManager;
class NovelImportService;
class NovelRepository;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// What the author ticked in the export selection dialog.
struct ExportChoice {
    QStringList chapter_ids;
    QStringList section_keys;
};

class ImportExportPanel : public QWidget {
    Q_OBJECT
public:
    // File filter of the save dialog per export format key.
    static const QMap<QString, QString>& format_filters();
    static inline const QString OPEN_FILE_FILTER = QStringLiteral("小說檔案 (*.txt *.md *.markdown *.docx *.json)");
    static constexpr int PREVIEW_CHAPTERS = 50;
    static constexpr int PREVIEW_CONTENT_CHARACTERS = 160;

    // Runs the export selection dialog; nullopt when the author cancelled it.
    using SelectionDialogRunner = std::function<std::optional<ExportChoice>(
        const NovelDocument& document, const QList<ExportSectionAvailability>& sections, QWidget* parent)>;

    // `prepare_callback` (the chapter editor's flush) runs before a file is read, before an import
    // is applied and before an export; false stops the action without a message.
    explicit ImportExportPanel(const QString& book_root, std::function<bool()> prepare_callback = {},
                               QWidget* parent = nullptr);
    ~ImportExportPanel() override;

    // Asks for a file and previews it.
    void select_import_file();
    // Reads the file into a pending proposal and shows it; whether a proposal is now pending.
    bool load_import_preview(const QString& source_path);
    // Writes the pending proposal in the selected mode after the author confirms.
    void apply_import();
    // Lets the author choose chapters and data, then a target file, and writes the export.
    void export_novel();

    // The preview text of a proposal.
    static QString preview_text(const ImportProposal& proposal);
    // The offered export file: <book>/exports/<title without < > : " / \ | ? *>.<format>.
    static QString default_export_path(const QString& book_root, const QString& novel_title,
                                       const QString& export_format);
    // The chosen name with its last extension replaced by "." + format (added when it has none),
    // unless that extension already is the format's in some letter case.
    static QString with_format_extension(const QString& path, const QString& export_format);

    // The dialog seam; tests replace it so that no modal dialog blocks them.
    SelectionDialogRunner run_selection_dialog;

    QString book_root;
    bool has_pending_import() const { return pending_import_.has_value(); }
    const std::optional<ImportProposal>& pending_import() const { return pending_import_; }

    QComboBox* format_box() const { return format_box_; }
    QComboBox* mode_box() const { return mode_box_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* select_file_button() const { return select_file_button_; }
    QPushButton* confirm_import_button() const { return confirm_button_; }
    QLabel* status_label() const { return status_label_; }
    QLabel* source_label() const { return source_label_; }
    QPlainTextEdit* preview_box() const { return preview_box_; }

signals:
    // After an import was applied, with the chapter to show (empty when there is none).
    void novel_changed(const QString& chapter_id);

private:
    void build_ui();
    bool prepare() const;
    void clear_pending();

    std::function<bool()> prepare_callback_;
    std::unique_ptr<NovelRepository> repository_;
    std::unique_ptr<NovelImportService> import_service_;
    std::unique_ptr<ImportManager> import_manager_;
    NovelExportService export_service_;
    std::optional<ImportProposal> pending_import_;

    QComboBox* format_box_ = nullptr;
    QComboBox* mode_box_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* select_file_button_ = nullptr;
    QPushButton* confirm_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* source_label_ = nullptr;
    QPlainTextEdit* preview_box_ = nullptr;
};
