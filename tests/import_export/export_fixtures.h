#pragma once
// Small helpers for the export tests: books with data files, and a look inside written packages.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

namespace export_fixtures {

// Writes <book>/data/<name>.
void write_data_file(const QString& book_root, const QString& name, const QByteArray& bytes);

// The members of a ZIP archive in stored order: (name, uncompressed bytes).
QList<QPair<QString, QByteArray>> zip_members(const QByteArray& archive);
QByteArray zip_member(const QByteArray& archive, const QString& name);

// One paragraph of a WordprocessingML body as written.
struct WordParagraph {
    QString style;      // the pStyle value, empty without paragraph properties
    QString text;       // all text elements joined
    int runs = 0;       // number of runs
    bool operator==(const WordParagraph&) const = default;
};
// The body paragraphs of word/document.xml; a parse error fails the calling test.
QList<WordParagraph> word_paragraphs(const QByteArray& document_xml);

// The attributes (qualified name -> value) of every element with this local name, in document order.
QList<QMap<QString, QString>> xml_elements(const QByteArray& xml, const QString& local_name);
// Whether every member of the archive is stored deflated.
bool all_members_deflated(const QByteArray& archive);

// Names of the entries of a folder, hidden ones included.
QStringList folder_entries(const QString& folder);

}  // namespace export_fixtures
