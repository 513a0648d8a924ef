#pragma once
// Writes chosen chapters, optionally with whole data files of the book ("sections"), as one TXT,
// Markdown, Word or JSON file. An export never changes any store: a target inside the book's data
// folder or its hidden folder is refused.
#include "app/chapters/novel_document.h"
#include "app/common/json_text.h"

#include <QList>
#include <QString>
#include <QStringList>

// A data file of the book that may travel with an export.
struct ExportSectionDefinition {
    QString key;
    QString label;
    QString file_name;  // in the book's data folder
};

struct ExportSectionAvailability {
    QString key;
    QString label;
    bool available = false;  // the file exists in the book's data folder
};

// A loaded section: the file's whole parsed value, keys in stored order, not interpreted.
struct ExportSection {
    QString key;
    QString label;
    ordered_json data;
};

// Sections in the order in which they are written; keys are unique.
using ExportSections = QList<ExportSection>;

class NovelExportService {
public:
    static inline const QStringList FORMATS = {QStringLiteral("md"), QStringLiteral("txt"), QStringLiteral("docx"),
                                               QStringLiteral("json")};
    static constexpr qint64 MAX_SECTION_BYTES = 20'000'000;
    static inline const QString SELECTION_EXPORT_TYPE = QStringLiteral("solvane_novel_selection");
    // In the order of the dialog's boxes and of every export.
    static const QList<ExportSectionDefinition>& section_definitions();

    // Without a book folder no section is available and no target is refused as the book's own.
    explicit NovelExportService(const QString& book_root = QString());

    // Each of the seven sections in order, with whether its file exists.
    QList<ExportSectionAvailability> available_sections() const;
    // The sections of the given keys whose files exist, in the order of the keys (a repeated key
    // counts once). Raises RuntimeError "不支援的匯出資料分類：" + key, label + "超過安全大小限制"
    // or "無法讀取" + label + "：" + cause.
    ExportSections load_sections(const QStringList& section_keys) const;

    // Writes the export (replacing an existing file in one step) and returns the resolved target
    // path. `export_format` is one of FORMATS in any letter case. Raises RuntimeError
    // "不支援的匯出格式", "不可覆蓋專案正在使用的 " + file name + "。" (a target in the book's data
    // folder), "不可匯出到系統備份資料夾。" (a target in the hidden folder), "無法匯出小說：" + cause
    // or "匯出後檔案大小核對不一致". On failure the target is untouched.
    QString export_document(const NovelDocument& document, const QString& target_path, const QString& export_format,
                            const ExportSections& sections = {}) const;

    // The bytes of each format, as written by export_document.
    static QByteArray text_bytes(const NovelDocument& document, const ExportSections& sections);
    static QByteArray markdown_bytes(const NovelDocument& document, const ExportSections& sections);
    // The plain novel, or the selection package stamped `exported_at` when sections are given.
    static QByteArray json_bytes(const NovelDocument& document, const ExportSections& sections,
                                 const QString& exported_at);
    static QByteArray docx_bytes(const NovelDocument& document, const ExportSections& sections);

    QString book_root;  // absolute, or empty

private:
    // Raises the refusal when the resolved target lies in the book's data or hidden folder.
    void refuse_book_target(const QString& target) const;
};
