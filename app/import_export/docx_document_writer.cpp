/*
 * Builds a minimal WordprocessingML package: a content-types part, two relationship parts, a
 * document part with one paragraph per DocxParagraph, and a styles part with Normal, a title style
 * and a first-level heading style. package calls each part builder and zips the five results at
 * fixed paths; the relationship targets and the content-type overrides name those same paths, so
 * renaming a part means changing all three places. Every part goes through xml_part, and paragraph
 * text is first filtered by xml_safe so that no character outside the XML character set is
 * written.
 */
#include "app/import_export/docx_document_writer.h"

#include "app/common/text.h"
#include "app/common/zip_archive.h"

#include <QXmlStreamWriter>

namespace {

// Namespace and relationship-type URIs from the Office Open XML standard; readers match them as
// exact strings.
const QString W_NS = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString CONTENT_TYPES_NS = QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types");
const QString RELATIONSHIPS_NS = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");
const QString OFFICE_DOCUMENT_TYPE =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument");
const QString STYLES_TYPE = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles");

// Runs `body` between the XML declaration and the end of the document.
template <typename Body>
QByteArray xml_part(bool standalone, Body&& body) {
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    // The flag adds standalone="yes" to the declaration; the document and styles parts use it, the
    // package-level parts do not.
    if (standalone) {
        writer.writeStartDocument(QStringLiteral("1.0"), true);
    } else {
        writer.writeStartDocument(QStringLiteral("1.0"));
    }
    body(writer);
    writer.writeEndDocument();
    return bytes;
}

// Each relationship part holds a single relationship with the fixed id rId1, so the id only has to
// be unique within its own part.
QByteArray relationships_part(const QString& type, const QString& target) {
    return xml_part(false, [&](QXmlStreamWriter& writer) {
        writer.writeDefaultNamespace(RELATIONSHIPS_NS);
        writer.writeStartElement(RELATIONSHIPS_NS, QStringLiteral("Relationships"));
        writer.writeEmptyElement(RELATIONSHIPS_NS, QStringLiteral("Relationship"));
        writer.writeAttribute(QStringLiteral("Id"), QStringLiteral("rId1"));
        writer.writeAttribute(QStringLiteral("Type"), type);
        writer.writeAttribute(QStringLiteral("Target"), target);
        writer.writeEndElement();
    });
}

// The val attribute goes in the w namespace, as w:val, which is how WordprocessingML expects it.
void write_val(QXmlStreamWriter& writer, const QString& element, const QString& value) {
    writer.writeEmptyElement(W_NS, element);
    writer.writeAttribute(W_NS, QStringLiteral("val"), value);
}

// outline_level: -1 for none, else 0-based (0 = the first level of the document outline).
void write_style(QXmlStreamWriter& writer, const QString& id, const QString& name, bool is_default, int size,
                 int outline_level = -1) {
    writer.writeStartElement(W_NS, QStringLiteral("style"));
    writer.writeAttribute(W_NS, QStringLiteral("type"), QStringLiteral("paragraph"));
    if (is_default) writer.writeAttribute(W_NS, QStringLiteral("default"), QStringLiteral("1"));
    writer.writeAttribute(W_NS, QStringLiteral("styleId"), id);
    write_val(writer, QStringLiteral("name"), name);
    // The default style gets only a name, so its size argument is ignored (Normal passes 0); other
    // styles inherit from Normal and are bold with sz in half-points, e.g. 36 gives 18 pt.
    if (!is_default) {
        write_val(writer, QStringLiteral("basedOn"), QStringLiteral("Normal"));
        // Level 0 is the top level of the document outline.
        if (outline_level >= 0) {
            writer.writeStartElement(W_NS, QStringLiteral("pPr"));
            write_val(writer, QStringLiteral("outlineLvl"), QString::number(outline_level));
            writer.writeEndElement();
        }
        writer.writeStartElement(W_NS, QStringLiteral("rPr"));
        writer.writeEmptyElement(W_NS, QStringLiteral("b"));
        write_val(writer, QStringLiteral("sz"), QString::number(size));
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

void write_paragraph(QXmlStreamWriter& writer, const DocxParagraph& paragraph) {
    writer.writeStartElement(W_NS, QStringLiteral("p"));
    // An empty style leaves the paragraph on the default style.
    if (!paragraph.style.isEmpty()) {
        writer.writeStartElement(W_NS, QStringLiteral("pPr"));
        write_val(writer, QStringLiteral("pStyle"), paragraph.style);
        writer.writeEndElement();
    }
    const QString text = DocxDocumentWriter::xml_safe(paragraph.text);
    // When filtering leaves no text, the paragraph is written without a run, so it stays as an
    // empty line.
    if (!text.isEmpty()) {
        writer.writeStartElement(W_NS, QStringLiteral("r"));
        writer.writeStartElement(W_NS, QStringLiteral("t"));
        // xml:space="preserve" keeps leading, trailing and repeated spaces, which readers would
        // otherwise collapse.
        writer.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
        writer.writeCharacters(text);
        writer.writeEndElement();
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// The Char production of XML 1.0; other control characters such as U+0001, and U+FFFE and U+FFFF,
// are excluded.
bool is_xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

QByteArray DocxDocumentWriter::content_types_xml() {
    return xml_part(false, [](QXmlStreamWriter& writer) {
        writer.writeDefaultNamespace(CONTENT_TYPES_NS);
        writer.writeStartElement(CONTENT_TYPES_NS, QStringLiteral("Types"));
        const auto add = [&](const QString& element, const QString& key, const QString& value, const QString& type) {
            writer.writeEmptyElement(CONTENT_TYPES_NS, element);
            writer.writeAttribute(key, value);
            writer.writeAttribute(QStringLiteral("ContentType"), type);
        };
        add(QStringLiteral("Default"), QStringLiteral("Extension"), QStringLiteral("rels"),
            QStringLiteral("application/vnd.openxmlformats-package.relationships+xml"));
        add(QStringLiteral("Default"), QStringLiteral("Extension"), QStringLiteral("xml"),
            QStringLiteral("application/xml"));
        add(QStringLiteral("Override"), QStringLiteral("PartName"), QStringLiteral("/word/document.xml"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"));
        add(QStringLiteral("Override"), QStringLiteral("PartName"), QStringLiteral("/word/styles.xml"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"));
        writer.writeEndElement();
    });
}

QByteArray DocxDocumentWriter::package_relationships_xml() {
    return relationships_part(OFFICE_DOCUMENT_TYPE, QStringLiteral("word/document.xml"));
}

QByteArray DocxDocumentWriter::document_relationships_xml() {
    return relationships_part(STYLES_TYPE, QStringLiteral("styles.xml"));
}

QByteArray DocxDocumentWriter::document_xml(const QList<DocxParagraph>& paragraphs) {
    // The w prefix is declared before the root element, so it appears on w:document and every
    // child reuses it.
    QByteArray xml = xml_part(true, [&](QXmlStreamWriter& writer) {
        writer.writeNamespace(W_NS, QStringLiteral("w"));
        writer.writeStartElement(W_NS, QStringLiteral("document"));
        writer.writeStartElement(W_NS, QStringLiteral("body"));
        for (const DocxParagraph& paragraph : paragraphs) write_paragraph(writer, paragraph);
        // sectPr is written as the last child of body, after all paragraphs.
        writer.writeStartElement(W_NS, QStringLiteral("sectPr"));
        // A4 in twentieths of a point.
        writer.writeEmptyElement(W_NS, QStringLiteral("pgSz"));
        writer.writeAttribute(W_NS, QStringLiteral("w"), QStringLiteral("11906"));
        writer.writeAttribute(W_NS, QStringLiteral("h"), QStringLiteral("16838"));
        writer.writeEndElement();
        writer.writeEndElement();
        writer.writeEndElement();
    });
    // Text is escaped for "&", "<" and ">" only. QXmlStreamWriter also writes a double quote in
    // text as "&quot;"; the part's own attribute values hold none, so every "&quot;" here is a
    // quote of the text (a literal "&quot;" typed by the author was written as "&amp;quot;").
    return xml.replace("&quot;", "\"");
}

QByteArray DocxDocumentWriter::styles_xml() {
    return xml_part(true, [](QXmlStreamWriter& writer) {
        writer.writeNamespace(W_NS, QStringLiteral("w"));
        writer.writeStartElement(W_NS, QStringLiteral("styles"));
        write_style(writer, QStringLiteral("Normal"), QStringLiteral("Normal"), true, 0);
        // The title style is bold at 36 half-points with no outline level, so it is not part of
        // the document outline; the heading style gets 28 and level 0.
        write_style(writer, TITLE_STYLE, QStringLiteral("Title"), false, 36);
        // "heading 1" is the built-in name by which Word and LibreOffice know the style; the outline
        // level makes its paragraphs real headings (navigator, table of contents), not just styled text.
        write_style(writer, HEADING1_STYLE, QStringLiteral("heading 1"), false, 28, 0);
        writer.writeEndElement();
    });
}

QByteArray DocxDocumentWriter::package(const QList<DocxParagraph>& paragraphs) {
    // Each entry is a path inside the archive and that part's bytes; the content-types part is
    // listed first.
    return build_zip_archive({
        {QStringLiteral("[Content_Types].xml"), content_types_xml()},
        {QStringLiteral("_rels/.rels"), package_relationships_xml()},
        {QStringLiteral("word/document.xml"), document_xml(paragraphs)},
        {QStringLiteral("word/_rels/document.xml.rels"), document_relationships_xml()},
        {QStringLiteral("word/styles.xml"), styles_xml()},
    });
}

QString DocxDocumentWriter::xml_safe(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (::text::pair_at(text, i)) {
            out.append(c);
            out.append(text.at(++i));
        } else if (!c.isSurrogate() && is_xml_char(c.unicode())) {
            out.append(c);
        }
    }
    return out;
}
