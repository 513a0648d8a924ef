#pragma once
// Reads outside text (TXT, Markdown, DOCX, Solvane JSON), the current book or one of its chapters
// into an ImportProposal. Nothing is ever written.
#include "app/import_export/import_proposal.h"

#include <QString>
#include <QStringList>

class NovelImportService {
public:
    static constexpr qint64 MAX_FILE_BYTES = 20'000'000;
    static constexpr qint64 MAX_DOCUMENT_XML_BYTES = 30'000'000;
    static inline const QStringList ALLOWED_SUFFIXES = {QStringLiteral(".md"), QStringLiteral(".markdown"),
                                                        QStringLiteral(".txt"), QStringLiteral(".docx"),
                                                        QStringLiteral(".json")};
    static inline const QString MARKDOWN_PATTERN = QStringLiteral(R"(^\s*(#{1,6})\s+(.+?)\s*$)");
    static inline const QString CHAPTER_PATTERN =
        QStringLiteral(R"(^\s*(第\s*[0-9一二三四五六七八九十百千零〇兩]+\s*[章回節卷][^\r\n]*)\s*$)");
    // Matched ignoring letter case.
    static inline const QString ENGLISH_CHAPTER_PATTERN = QStringLiteral(R"(^\s*(chapter\s+\d+[^\r\n]*)\s*$)");

    // The stored novel is <book_root>/data/novel.json.
    explicit NovelImportService(const QString& book_root);

    // Reads an outside file into chapters. Raises RuntimeError with the author's message on every
    // failure, the store's "無法讀取小說資料：" error included.
    ImportProposal parse(const QString& source_path) const;
    // A copy of the whole stored novel ("目前新書還沒有章節可供分析。" when it has no chapters,
    // "目前新書的章節尚無正文可供分析。" when none has text).
    ImportProposal from_current_book() const;
    // One stored chapter under the stored novel title ("找不到要分析的目前章節。" when no chapter
    // has this id, "目前章節還沒有正文可供分析。" when its text is blank).
    ImportProposal from_chapter(const QString& chapter_id) const;

    QString book_root;
    QString storage_path;
};
