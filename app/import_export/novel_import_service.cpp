/*
 * Turns an outside file, the stored novel, or one stored chapter into an ImportProposal without
 * writing anything. parse checks the resolved path's suffix against ALLOWED_SUFFIXES and its size
 * against MAX_FILE_BYTES. It then reads JSON through read_json_novel, DOCX through DocxTextReader,
 * and TXT or Markdown through read_text_file. The plain text from DOCX, TXT and Markdown then goes
 * through TextChapterSplitter. Each path ends in proposal_of, which stores the hash of the novel
 * loaded from storage_path at that moment as target_document_hash.
 */
#include "app/import_export/novel_import_service.h"

#include "app/auto_writer/auto_writer_engine.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/text.h"
#include "app/import_export/docx_text_reader.h"
#include "app/import_export/import_text_decoder.h"
#include "app/import_export/text_chapter_splitter.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

const QString SELECTION_EXPORT_TYPE = QStringLiteral("solvane_novel_selection");

// A size overflow, whether found by the size check in parse or by a capped read, ends in this one
// RuntimeError.
[[noreturn]] void too_large() { throw RuntimeError(QStringLiteral("匯入檔案超過 20 MB 安全限制")); }

// The last extension with its dot ("" when the name has none or only starts with a dot).
QString last_suffix(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // For example "a.b.txt" gives ".txt", while ".txt" (dot at index 0) and "notes." (dot as the
    // last character) both give "".
    return dot > 0 && dot < file_name.size() - 1 ? file_name.mid(dot) : QString();
}

struct ReadDocument {
    NovelDocument document;
    QStringList warnings;
};

// A size overflow goes to too_large; any other read error is reported as a JSON format error.
ReadDocument read_json_novel(const QString& path, qint64 max_bytes) {
    QByteArray bytes;
    try {
        bytes = read_file_bytes(path, max_bytes);
    } catch (const StoreTooLargeError&) {
        too_large();
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("JSON 小說格式不正確：") + error_message(error));
    }
    try {
        const ordered_json data = parse_json(bytes, /*allow_bom=*/true);
        ReadDocument result;
        // A top-level value that is not an object has no export_type and goes to from_dict whole.
        const auto type = data.is_object() ? data.find("export_type") : data.end();
        if (type != data.end() && type->is_string() && to_q(type->get<std::string>()) == SELECTION_EXPORT_TYPE) {
            // A selection package: only its novel is imported, never its data sections.
            const auto novel = data.find("novel");
            if (novel == data.end() || !novel->is_object()) throw ValueError(QStringLiteral("匯出資料包缺少小說章節"));
            result.document = NovelDocument::from_dict(*novel);
            const auto sections = data.find("included_sections");
            // A missing or not truthy included_sections value adds no warning; the sections
            // themselves are never read.
            if (sections != data.end() && json_truthy(*sections)) {
                result.warnings.append(QStringLiteral(
                    "資料包內另有大綱、人物與設定資料；本次只把所選正文自動存入章節，不會覆蓋目前新書的其他資料。"));
            }
        } else {
            result.document = NovelDocument::from_dict(data);
        }
        return result;
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("JSON 小說格式不正確：") + error_message(error));
    }
}

// Only the size error is rewritten; any other read or decode error reaches the caller unchanged.
QString read_text_file(const QString& path, qint64 max_bytes) {
    try {
        return decode_import_text(read_file_bytes(path, max_bytes));
    } catch (const StoreTooLargeError&) {
        too_large();
    }
}

ImportProposal proposal_of(const QString& source_path, const QString& source_format, const NovelDocument& document,
                           const NovelDocument& stored, const QStringList& warnings) {
    ImportProposal proposal;
    proposal.source_path = source_path;
    proposal.source_format = source_format;
    proposal.document = document;
    proposal.target_document_hash = AutoWriterEngine::document_hash(stored);
    proposal.warnings = warnings;
    return proposal;
}

}  // namespace

// The root is made absolute and cleaned once, against the current directory at construction, so
// storage_path does not shift if that directory changes later.
NovelImportService::NovelImportService(const QString& root)
    : book_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath())),
      storage_path(BookPaths(book_root).novel()) {}

ImportProposal NovelImportService::parse(const QString& source_path) const {
    const QString path = resolved_path(source_path);
    const QFileInfo info(path);
    if (!info.isFile()) throw RuntimeError(QStringLiteral("找不到要匯入的檔案"));
    // The suffix keeps its original case for cutting the title off the file name; only the
    // lower-cased copy is compared.
    const QString raw_suffix = last_suffix(info.fileName());
    const QString suffix = raw_suffix.toLower();
    if (!ALLOWED_SUFFIXES.contains(suffix)) throw RuntimeError(QStringLiteral("不支援此檔案格式"));
    // Checked before reading; the reads below are capped as well, in case the file grows meanwhile.
    if (info.size() > MAX_FILE_BYTES) too_large();

    // For example "Novel.TXT" gives the title "Novel".
    const QString default_title = info.fileName().left(info.fileName().size() - raw_suffix.size());
    QString source_format;
    ReadDocument read;
    if (suffix == u".json") {
        source_format = QStringLiteral("Solvane JSON");
        read = read_json_novel(path, MAX_FILE_BYTES);
    } else {
        QString text;
        if (suffix == u".docx") {
            source_format = QStringLiteral("DOCX");
            try {
                text = DocxTextReader(MAX_DOCUMENT_XML_BYTES).text_from_file(path, MAX_FILE_BYTES);
            } catch (const StoreTooLargeError&) {
                too_large();
            }
        } else {
            // Both ".md" and ".markdown" are labelled Markdown.
            source_format = suffix == u".txt" ? QStringLiteral("TXT") : QStringLiteral("Markdown");
            text = read_text_file(path, MAX_FILE_BYTES);
        }
        SplitText split = TextChapterSplitter::split(text, default_title);
        read.document = std::move(split.document);
        read.warnings = std::move(split.warnings);
    }
    // A JSON novel may hold no chapters; the splitter never returns none, so this check only
    // rejects JSON input in practice.
    if (read.document.chapters.isEmpty()) throw RuntimeError(QStringLiteral("檔案中沒有可匯入的章節內容"));

    // The stored novel is loaded only after the source was read; only its hash goes into the
    // proposal.
    const NovelDocument stored = NovelRepository(storage_path).load();
    return proposal_of(path, source_format, read.document, stored, read.warnings);
}

ImportProposal NovelImportService::from_current_book() const {
    const NovelDocument stored = NovelRepository(storage_path).load();
    if (stored.chapters.isEmpty()) throw RuntimeError(QStringLiteral("目前新書還沒有章節可供分析。"));
    // A book whose chapters hold only white space is refused just like one with no chapters.
    const bool any_text = std::any_of(stored.chapters.cbegin(), stored.chapters.cend(), [](const Chapter& chapter) {
        return !text::trimmed(chapter.content).isEmpty();
    });
    if (!any_text) throw RuntimeError(QStringLiteral("目前新書的章節尚無正文可供分析。"));
    // The stored novel serves both as the proposed document and as the source of the hash.
    return proposal_of(QStringLiteral("目前新書文章"), QStringLiteral("Solvane 目前新書"), stored, stored,
                       {QStringLiteral("本次來源是目前新書；預設不重複收入章節正文。")});
}

ImportProposal NovelImportService::from_chapter(const QString& chapter_id) const {
    const NovelDocument stored = NovelRepository(storage_path).load();
    const auto found = std::find_if(stored.chapters.cbegin(), stored.chapters.cend(), [&](const Chapter& chapter) {
        // An empty id never matches, not even a chapter whose id is also empty.
        return !chapter_id.isEmpty() && chapter.chapter_id == chapter_id;
    });
    if (found == stored.chapters.cend()) throw RuntimeError(QStringLiteral("找不到要分析的目前章節。"));
    if (text::trimmed(found->content).isEmpty()) throw RuntimeError(QStringLiteral("目前章節還沒有正文可供分析。"));
    // The proposal holds a one-chapter copy under the stored title, while the hash covers the
    // whole stored novel.
    return proposal_of(QStringLiteral("目前章節：") + found->title, QStringLiteral("Solvane 目前章節"),
                       NovelDocument(stored.novel_title, {*found}), stored,
                       {QStringLiteral("本次只分析目前章節；章節正文不會重複收入。")});
}
