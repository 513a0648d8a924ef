#pragma once
// Writes a minimal Word document (.docx): a list of paragraphs, each with an optional paragraph
// style out of "Title" and "Heading1", packed with the content types, relationships and the
// styles part that Word and LibreOffice need to recognise those styles.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct DocxParagraph {
    QString text;
    QString style;  // "Title", "Heading1" or empty (no paragraph properties)
};

class DocxDocumentWriter {
public:
    static inline const QString TITLE_STYLE = QStringLiteral("Title");
    static inline const QString HEADING1_STYLE = QStringLiteral("Heading1");

    // The whole package as ZIP bytes (deflated): [Content_Types].xml, _rels/.rels,
    // word/document.xml, word/_rels/document.xml.rels, word/styles.xml, in this order.
    // Raises RuntimeError with the cause when the archive cannot be built.
    static QByteArray package(const QList<DocxParagraph>& paragraphs);

    static QByteArray content_types_xml();
    static QByteArray package_relationships_xml();
    static QByteArray document_xml(const QList<DocxParagraph>& paragraphs);
    static QByteArray document_relationships_xml();
    static QByteArray styles_xml();

    // The text without the characters XML 1.0 cannot hold (controls other than tab, LF and CR,
    // unpaired surrogates, U+FFFE and U+FFFF). They are dropped, not replaced: a Word paragraph
    // has no way to show them anyway.
    static QString xml_safe(const QString& text);
};
