#pragma once
// Reads the body text of a Word document (.docx) as lines, one per paragraph, with the title
// marked "# " and first-level headings "## " so that the text splits like Markdown.
// The archive is read in memory only: member names are never used as paths.
#include <QByteArray>
#include <QString>

class DocxTextReader {
public:
    // Largest amount of document XML read out of an archive, whatever size the archive declares.
    explicit DocxTextReader(qint64 max_document_xml_bytes = 30'000'000);

    // Reads the file and then its text. A file larger than max_file_bytes raises
    // StoreTooLargeError (the caller gives its own message); other read failures
    // "DOCX 檔案無法讀取：" + cause.
    QString text_from_file(const QString& path, qint64 max_file_bytes) const;
    // The text of a DOCX archive held in memory. Raises RuntimeError with
    // "DOCX 檔案無法讀取：" + cause (no archive, no word/document.xml),
    // "DOCX 正文內容超過安全限制" (document XML over the limit, declared or actual) or
    // "DOCX 內容格式不正確：" + cause (malformed XML, a DTD, nesting too deep).
    QString text_from_bytes(const QByteArray& archive) const;
    // The text of the document XML itself.
    static QString text_from_document_xml(const QByteArray& xml);

    qint64 max_document_xml_bytes;
};
