/*
 * Turns a novel, plus optional data-file sections, into TXT, Markdown, JSON or DOCX bytes and
 * writes them to a target outside the book's data and hidden folders. load_sections reads each
 * requested data file as JSON under a size cap. Each format lays out the title, then the sections,
 * then the chapters. export_document lowercases the format, resolves the target, refuses book
 * targets, builds and atomically writes the bytes, then compares the written file's size with
 * them.
 */
#include "app/import_export/novel_export_service.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/text.h"
#include "app/common/time_util.h"
#include "app/import_export/docx_document_writer.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <filesystem>

namespace {

// Every layout prints a section with the store's JSON text options, so TXT, Markdown and DOCX show
// the same JSON text.
QString section_json(const ordered_json& data) { return to_q(dump_json(data, JsonTextOptions::store())); }

// Joins the blocks, strips trailing white space of the whole text and ends it with one line feed.
QByteArray joined_text(const QStringList& blocks, const QString& separator) {
    // A chapter ending in "x\n\n  " leaves the file ending in "x\n".
    return (text::trimmed_right(blocks.join(separator)) + QLatin1Char('\n')).toUtf8();
}

// Whether two paths name the same existing file or folder (same device and inode), which also
// catches another spelling of a folder on a file system that ignores letter case.
bool same_entry(const QString& a, const QString& b) {
    // equivalent reports an error when either path does not exist; that case counts as not the
    // same entry. Paths go through QFile::encodeName to reach the file system.
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(QFile::encodeName(a).toStdString()),
                                       std::filesystem::path(QFile::encodeName(b).toStdString()), error) &&
           !error;
}

}  // namespace

// Seven definitions; this order fixes both the availability list and the order in which sections
// are exported.
const QList<ExportSectionDefinition>& NovelExportService::section_definitions() {
    static const QList<ExportSectionDefinition> definitions = {
        {QStringLiteral("story_design"), QStringLiteral("大綱／故事設計／伏筆／文筆"), BookPaths::STORY_DESIGN_FILE},
        {QStringLiteral("characters"), QStringLiteral("人物完整資料"), BookPaths::CHARACTERS_FILE},
        {QStringLiteral("world"), QStringLiteral("世界觀／物品／裝備／技能／勢力等設定"), BookPaths::WORLD_FILE},
        {QStringLiteral("map"), QStringLiteral("地圖與勢力分布"), BookPaths::MAP_FILE},
        {QStringLiteral("character_relations"), QStringLiteral("人物關係圖"), BookPaths::CHARACTER_RELATIONS_FILE},
        {QStringLiteral("entity_links"), QStringLiteral("人物、物品、地點等聯動資料"), BookPaths::ENTITY_LINKS_FILE},
        {QStringLiteral("custom_categories"), QStringLiteral("自訂設定分類"), BookPaths::CUSTOM_CATEGORIES_FILE},
    };
    return definitions;
}

NovelExportService::NovelExportService(const QString& root)
    : book_root(root.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(root).absoluteFilePath())) {}

QList<ExportSectionAvailability> NovelExportService::available_sections() const {
    QList<ExportSectionAvailability> result;
    for (const ExportSectionDefinition& definition : section_definitions()) {
        const bool available =
            !book_root.isEmpty() && QFileInfo::exists(BookPaths(book_root).data_file(definition.file_name));
        result.append({definition.key, definition.label, available});
    }
    return result;
}

ExportSections NovelExportService::load_sections(const QStringList& section_keys) const {
    ExportSections sections;
    for (const QString& key : section_keys) {
        const auto& definitions = section_definitions();
        const auto definition = std::find_if(definitions.cbegin(), definitions.cend(),
                                             [&](const ExportSectionDefinition& d) { return d.key == key; });
        // An unknown key raises even without a book root, because it is checked before the
        // empty-root skip.
        if (definition == definitions.cend()) throw RuntimeError(QStringLiteral("不支援的匯出資料分類：") + key);
        if (book_root.isEmpty()) continue;
        // A repeated key is skipped, so each section appears once, at the place of its first key.
        if (std::any_of(sections.cbegin(), sections.cend(), [&](const ExportSection& s) { return s.key == key; }))
            continue;
        const QString path = BookPaths(book_root).data_file(definition->file_name);
        // A missing file is left out without an error.
        if (!QFileInfo::exists(path)) continue;
        std::optional<ordered_json> data;
        try {
            // A byte-order mark is not allowed, and files over MAX_SECTION_BYTES raise
            // StoreTooLargeError, which becomes the size-limit message.
            data = read_json_file(path, {MAX_SECTION_BYTES, /*allow_bom=*/false});
        } catch (const StoreTooLargeError&) {
            throw RuntimeError(definition->label + QStringLiteral("超過安全大小限制"));
        } catch (const std::exception& error) {
            throw RuntimeError(QStringLiteral("無法讀取") + definition->label + QStringLiteral("：") +
                               error_message(error));
        }
        if (data) sections.append({definition->key, definition->label, std::move(*data)});  // gone meanwhile: left out
    }
    return sections;
}

// The result is a UTF-8 byte-order mark followed by blocks separated by three line feeds. Sections
// appear as "【label】" plus JSON, chapters as title, blank line, content. Title "T" with one
// chapter "C"/"x" gives BOM + "T\n\n\nC\n\nx\n".
QByteArray NovelExportService::text_bytes(const NovelDocument& document, const ExportSections& sections) {
    QStringList blocks{document.novel_title};
    for (const ExportSection& section : sections)
        blocks.append(QStringLiteral("【") + section.label + QStringLiteral("】\n") + section_json(section.data));
    for (const Chapter& chapter : document.chapters)
        blocks.append(chapter.title + QStringLiteral("\n\n") + chapter.content);
    QByteArray bytes("\xEF\xBB\xBF");
    bytes.append(joined_text(blocks, QStringLiteral("\n\n\n")));
    return bytes;
}

// No byte-order mark, and blocks are separated by one blank line. Sections become level-2 headings
// with a fenced json block, and chapters become level-2 headings followed by their text.
QByteArray NovelExportService::markdown_bytes(const NovelDocument& document, const ExportSections& sections) {
    QStringList blocks{QStringLiteral("# ") + document.novel_title};
    for (const ExportSection& section : sections) {
        blocks.append(QStringLiteral("## ") + section.label + QStringLiteral("\n\n```json\n") +
                      section_json(section.data) + QStringLiteral("\n```"));
    }
    for (const Chapter& chapter : document.chapters)
        blocks.append(QStringLiteral("## ") + chapter.title + QStringLiteral("\n\n") + chapter.content);
    return joined_text(blocks, QStringLiteral("\n\n"));
}

QByteArray NovelExportService::json_bytes(const NovelDocument& document, const ExportSections& sections,
                                          const QString& exported_at) {
    ordered_json value;
    // Without sections, the file is just the novel's to_dict. With sections, it is a package with
    // format_version 1, the export type, the timestamp, the novel, the section keys in order and
    // each section's data under its key.
    if (sections.isEmpty()) {
        value = document.to_dict();
    } else {
        ordered_json keys = ordered_json::array();
        ordered_json data = ordered_json::object();
        for (const ExportSection& section : sections) {
            keys.push_back(to_std(section.key));
            data[to_std(section.key)] = section.data;
        }
        value["format_version"] = 1;
        value["export_type"] = to_std(SELECTION_EXPORT_TYPE);
        value["exported_at"] = to_std(exported_at);
        value["novel"] = document.to_dict();
        value["included_sections"] = std::move(keys);
        value["data"] = std::move(data);
    }
    QByteArray bytes = dump_json_bytes(value, JsonTextOptions::store());
    bytes.append('\n');
    return bytes;
}

// The novel title uses the title style. Section labels and chapter titles use the heading style,
// and every line of JSON or content becomes one paragraph with an empty style.
QByteArray NovelExportService::docx_bytes(const NovelDocument& document, const ExportSections& sections) {
    const QString heading = DocxDocumentWriter::HEADING1_STYLE;
    QList<DocxParagraph> paragraphs{{document.novel_title, DocxDocumentWriter::TITLE_STYLE}};
    for (const ExportSection& section : sections) {
        paragraphs.append({section.label, heading});
        for (const QString& line : text::split_lines(section_json(section.data)))
            paragraphs.append({line, QString()});
    }
    for (const Chapter& chapter : document.chapters) {
        paragraphs.append({chapter.title, heading});
        const QStringList lines = text::split_lines(chapter.content);
        // A chapter whose content splits into no lines still gets one empty paragraph under its
        // heading.
        if (lines.isEmpty()) paragraphs.append({QString(), QString()});
        for (const QString& line : lines) paragraphs.append({line, QString()});
    }
    return DocxDocumentWriter::package(paragraphs);
}

// Walks from the target up through each parent to the root, checking the hidden folder before the
// data folder. For "<book>/data/sub/x.txt" the walk reaches "<book>/data" and the refusal names
// "x.txt".
void NovelExportService::refuse_book_target(const QString& target) const {
    if (book_root.isEmpty()) return;
    const BookPaths book(book_root);
    const QString data_folder = resolved_path(book.data_dir());
    const QString hidden_folder = resolved_path(book.hidden_dir());
    // The target and each folder above it: one of them being the data or the hidden folder (by
    // name after resolving links and "..", or by identity on disk) puts the target inside it.
    QString path = target;
    while (true) {
        if (path == hidden_folder || same_entry(path, hidden_folder))
            throw RuntimeError(QStringLiteral("不可匯出到系統備份資料夾。"));
        if (path == data_folder || same_entry(path, data_folder)) {
            throw RuntimeError(QStringLiteral("不可覆蓋專案正在使用的 ") + QFileInfo(target).fileName() +
                               QStringLiteral("。"));
        }
        const QString parent = QFileInfo(path).path();
        // At the root, QFileInfo's path() returns the path itself, which ends the walk.
        if (parent == path) break;
        path = parent;
    }
}

QString NovelExportService::export_document(const NovelDocument& document, const QString& target_path,
                                            const QString& export_format, const ExportSections& sections) const {
    // Lowercasing lets "DOCX" pass. The target's extension is not compared with the format here.
    const QString format = export_format.toLower();
    if (!FORMATS.contains(format)) throw RuntimeError(QStringLiteral("不支援的匯出格式"));
    // The same resolved path is both checked and written.
    const QString target = resolved_path(target_path);
    refuse_book_target(target);

    QByteArray bytes;
    try {
        if (format == u"txt") {
            bytes = text_bytes(document, sections);
        } else if (format == u"md") {
            bytes = markdown_bytes(document, sections);
        } else if (format == u"json") {
            bytes = json_bytes(document, sections, utc_now_iso());
        } else {
            bytes = docx_bytes(document, sections);
        }
        // Only a RuntimeError from building or writing gets the "無法匯出小說：" prefix.
        write_file_atomically(target, bytes);  // creates the target's folder when missing
    } catch (const RuntimeError& error) {
        throw RuntimeError(QStringLiteral("無法匯出小說：") + error.message());
    }
    const QFileInfo written(target);
    // The bytes are kept after the write so that the file's size can be checked against their
    // count.
    if (!written.isFile() || written.size() != bytes.size())
        throw RuntimeError(QStringLiteral("匯出後檔案大小核對不一致"));
    return target;
}
