/*
 * Turns a DOCX archive held in memory into plain lines. text_from_bytes opens the archive over the
 * caller's buffer, finds word/document.xml and reads it in bounded chunks. It then hands that XML
 * to text_from_document_xml, which streams it through QXmlStreamReader, rejects any DTD or too
 * deep nesting, and feeds start, end and character events to a ParagraphCollector. The collector
 * keeps a stack of open elements next to the list of paragraphs. Every failure surfaces as a
 * RuntimeError from unreadable, too_large or malformed, except that text_from_file lets
 * StoreTooLargeError through unchanged.
 */
#include "app/import_export/docx_text_reader.h"

#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/common/text.h"

#include <QList>
#include <QStringList>
#include <QXmlStreamReader>
#include <memory>
#include <zip.h>

namespace {

// Elements count as Word markup only in this namespace. A p or t from any other namespace is still
// pushed on the element stack, but it never opens a paragraph or takes text.
const QString WORD_NAMESPACE = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
constexpr const char* DOCUMENT_MEMBER = "word/document.xml";
constexpr zip_uint64_t READ_CHUNK = 64 * 1024;
// Real documents nest a few dozen elements deep (tables in tables); far deeper is hostile input.
constexpr int MAX_XML_DEPTH = 1000;

[[noreturn]] void unreadable(const QString& cause) {
    throw RuntimeError(QStringLiteral("DOCX 檔案無法讀取：") + cause);
}
[[noreturn]] void too_large() { throw RuntimeError(QStringLiteral("DOCX 正文內容超過安全限制")); }
[[noreturn]] void malformed(const QString& cause) {
    throw RuntimeError(QStringLiteral("DOCX 內容格式不正確：") + cause);
}

QString zip_error_text(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// Wraps the bytes in a libzip buffer source (freep 0, so libzip never frees them) and opens it
// read-only. If opening fails, the source still belongs to this code, hence zip_source_free before
// throwing. On success the archive owns the source, and zip_discard in ArchiveCloser releases
// both.
Archive open_archive(const QByteArray& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The buffer is not copied; `bytes` outlives the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    if (!source) {
        const QString cause = zip_error_text(&error);
        zip_error_fini(&error);
        unreadable(cause);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        const QString cause = zip_error_text(&error);
        zip_error_fini(&error);
        unreadable(cause);
    }
    zip_error_fini(&error);
    return Archive(archive);
}

// Reads the member in chunks and stops as soon as more than `limit` bytes come out, so that a
// member whose declared size lies cannot inflate without bound.
QByteArray read_member(zip_t* archive, zip_int64_t index, qint64 limit) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        unreadable(QString::fromUtf8(zip_strerror(archive)));
    // A declared size already above the limit fails before any decompression. Members without a
    // valid size skip this check and rely on the running count in the loop.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > static_cast<zip_uint64_t>(limit)) too_large();

    const Member member(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!member) unreadable(QString::fromUtf8(zip_strerror(archive)));
    QByteArray data;
    if (stat.valid & ZIP_STAT_SIZE) data.reserve(static_cast<qsizetype>(stat.size));
    QByteArray chunk(static_cast<qsizetype>(READ_CHUNK), Qt::Uninitialized);
    for (;;) {
        const zip_int64_t n = zip_fread(member.get(), chunk.data(), READ_CHUNK);
        if (n < 0) unreadable(QString::fromUtf8(zip_file_strerror(member.get())));
        if (n == 0) break;
        // Checked before appending. With a limit of 30,000,000, 457 full 64 KiB chunks hold
        // 29,949,952 bytes. A 458th full chunk would make 30,015,488, so too_large fires, whatever
        // size the member declared.
        if (data.size() + n > limit) too_large();
        data.append(chunk.constData(), static_cast<qsizetype>(n));
    }
    return data;
}

// One line per paragraph. A paragraph nested in another (a text box) gives its own line, and its
// text also counts for the enclosing paragraph, as every text element inside a paragraph does.
class ParagraphCollector {
public:
    explicit ParagraphCollector(qint64 max_characters) : max_characters_(max_characters) {}

    // Pushes one Element per start tag in any namespace, so end_element always has one to pop.
    // Marking the parent's had_child first is what later stops characters from taking text out of
    // a t that contains child elements.
    void start_element(const QXmlStreamReader& xml) {
        Element* parent = elements_.isEmpty() ? nullptr : &elements_.last();
        if (parent) parent->had_child = true;
        Element element;
        if (xml.namespaceUri() == WORD_NAMESPACE) {
            const QStringView name = xml.name();
            element.is_text = name == u"t";
            if (name == u"p") {
                element.paragraph = static_cast<int>(paragraphs_.size());
                paragraphs_.append(Paragraph());
                open_paragraphs_.append(element.paragraph);
            } else if (name == u"pPr" && parent && parent->paragraph >= 0) {
                // Only the first pPr of a paragraph, and in it the first pStyle, give its style.
                Paragraph& paragraph = paragraphs_[parent->paragraph];
                // Only the first pPr gets properties_of; a later pPr keeps -1, so any pStyle
                // inside it is ignored.
                if (!paragraph.properties_seen) element.properties_of = parent->paragraph;
                paragraph.properties_seen = true;
            } else if (name == u"pStyle" && parent && parent->properties_of >= 0) {
                Paragraph& paragraph = paragraphs_[parent->properties_of];
                if (!paragraph.style_seen) paragraph.style = xml.attributes().value(WORD_NAMESPACE, QStringLiteral("val")).toString();
                paragraph.style_seen = true;
            }
        }
        elements_.append(element);
    }

    void end_element() {
        // Paragraphs close in the reverse order of opening, so removeLast drops exactly the index
        // this element pushed.
        if (elements_.last().paragraph >= 0) open_paragraphs_.removeLast();
        elements_.removeLast();
    }

    void characters(QStringView text) {
        if (elements_.isEmpty() || !elements_.last().is_text || elements_.last().had_child) return;
        // Text goes to every open paragraph and counts once per paragraph against max_characters_.
        // For example, 10 characters in a text-box paragraph nested in an outer paragraph add 20
        // to the total.
        for (const int index : open_paragraphs_) {
            total_characters_ += text.size();
            if (total_characters_ > max_characters_) too_large();
            paragraphs_[index].text.append(text);
        }
    }

    qsizetype depth() const { return elements_.size(); }

    QString text() const {
        QStringList lines;
        lines.reserve(paragraphs_.size());
        for (const Paragraph& paragraph : paragraphs_) {
            // Styles compare case-folded, so Title and TITLE both mark the title. A paragraph
            // whose text is only white space keeps its plain text with no marker, so no empty
            // heading is produced.
            const QString style = text::case_fold(paragraph.style);
            const bool has_text = !text::trimmed(paragraph.text).isEmpty();
            if (has_text && style == u"title") lines.append(QStringLiteral("# ") + paragraph.text);
            else if (has_text && (style == u"heading1" || style == u"heading 1")) lines.append(QStringLiteral("## ") + paragraph.text);
            else lines.append(paragraph.text);
        }
        return lines.join(QLatin1Char('\n'));
    }

private:
    struct Paragraph {
        QString text;
        QString style;
        bool properties_seen = false;
        bool style_seen = false;
    };
    struct Element {
        bool is_text = false;
        bool had_child = false;
        int paragraph = -1;      // the paragraph this element is
        int properties_of = -1;  // the paragraph whose first pPr this element is
    };

    QList<Paragraph> paragraphs_;
    QList<Element> elements_;
    QList<int> open_paragraphs_;
    qint64 total_characters_ = 0;
    qint64 max_characters_;
};

}  // namespace

DocxTextReader::DocxTextReader(qint64 max_document_xml_bytes_) : max_document_xml_bytes(max_document_xml_bytes_) {}

// Only the file read sits in the try. StoreTooLargeError is rethrown as is, any other read failure
// becomes an unreadable error, and errors from parsing come from text_from_bytes unchanged.
QString DocxTextReader::text_from_file(const QString& path, qint64 max_file_bytes) const {
    QByteArray bytes;
    try {
        bytes = read_file_bytes(path, max_file_bytes);
    } catch (const StoreTooLargeError&) {
        throw;
    } catch (const std::exception& error) {
        unreadable(error_message(error));
    }
    return text_from_bytes(bytes);
}

QString DocxTextReader::text_from_bytes(const QByteArray& bytes) const {
    const Archive archive = open_archive(bytes);
    const zip_int64_t index = zip_name_locate(archive.get(), DOCUMENT_MEMBER, 0);
    if (index < 0) unreadable(QStringLiteral("找不到 word/document.xml"));
    const QByteArray xml = read_member(archive.get(), index, max_document_xml_bytes);
    return text_from_document_xml(xml);
}

QString DocxTextReader::text_from_document_xml(const QByteArray& xml) {
    // The collector's character limit is the XML size with a floor of 1024: a 500-byte XML allows
    // 1024 characters, a 2,000,000-byte one allows 2,000,000.
    QXmlStreamReader reader(xml);
    // Bounds the text gathered, also when paragraphs nest and text counts for each of them.
    ParagraphCollector collector(qMax<qint64>(xml.size(), 1024));
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Entity declarations could expand to huge text; a Word document never has a DTD.
            malformed(QStringLiteral("不接受 DTD 宣告"));
        case QXmlStreamReader::StartElement:
            // Checked before pushing, so elements at depth MAX_XML_DEPTH are accepted and the next
            // nested start tag throws.
            if (collector.depth() >= MAX_XML_DEPTH) malformed(QStringLiteral("XML 巢狀層級過深"));
            collector.start_element(reader);
            break;
        case QXmlStreamReader::EndElement:
            collector.end_element();
            break;
        case QXmlStreamReader::Characters:
            collector.characters(reader.text());
            break;
        default:
            break;
        }
    }
    // A parse error makes atEnd true and ends the loop. It is reported here, and any text gathered
    // so far is dropped.
    if (reader.hasError()) malformed(reader.errorString());
    return collector.text();
}
