/*
 * Drives a book's import and export page. Export loads the stored novel, lets the author pick
 * chapters and sections through run_selection_dialog, keeps the ticked chapters in stored order
 * and loads the chosen sections. It then asks for a target file and hands everything to the export
 * service. Import takes two steps: select_import_file parses a file into pending_import_ and shows
 * a preview, then apply_import confirms with the chosen mode, passes the proposal to the
 * ImportManager and emits novel_changed on success. Every action first runs prepare(), and
 * failures are shown through prompter() dialogs instead of propagating.
 */
#include "app/import_export/import_export_panel.h"

#include "app/books/book_files.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/import_export/export_selection_dialog.h"
#include "app/import_export/import_manager.h"
#include "app/import_export/novel_import_service.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Label shown in the format box, and the format key kept as the item's data. The key is what
// export_novel passes on, looks filters up by and uses as the file extension.
struct FormatItem {
    QString label;
    QString key;
};

const QList<FormatItem>& format_items() {
    static const QList<FormatItem> items = {
        {QStringLiteral("TXT 純文字"), QStringLiteral("txt")},
        {QStringLiteral("Markdown"), QStringLiteral("md")},
        {QStringLiteral("Word DOCX"), QStringLiteral("docx")},
        {QStringLiteral("Solvane JSON"), QStringLiteral("json")},
    };
    return items;
}

struct ModeItem {
    QString label;
    QString mode;
    QString words;  // what the confirmation says the import does to the novel
};

// mode_box_ is filled from this list in the same order, so apply_import can index this list with
// the box's current index.
const QList<ModeItem>& mode_items() {
    static const QList<ModeItem> items = {
        {QStringLiteral("自動加入章節（同名自動改名，建議）"), ImportManager::APPEND_UNIQUE, QStringLiteral("安全新增到")},
        {QStringLiteral("同名章節覆蓋，其他自動新增"), ImportManager::OVERWRITE_TITLES,
         QStringLiteral("以同名章節覆蓋並新增到")},
        {QStringLiteral("直接附加到現有章節"), ImportManager::APPEND, QStringLiteral("直接附加到")},
        {QStringLiteral("以匯入內容取代整本小說"), ImportManager::REPLACE, QStringLiteral("完整取代")},
    };
    return items;
}

const QString INITIAL_STATUS = QStringLiteral("匯入需人工確認；匯出不修改原稿");
const QString NO_SOURCE = QStringLiteral("尚未選擇檔案");
// Shared title for every failure dialog in export_novel.
const QString EXPORT_FAILED = QStringLiteral("匯出失敗");

// Every run of white space as one blank, without blanks at either end.
QString collapse_white_space(const QString& value) {
    // pending_blank is set only after something has been written, so leading space never appears.
    // A trailing run sets it, but nothing follows to write it. Iterating over UCS-4 code points
    // keeps surrogate pairs whole for is_space. For example, "  a \n\t b  " becomes "a b".
    QString out;
    bool pending_blank = false;
    for (const char32_t c : value.toUcs4()) {
        if (text::is_space(c)) {
            pending_blank = !out.isEmpty();
            continue;
        }
        if (pending_blank) out += u' ';
        pending_blank = false;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// The default for run_selection_dialog. It runs the dialog modally and gives nullopt on cancel,
// otherwise the ticked chapter ids and section keys.
std::optional<ExportChoice> run_export_selection_dialog(const NovelDocument& document,
                                                        const QList<ExportSectionAvailability>& sections,
                                                        QWidget* parent) {
    ExportSelectionDialog dialog(document, sections, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return ExportChoice{dialog.selected_chapter_ids(), dialog.selected_sections()};
}

// Asks for the export file in a save dialog opened at `offered`. A dialog whose folder does not
// exist opens in the working folder instead, where an author who accepts the offered name would
// write the export; so the folder is made for the dialog (the home folder stands in when it cannot
// be made) and removed again afterwards while it is still empty.
QString ask_export_target(QWidget* parent, const QString& offered, const QString& filter) {
    const QFileInfo offered_file(offered);
    const QString folder = offered_file.absolutePath();
    QString start = offered;
    bool made = false;
    // If the folder cannot be made, the dialog starts at the offered file name in the home folder
    // instead. made stays false, so nothing is removed afterwards.
    if (!QFileInfo(folder).isDir()) {
        try {
            book_files::make_folders(folder);
            made = true;
        } catch (const std::exception&) {
            start = QDir(QDir::homePath()).filePath(offered_file.fileName());
        }
    }
    const QString chosen = prompter().get_save_file_name(parent, QStringLiteral("匯出小說"), start, filter);
    if (made) QDir().rmdir(folder);  // only while empty; an export into it makes it again
    return chosen;
}

}  // namespace

// export_novel looks up the filter by format key with value(), which yields an empty string for a
// key not listed here.
const QMap<QString, QString>& ImportExportPanel::format_filters() {
    static const QMap<QString, QString> filters = {
        {QStringLiteral("txt"), QStringLiteral("文字檔 (*.txt)")},
        {QStringLiteral("md"), QStringLiteral("Markdown (*.md)")},
        {QStringLiteral("docx"), QStringLiteral("Word 文件 (*.docx)")},
        {QStringLiteral("json"), QStringLiteral("Solvane JSON (*.json)")},
    };
    return filters;
}

// The services receive this->book_root, the absolute form, rather than the parameter of the same
// name, so all of them share one absolute root.
ImportExportPanel::ImportExportPanel(const QString& book_root, std::function<bool()> prepare_callback, QWidget* parent)
    : QWidget(parent),
      run_selection_dialog(run_export_selection_dialog),
      book_root(QFileInfo(book_root).absoluteFilePath()),
      prepare_callback_(std::move(prepare_callback)),
      repository_(std::make_unique<NovelRepository>(BookPaths(this->book_root).novel())),
      import_service_(std::make_unique<NovelImportService>(this->book_root)),
      import_manager_(std::make_unique<ImportManager>(this->book_root)),
      export_service_(this->book_root) {
    build_ui();
    connect(export_button_, &QPushButton::clicked, this, &ImportExportPanel::export_novel);
    connect(select_file_button_, &QPushButton::clicked, this, &ImportExportPanel::select_import_file);
    connect(confirm_button_, &QPushButton::clicked, this, &ImportExportPanel::apply_import);
}

// This body runs before QWidget's destructor deletes the child widgets, so disconnect_descendants
// still reaches all of them.
ImportExportPanel::~ImportExportPanel() { disconnect_descendants(this); }

void ImportExportPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);

    layout->addWidget(new QLabel(QStringLiteral("小說匯出（先選擇章節與附加資料）"), this));

    auto* export_row = new QHBoxLayout;
    export_row->addWidget(new QLabel(QStringLiteral("匯出格式"), this));
    format_box_ = new QComboBox(this);
    for (const FormatItem& item : format_items()) format_box_->addItem(item.label, item.key);
    export_row->addWidget(format_box_);
    export_button_ = new QPushButton(QStringLiteral("選擇章節與資料後匯出"), this);
    export_button_->setMinimumHeight(34);
    QFont bold = export_button_->font();
    bold.setBold(true);
    export_button_->setFont(bold);
    export_row->addWidget(export_button_);
    export_row->addStretch(1);
    layout->addLayout(export_row);

    status_label_ = new QLabel(INITIAL_STATUS, this);
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);
    layout->addSpacing(8);

    layout->addWidget(new QLabel(QStringLiteral("小說匯入"), this));

    auto* import_row = new QHBoxLayout;
    select_file_button_ = new QPushButton(QStringLiteral("選擇匯入檔案"), this);
    import_row->addWidget(select_file_button_);
    mode_box_ = new QComboBox(this);
    for (const ModeItem& item : mode_items()) mode_box_->addItem(item.label, item.mode);
    import_row->addWidget(mode_box_);
    confirm_button_ = new QPushButton(QStringLiteral("確認匯入"), this);
    confirm_button_->setEnabled(false);
    import_row->addWidget(confirm_button_);
    import_row->addStretch(1);
    source_label_ = new QLabel(NO_SOURCE, this);
    import_row->addWidget(source_label_);
    layout->addLayout(import_row);

    preview_box_ = new QPlainTextEdit(this);
    preview_box_->setReadOnly(true);
    preview_box_->setPlaceholderText(QStringLiteral("支援 TXT、Markdown、DOCX 與 Solvane JSON。\n"
                                                    "選擇檔案後會辨識章節並預覽；按下確認後才會自動存入章節頁面。"));
    layout->addWidget(preview_box_, 1);
}

// With no callback the panel counts as ready. Otherwise a false from the callback stops the action
// before anything is read or written.
bool ImportExportPanel::prepare() const { return !prepare_callback_ || prepare_callback_(); }

// Drops the proposal and disables confirmation together, so the button is enabled only while
// pending_import_ holds a value.
void ImportExportPanel::clear_pending() {
    pending_import_.reset();
    confirm_button_->setEnabled(false);
}

void ImportExportPanel::select_import_file() {
    const QString path =
        prompter().get_open_file_name(this, QStringLiteral("選擇小說檔案"), QDir::homePath(), OPEN_FILE_FILTER);
    if (!path.isEmpty()) load_import_preview(path);
}

// A failed parse also clears any earlier pending proposal, so an older preview cannot be applied
// after a newer file failed. The labels and preview text are left as they were.
bool ImportExportPanel::load_import_preview(const QString& source_path) {
    if (!prepare()) return false;
    ImportProposal proposal;
    try {
        proposal = import_service_->parse(source_path);
    } catch (const std::exception& error) {
        clear_pending();
        prompter().critical(this, QStringLiteral("匯入解析失敗"), error_message(error));
        return false;
    }
    pending_import_ = proposal;
    source_label_->setText(proposal.source_format + QStringLiteral("｜") +
                           QString::number(proposal.document.chapters.size()) + QStringLiteral(" 章"));
    preview_box_->setPlainText(preview_text(proposal));
    confirm_button_->setEnabled(true);
    status_label_->setText(QStringLiteral("解析完成，尚未修改小說"));
    return true;
}

QString ImportExportPanel::preview_text(const ImportProposal& proposal) {
    const QList<Chapter>& chapters = proposal.document.chapters;
    QStringList lines = {
        QStringLiteral("來源：") + proposal.source_path,
        QStringLiteral("格式：") + proposal.source_format,
        QStringLiteral("小說名稱：") + proposal.document.novel_title,
        QStringLiteral("章節數：") + QString::number(chapters.size()),
    };
    if (!proposal.warnings.isEmpty()) {
        lines << QString() << QStringLiteral("提醒：");
        for (const QString& warning : proposal.warnings) lines << QStringLiteral("- ") + warning;
    }
    lines << QString() << QStringLiteral("章節預覽：");
    // Lists at most PREVIEW_CHAPTERS chapters, each with its content collapsed to one line and cut
    // by text::left to PREVIEW_CONTENT_CHARACTERS. The remaining chapters are only counted in a
    // closing line.
    const qsizetype shown = std::min<qsizetype>(chapters.size(), PREVIEW_CHAPTERS);
    for (qsizetype i = 0; i < shown; ++i) {
        lines << QString() << QString::number(i + 1) + QStringLiteral(". ") + chapters[i].title;
        lines << text::left(collapse_white_space(chapters[i].content), PREVIEW_CONTENT_CHARACTERS);
    }
    if (chapters.size() > PREVIEW_CHAPTERS) {
        lines << QString()
              << QStringLiteral("另有 ") + QString::number(chapters.size() - PREVIEW_CHAPTERS) +
                     QStringLiteral(" 個章節未顯示");
    }
    return lines.join(u'\n');
}

void ImportExportPanel::apply_import() {
    if (!pending_import_ || !prepare()) return;
    // currentIndex is -1 for a box with no current item. max keeps the index at 0, so the lookup
    // into mode_items stays in range.
    const int mode_index = std::max(0, mode_box_->currentIndex());
    const ModeItem& mode = mode_items()[mode_index];
    const QString question = QStringLiteral("即將把 ") + QString::number(pending_import_->document.chapters.size()) +
                             QStringLiteral(" 個章節") + mode.words + QStringLiteral("目前小說。\n\n") +
                             QStringLiteral("確認後會自動存入章節資料庫，並立即更新章節頁面。\n") +
                             QStringLiteral("系統會先建立版本備份。確定繼續嗎？");
    // A refusal leaves pending_import_ set, so the author can pick another mode and confirm again
    // without reparsing.
    if (!prompter().question(this, QStringLiteral("確認匯入小說"), question, false)) return;

    const ApplyResult result = import_manager_->apply(*pending_import_, mode.mode);
    // A failed apply also keeps the proposal pending; only success clears it.
    if (!result.passed()) {
        prompter().critical(this, QStringLiteral("匯入未完成"), result.summary());
        status_label_->setText(QStringLiteral("安全檢查未通過，小說沒有變更"));
        return;
    }
    prompter().information(this, QStringLiteral("小說匯入完成"),
                           result.summary() + QStringLiteral("\n\n版本備份：\n") + result.snapshot_path);
    clear_pending();
    status_label_->setText(QStringLiteral("小說已安全匯入並完成核對"));
    emit novel_changed(result.chapter_id);
}

QString ImportExportPanel::default_export_path(const QString& book_root, const QString& novel_title,
                                               const QString& export_format) {
    // Forbidden characters are removed, not replaced, and the result is trimmed. A title made only
    // of them or of spaces falls back to novel. For example, " A/B? " with format txt gives AB.txt
    // in the book's exports folder.
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString name;
    for (const QChar c : novel_title) {
        if (!forbidden.contains(c)) name += c;
    }
    name = text::trimmed(name);
    if (name.isEmpty()) name = QStringLiteral("novel");
    return QDir(BookPaths(book_root).exports_dir()).filePath(name + u'.' + export_format);
}

// With docx: "draft.DOCX" is returned unchanged because the comparison is lower-cased, "draft.txt"
// becomes "draft.docx", and ".profile" has no extension by the rule below, so it becomes
// ".profile.docx".
QString ImportExportPanel::with_format_extension(const QString& path, const QString& export_format) {
    const QString wanted = u'.' + export_format;
    const QString name = QFileInfo(path).fileName();
    // The last extension as a file name has it: a leading or trailing dot starts none.
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool has_extension = dot > 0 && dot < name.size() - 1;
    if (has_extension && name.mid(dot).toLower() == wanted) return path;
    const QString stem = has_extension ? name.left(dot) : name;
    // Only the file name is rebuilt; the directory part is kept exactly as path spelled it.
    return path.left(path.size() - name.size()) + stem + wanted;
}

void ImportExportPanel::export_novel() {
    if (!prepare()) return;
    NovelDocument stored;
    try {
        stored = repository_->load();
    } catch (const std::exception& error) {
        prompter().critical(this, EXPORT_FAILED, error_message(error));
        return;
    }

    // run_selection_dialog is a member, set to run_export_selection_dialog by the constructor.
    const std::optional<ExportChoice> choice = run_selection_dialog(stored, export_service_.available_sections(), this);
    if (!choice) return;
    // The dialog accepts any choice, so the panel refuses it here only when nothing at all was
    // ticked. Sections alone are allowed and give an export with no chapters.
    if (choice->chapter_ids.isEmpty() && choice->section_keys.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未選擇匯出內容"),
                               QStringLiteral("請至少選擇一個章節或一項小說資料。"));
        return;
    }

    // The loop walks the stored chapters, so the export keeps the stored order, not the order of
    // the ids. Ids that match no stored chapter are simply skipped.
    const QSet<QString> ticked(choice->chapter_ids.begin(), choice->chapter_ids.end());
    NovelDocument document(stored.novel_title, {});
    for (const Chapter& chapter : stored.chapters) {
        if (ticked.contains(chapter.chapter_id)) document.chapters.append(chapter);
    }

    ExportSections sections;
    try {
        sections = export_service_.load_sections(choice->section_keys);
    } catch (const std::exception& error) {
        prompter().critical(this, EXPORT_FAILED, error_message(error));
        return;
    }

    const QString format = format_box_->currentData().toString();
    const QString chosen = ask_export_target(this, default_export_path(book_root, stored.novel_title, format),
                                             format_filters().value(format));
    if (chosen.isEmpty()) return;

    // The service refuses targets inside the book's data and hidden folders with its own message.
    QString written;
    try {
        // A save dialog can return a name with no extension or a different one, so the chosen path
        // is forced to the format's extension before writing.
        written = export_service_.export_document(document, with_format_extension(chosen, format), format, sections);
    } catch (const std::exception& error) {
        prompter().critical(this, EXPORT_FAILED, error_message(error));
        return;
    }

    const QString chapters = QString::number(document.chapters.size());
    const QString section_count = QString::number(sections.size());
    status_label_->setText(QStringLiteral("匯出完成：") + chapters + QStringLiteral(" 章、") + section_count +
                           QStringLiteral(" 類資料"));
    prompter().information(this, QStringLiteral("小說匯出完成"),
                           QStringLiteral("已匯出 ") + chapters + QStringLiteral(" 個章節與 ") + section_count +
                               QStringLiteral(" 類小說資料。\n\n檔案位置：\n") + written);
}

#include "moc_import_export_panel.cpp"
