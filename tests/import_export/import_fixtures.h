#pragma once
// Small files for the import tests: ZIP archives built with libzip, Word document XML and books.
#include "app/chapters/novel_document.h"

#include "app/common/errors.h"
#include "tests/common/qstring_printer.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <ostream>

namespace fixtures {

using Member = QPair<QByteArray, QByteArray>;  // name as stored in the archive, bytes

// A ZIP archive (deflated members, in this order).
QByteArray zip_archive(const QList<Member>& members);
// A minimal DOCX: word/document.xml (first member) plus the usual content-types member.
QByteArray docx(const QByteArray& document_xml);
// A WordprocessingML document with the given body.
QByteArray document_xml(const QByteArray& body);
// A paragraph, with a style when given.
QByteArray paragraph(const QString& text, const QString& style = QString());
// Sets the uncompressed size recorded for the archive's first member (local and central headers).
QByteArray with_declared_size(QByteArray archive, quint32 size);

// A book folder holding data/novel.json with this novel; returns the book root.
QString make_book(const QString& folder, const NovelDocument& document);
// The titles of the chapters.
QStringList titles(const NovelDocument& document);
QStringList contents(const NovelDocument& document);

// The message of the RuntimeError that `action` raises, or "<no error>".
template <typename Action>
QString runtime_error_of(Action&& action) {
    try {
        action();
    } catch (const RuntimeError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace fixtures
