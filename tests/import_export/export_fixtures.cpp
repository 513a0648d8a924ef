/*
 * Helpers the export tests use to set up books and look inside what an export wrote. ZIP packages
 * are unpacked through the app's ZipReader, while all_members_deflated opens them with libzip to
 * read each member's compression method. The XML helpers stream through QXmlStreamReader. On a
 * problem, the ZIP and XML readers record a non-fatal failure with ADD_FAILURE and return whatever
 * they gathered, so the caller's own comparison fails as well.
 */
#include "tests/import_export/export_fixtures.h"

#include "app/books/book_paths.h"
#include "app/common/zip_archive.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <zip.h>

namespace export_fixtures {

namespace {
// word_paragraphs matches elements and the pStyle val attribute by this URI, never by prefix.
const QString W_NS = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
}

void write_data_file(const QString& book_root, const QString& name, const QByteArray& bytes) {
    testenv::write_file(BookPaths(book_root).data_file(name), bytes);
}

QList<QPair<QString, QByteArray>> zip_members(const QByteArray& archive) {
    QList<QPair<QString, QByteArray>> members;
    // Each member is read with a 10,000,000-byte cap. If opening or reading fails, the members
    // read before the failure are returned.
    try {
        const ZipReader reader(archive);
        const QList<ZipEntryInfo> entries = reader.entries();
        for (qsizetype i = 0; i < entries.size(); ++i) members.append({entries[i].name, reader.read(i, 10'000'000)});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "cannot read the archive: " << error.what();
    }
    return members;
}

QByteArray zip_member(const QByteArray& archive, const QString& name) {
    for (const auto& [member, bytes] : zip_members(archive)) {
        if (member == name) return bytes;
    }
    ADD_FAILURE() << "no member " << name.toStdString();
    return {};
}

// A paragraph starts at each w:p start tag, and later pStyle, r and t elements go to the paragraph
// opened last. So runs after a nested text-box paragraph are counted on the nested one. Elements
// before the first paragraph are ignored, and of several pStyle the last one sets the style.
QList<WordParagraph> word_paragraphs(const QByteArray& document_xml) {
    QList<WordParagraph> paragraphs;
    QXmlStreamReader reader(document_xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.namespaceUri() != W_NS) continue;
        const auto name = reader.name();
        if (name == u"p") {
            paragraphs.append(WordParagraph{});
        } else if (name == u"pStyle" && !paragraphs.isEmpty()) {
            paragraphs.last().style = reader.attributes().value(W_NS, QStringLiteral("val")).toString();
        } else if (name == u"r" && !paragraphs.isEmpty()) {
            ++paragraphs.last().runs;
        } else if (name == u"t" && !paragraphs.isEmpty()) {
            paragraphs.last().text += reader.readElementText();
        }
    }
    if (reader.hasError()) ADD_FAILURE() << "document.xml: " << reader.errorString().toStdString();
    return paragraphs;
}

// Matches the local name in any namespace. Keys keep the prefix as written, such as w:val.
QList<QMap<QString, QString>> xml_elements(const QByteArray& xml, const QString& local_name) {
    QList<QMap<QString, QString>> found;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != local_name) continue;
        QMap<QString, QString> attributes;
        for (const QXmlStreamAttribute& attribute : reader.attributes())
            attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
        found.append(attributes);
    }
    if (reader.hasError()) ADD_FAILURE() << "XML: " << reader.errorString().toStdString();
    return found;
}

bool all_members_deflated(const QByteArray& archive) {
    zip_error_t error;
    zip_error_init(&error);
    // The zero flag stops libzip from freeing the QByteArray's buffer, which must outlive the
    // archive. If the open fails, the source is still ours and is freed below; otherwise zip_close
    // releases it. An empty archive, a failed stat or any non-deflate member gives false.
    zip_source_t* source = zip_source_buffer_create(archive.constData(), archive.size(), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        if (source) zip_source_free(source);
        return false;
    }
    bool deflated = zip_get_num_entries(zip, 0) > 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        deflated = deflated && zip_stat_index(zip, i, 0, &stat) == 0 && stat.comp_method == ZIP_CM_DEFLATE;
    }
    zip_close(zip);
    return deflated;
}

QStringList folder_entries(const QString& folder) {
    // Sorted by name, with hidden and system entries included, so comparisons don't depend on the
    // file system's listing order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace export_fixtures
