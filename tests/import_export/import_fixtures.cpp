/*
 * Builds inputs for the import tests. zip_archive writes members into a libzip archive inside a
 * temporary folder and reads the file back as bytes, and docx packs document XML into such an
 * archive. with_declared_size patches the size fields of an archive made this way, and paragraph
 * output is meant as the body passed to document_xml. make_book saves a novel where a book keeps
 * it, and titles and contents flatten its chapters for comparisons.
 */
#include "tests/import_export/import_fixtures.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zip.h>

namespace fixtures {

QByteArray zip_archive(const QList<Member>& members) {
    // QTemporaryDir deletes the folder when it goes out of scope, so the archive is read back from
    // it before the function returns.
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath("archive.zip"));
    int error = 0;
    // ZIP_TRUNCATE empties any existing file, and on failure libzip leaves its error code in
    // `error` and returns null.
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        ADD_FAILURE() << "zip_open failed: " << error;
        return {};
    }
    for (const Member& member : members) {
        // The bytes stay alive in `members` until zip_close has written them.
        zip_source_t* source = zip_source_buffer(archive, member.second.constData(), member.second.size(), 0);
        // A source that zip_file_add rejects still belongs to the caller and is freed here. That
        // member is left out, but the loop goes on and the test is already marked failed.
        if (!source || zip_file_add(archive, member.first.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            ADD_FAILURE() << "zip_file_add failed: " << zip_strerror(archive);
            if (source) zip_source_free(source);
        }
    }
    // On success zip_close writes and frees the archive. On failure the handle is still open and
    // must be released with zip_discard.
    if (zip_close(archive) != 0) {
        ADD_FAILURE() << "zip_close failed: " << zip_strerror(archive);
        zip_discard(archive);
        return {};
    }
    QFile file(folder.filePath("archive.zip"));
    // If the file cannot be opened the failure is recorded and readAll yields empty bytes.
    if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read the archive";
    return file.readAll();
}

QByteArray document_xml(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
           "<w:body>" + body + "</w:body></w:document>";
}

QByteArray paragraph(const QString& text, const QString& style) {
    QByteArray xml = "<w:p>";
    // The paragraph properties are written only when a style is given, so an empty style yields a
    // bare paragraph.
    if (!style.isEmpty()) xml += "<w:pPr><w:pStyle w:val=\"" + style.toUtf8() + "\"/></w:pPr>";
    // Escaping turns text such as "a<b" into "a&lt;b", and xml:space="preserve" keeps leading and
    // trailing spaces in the run.
    xml += "<w:r><w:t xml:space=\"preserve\">" + text.toHtmlEscaped().toUtf8() + "</w:t></w:r></w:p>";
    return xml;
}

QByteArray docx(const QByteArray& document) {
    return zip_archive({{"word/document.xml", document},
                        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"}});
}

// The archive is taken by value, so the caller's bytes stay unchanged.
QByteArray with_declared_size(QByteArray archive, quint32 size) {
    // Local file header: signature PK\3\4, uncompressed size at offset 22.
    EXPECT_TRUE(archive.startsWith("PK\x03\x04"));
    // Writes the four size bytes little-endian at offset 22 of the local header that opens the
    // archive.
    qToLittleEndian<quint32>(size, archive.data() + 22);
    // The first central directory entry: signature PK\1\2, uncompressed size at offset 24.
    const qsizetype central = archive.indexOf("PK\x01\x02");
    EXPECT_GT(central, 0);
    // indexOf finds only the first central entry, matching the first member. A result of -1,
    // meaning none was found, skips the write.
    if (central > 0) qToLittleEndian<quint32>(size, archive.data() + central + 24);
    return archive;
}

QString make_book(const QString& folder, const NovelDocument& document) {
    const QString root = QDir(folder).filePath("book");
    // The novel is saved at the path BookPaths derives from the book root, and that root is what
    // callers get back.
    NovelRepository(BookPaths(root).novel()).save(document);
    return root;
}

QStringList titles(const NovelDocument& document) {
    QStringList result;
    // One entry per chapter, in chapter order.
    for (const Chapter& chapter : document.chapters) result.append(chapter.title);
    return result;
}

QStringList contents(const NovelDocument& document) {
    QStringList result;
    // One entry per chapter, in chapter order.
    for (const Chapter& chapter : document.chapters) result.append(chapter.content);
    return result;
}

}  // namespace fixtures
