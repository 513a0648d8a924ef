/*
 * Tests the export formats (plain text, Markdown, JSON and Word) by writing a real file and
 * comparing its bytes or its parsed parts with what is expected. Most tests first build a book
 * folder with fixtures::make_book and write characters.json into its data folder, then call
 * NovelExportService::load_sections. That order matters because the sections hold the data read at
 * load time; a later change to a data file only shows up after load_sections is called again. The
 * last test checks DocxDocumentWriter::xml_safe on its own.
 */
#include "app/chapters/novel_repository.h"
#include "app/common/json_store.h"
#include "app/import_export/docx_document_writer.h"
#include "app/import_export/novel_export_service.h"
#include "tests/import_export/export_fixtures.h"
#include "tests/import_export/import_fixtures.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using export_fixtures::WordParagraph;

namespace {

// The same data twice: as it is stored, and as the text and Markdown exports should print it, with
// a two-space indent, keys in stored order and non-ASCII kept as it is.
const QByteArray CHARACTERS_JSON = R"([{"name": "林霧", "age": 17, "tags": []}])";
const QString CHARACTERS_TEXT = QStringLiteral("[\n  {\n    \"name\": \"林霧\",\n    \"age\": 17,\n    \"tags\": []\n  }\n]");

// The first chapter's inner line starts with two ideographic spaces, which every format must keep,
// since only the ends of the text are trimmed.
NovelDocument sample_document() {
    return NovelDocument(QStringLiteral("霧港紀事"),
                         {Chapter(QStringLiteral("第一章 霧起"), QStringLiteral("雨下著。\n\u3000\u3000她抬頭。")),
                          // Trailing blank lines, an ideographic space and blanks: the export ends after "最後一行".
                          Chapter(QStringLiteral("第二章"), QStringLiteral("*最後* <b> & 一行\n\n\u3000\n  \n\n"))});
}

// Defaults to sample_document, so the book built from it and the document being exported hold the
// same chapters.
struct ExportCase {
    NovelDocument document = sample_document();
    QString book_root;
    ExportSections sections;
};

// A book whose data folder holds characters.json.
ExportCase book_with_characters(const TempFolder& folder) {
    // Builds the book, then writes the data file, then loads the sections, so that the sections
    // see characters.json.
    ExportCase result;
    result.book_root = fixtures::make_book(folder.path(), result.document);
    export_fixtures::write_data_file(result.book_root, "characters.json", CHARACTERS_JSON);
    result.sections = NovelExportService(result.book_root).load_sections({QStringLiteral("characters")});
    return result;
}

// Returns the raw bytes rather than a string, so that tests can check whether a byte order mark is
// present.
QByteArray export_bytes(const ExportCase& setup, const QString& format, const QString& target) {
    NovelExportService(setup.book_root).export_document(setup.document, target, format, setup.sections);
    return testenv::read_file(target);
}

// Blocks are separated by two blank lines. A section is headed by its name in 【】, and each chapter
// title is followed by one blank line. The whitespace at the end of the second chapter shrinks to
// a single line feed after "一行".
TEST(NovelExportFormats, TextHasByteOrderMarkBlocksAndOneFinalLineFeed) {
    TempFolder folder;
    const ExportCase setup = book_with_characters(folder);
    const QByteArray bytes = export_bytes(setup, QStringLiteral("txt"), folder.file("out/霧港紀事.txt"));
    const QString expected = QStringLiteral("霧港紀事\n\n\n【人物完整資料】\n") + CHARACTERS_TEXT +
                             QStringLiteral("\n\n\n第一章 霧起\n\n雨下著。\n\u3000\u3000她抬頭。\n\n\n第二章\n\n*最後* <b> & 一行\n");
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF") + expected.toUtf8());
}

// Markdown uses # for the title and ## for sections and chapters. Section data sits in a json
// fence, and chapter text keeps *, < and & unescaped. Unlike the text export, there is no byte
// order mark.
TEST(NovelExportFormats, MarkdownFencesSectionsAndLeavesChapterTextUnescaped) {
    TempFolder folder;
    const ExportCase setup = book_with_characters(folder);
    const QByteArray bytes = export_bytes(setup, QStringLiteral("md"), folder.file("霧港紀事.md"));
    const QString expected = QStringLiteral("# 霧港紀事\n\n## 人物完整資料\n\n```json\n") + CHARACTERS_TEXT +
                             QStringLiteral("\n```\n\n## 第一章 霧起\n\n雨下著。\n\u3000\u3000她抬頭。\n\n## 第二章\n\n*最後* <b> & 一行\n");
    EXPECT_EQ(QString::fromUtf8(bytes), expected);
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
}

// With no book root, no sections and no chapters, the output is the title with its two trailing
// spaces trimmed, plus one line feed.
TEST(NovelExportFormats, TextOfTitleOnlyStillEndsWithOneLineFeed) {
    TempFolder folder;
    const QString target = folder.file("empty.txt");
    NovelExportService().export_document(NovelDocument(QStringLiteral("空書  ")), target, QStringLiteral("txt"));
    EXPECT_EQ(testenv::read_file(target), QByteArray("\xEF\xBB\xBF") + QStringLiteral("空書\n").toUtf8());
}

// The format name is matched regardless of case ("JSON"). With no sections, the export is byte for
// byte what NovelRepository::save writes for the same document.
TEST(NovelExportFormats, JsonWithoutSectionsIsTheNovelStoreLayout) {
    TempFolder folder;
    const NovelDocument document = sample_document();
    const QString target = folder.file("out.json");
    NovelExportService(fixtures::make_book(folder.path(), document))
        .export_document(document, target, QStringLiteral("JSON"));
    // Saved under its own folder so that it does not overwrite the book made above.
    const QString store = folder.file("reference/novel.json");
    NovelRepository(store).save(document);
    EXPECT_EQ(testenv::read_file(target), testenv::read_file(store));
}

// The sections are requested as world, then characters, and the package lists them in that order
// rather than alphabetically.
TEST(NovelExportFormats, JsonWithSectionsIsTheSelectionPackage) {
    TempFolder folder;
    ExportCase setup = book_with_characters(folder);
    // Object keys keep their stored order, not sorted.
    export_fixtures::write_data_file(setup.book_root, "world.json", R"({"format_version": 1, "entries": [], "a": "甲"})");
    setup.sections = NovelExportService(setup.book_root).load_sections({QStringLiteral("world"), QStringLiteral("characters")});
    const QByteArray bytes = export_bytes(setup, QStringLiteral("json"), folder.file("package.json"));

    // ordered_json keeps keys in insertion order, which is what allows the key order below to be
    // checked.
    const ordered_json package = parse_json(bytes);
    std::vector<std::string> keys;
    for (const auto& item : package.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format_version", "export_type", "exported_at", "novel",
                                              "included_sections", "data"}));
    EXPECT_EQ(package["format_version"], 1);
    EXPECT_EQ(package["export_type"], "solvane_novel_selection");
    // A UTC timestamp to the second, written with an explicit +00:00 offset.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$)"))
                    .match(to_q(package["exported_at"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(package["novel"], setup.document.to_dict());
    EXPECT_EQ(package["included_sections"], ordered_json::parse(R"(["world", "characters"])"));
    EXPECT_EQ(package["data"]["characters"], ordered_json::parse(CHARACTERS_JSON.toStdString()));
    EXPECT_EQ(package["data"].begin().key(), "world");
    EXPECT_EQ(dump_json(package["data"]["world"], JsonTextOptions::python_default()),
              R"({"format_version": 1, "entries": [], "a": "\u7532"})");
    // Indent 2, non-ASCII kept, one final line feed.
    EXPECT_EQ(bytes, dump_json_bytes(package, JsonTextOptions::store()) + "\n");
}

// A document with no chapters still exports a package, with an empty chapters array under novel.
TEST(NovelExportFormats, JsonPackageOfOneSectionWithoutChapters) {
    TempFolder folder;
    const ExportCase setup = book_with_characters(folder);
    const QString target = folder.file("only.json");
    NovelExportService(setup.book_root)
        .export_document(NovelDocument(QStringLiteral("霧港紀事")), target, QStringLiteral("json"), setup.sections);
    const ordered_json package = parse_json(testenv::read_file(target));
    EXPECT_EQ(package["included_sections"], ordered_json::parse(R"(["characters"])"));
    EXPECT_EQ(package["novel"]["chapters"], ordered_json::array());
    EXPECT_EQ(package["data"]["characters"], ordered_json::parse(CHARACTERS_JSON.toStdString()));
}

// The format is again matched regardless of case ("Docx"). With no book root, the archive holds
// exactly five parts in this order, each one compressed with deflate.
TEST(NovelExportFormats, DocxPackageHoldsTheFivePartsInOrder) {
    TempFolder folder;
    const QString target = folder.file("書.docx");
    NovelExportService().export_document(sample_document(), target, QStringLiteral("Docx"));
    const QByteArray archive = testenv::read_file(target);
    QStringList names;
    for (const auto& member : export_fixtures::zip_members(archive)) names.append(member.first);
    EXPECT_EQ(names, (QStringList{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                  "word/_rels/document.xml.rels", "word/styles.xml"}));
    EXPECT_TRUE(export_fixtures::all_members_deflated(archive));

    // Each row: a part, an element in it, and per occurrence the listed attributes as "name=value".
    const struct {
        const char* part;
        const char* element;
        QStringList attributes;
        QList<QStringList> expected;
    } parts[] = {
        {"[Content_Types].xml", "Default", {"Extension", "ContentType"},
         {{"Extension=rels", "ContentType=application/vnd.openxmlformats-package.relationships+xml"},
          {"Extension=xml", "ContentType=application/xml"}}},
        {"[Content_Types].xml", "Override", {"PartName", "ContentType"},
         {{"PartName=/word/document.xml",
           "ContentType=application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"},
          {"PartName=/word/styles.xml",
           "ContentType=application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"}}},
        {"_rels/.rels", "Relationship", {"Id", "Type", "Target"},
         {{"Id=rId1", "Type=http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
           "Target=word/document.xml"}}},
        {"word/_rels/document.xml.rels", "Relationship", {"Id", "Type", "Target"},
         {{"Id=rId1", "Type=http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
           "Target=styles.xml"}}},
        {"word/styles.xml", "style", {"w:type", "w:default", "w:styleId"},
         {{"w:type=paragraph", "w:default=1", "w:styleId=Normal"},
          {"w:type=paragraph", "w:default=", "w:styleId=Title"},
          {"w:type=paragraph", "w:default=", "w:styleId=Heading1"}}},
        {"word/styles.xml", "name", {"w:val"}, {{"w:val=Normal"}, {"w:val=Title"}, {"w:val=heading 1"}}},
        {"word/styles.xml", "basedOn", {"w:val"}, {{"w:val=Normal"}, {"w:val=Normal"}}},
        {"word/styles.xml", "sz", {"w:val"}, {{"w:val=36"}, {"w:val=28"}}},
        {"word/styles.xml", "b", {}, {{}, {}}},
        // Only the heading joins the document outline, at its first level.
        {"word/styles.xml", "outlineLvl", {"w:val"}, {{"w:val=0"}}},
        {"word/document.xml", "pgSz", {"w:w", "w:h"}, {{"w:w=11906", "w:h=16838"}}},
    };
    // For each row, this collects the listed attributes of every occurrence of the element, in
    // document order. The Title and Heading1 rows expect an empty w:default value.
    for (const auto& row : parts) {
        QList<QStringList> found;
        for (const auto& attributes : export_fixtures::xml_elements(export_fixtures::zip_member(archive, row.part), row.element)) {
            QStringList values;
            for (const QString& name : row.attributes) values.append(name + "=" + attributes.value(name));
            found.append(values);
        }
        // The part and element names label a failing row.
        EXPECT_EQ(found, row.expected) << row.part << " " << row.element;
    }
    // The styles part starts with the standalone UTF-8 XML declaration, as the document part does
    // below.
    EXPECT_TRUE(export_fixtures::zip_member(archive, "word/styles.xml")
                    .startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));

    const QByteArray document = export_fixtures::zip_member(archive, "word/document.xml");
    EXPECT_TRUE(document.startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));
    // The section properties holding the page size are the last child of the body.
    EXPECT_TRUE(document.contains("<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body>"));
}

// Line breaks are \r\n, a lone \r, U+2028 and \x0b. "第二行\r\rX" gives three paragraphs, the middle
// one empty, and the final \n adds no paragraph. The third field of each expected row is the run
// count, which is 0 for an empty paragraph.
TEST(NovelExportFormats, DocxBodyHasTitleHeadingsAndOneParagraphPerLine) {
    TempFolder folder;
    const QString book = fixtures::make_book(folder.path(), sample_document());
    // A one-key record, so its pretty-printed JSON gives five paragraphs, one per line, keeping
    // their leading spaces.
    export_fixtures::write_data_file(book, "characters.json", R"([{"name": "林"}])");
    const NovelExportService service(book);
    const NovelDocument document(
        QStringLiteral("霧港紀事"),
        {Chapter(QStringLiteral("第一章"), QStringLiteral("甲 < 乙 & 丙 > 丁\r\n第二行\r\rX\u2028Y\x0bZ\n")),
         Chapter(QStringLiteral("空章")),
         Chapter(QStringLiteral("控\x01制\x1f章"), QStringLiteral(" 前後空白 \n壞\x02字\uFFFE") + QChar(0xD800) +
                                                   QStringLiteral("😀"))});
    const QString target = folder.file("書.docx");
    // The sections come from load_sections on the same service, so the characters block comes
    // before the first chapter.
    service.export_document(document, target, QStringLiteral("docx"), service.load_sections({QStringLiteral("characters")}));
    const QByteArray xml = export_fixtures::zip_member(testenv::read_file(target), "word/document.xml");
    const QString heading = QStringLiteral("Heading1");
    const QList<WordParagraph> expected = {
        {QStringLiteral("Title"), QStringLiteral("霧港紀事"), 1},
        {heading, QStringLiteral("人物完整資料"), 1},
        {{}, QStringLiteral("["), 1},
        {{}, QStringLiteral("  {"), 1},
        {{}, QStringLiteral("    \"name\": \"林\""), 1},
        {{}, QStringLiteral("  }"), 1},
        {{}, QStringLiteral("]"), 1},
        {heading, QStringLiteral("第一章"), 1},
        {{}, QStringLiteral("甲 < 乙 & 丙 > 丁"), 1},
        {{}, QStringLiteral("第二行"), 1},
        {{}, {}, 0},
        {{}, QStringLiteral("X"), 1},
        {{}, QStringLiteral("Y"), 1},
        {{}, QStringLiteral("Z"), 1},
        // A chapter without content: its heading and one empty paragraph.
        {heading, QStringLiteral("空章"), 1},
        {{}, {}, 0},
        // Characters XML 1.0 cannot hold are dropped; a pair of surrogates is one character and stays.
        {heading, QStringLiteral("控制章"), 1},
        {{}, QStringLiteral(" 前後空白 "), 1},
        {{}, QStringLiteral("壞字😀"), 1},
    };
    // word_paragraphs reads each paragraph as its style, its text and its number of runs.
    EXPECT_EQ(export_fixtures::word_paragraphs(xml), expected);
    // The preserve flag on w:t keeps leading and trailing spaces, as in " 前後空白 ".
    EXPECT_TRUE(xml.contains(QStringLiteral("<w:t xml:space=\"preserve\">甲 &lt; 乙 &amp; 丙 &gt; 丁</w:t>").toUtf8()));
    // Only "&", "<" and ">" are escaped: a double quote stays as it is.
    EXPECT_TRUE(xml.contains(QStringLiteral("<w:t xml:space=\"preserve\">    \"name\": \"林\"</w:t>").toUtf8()));
    EXPECT_FALSE(xml.contains("&quot;"));
    // Only styled paragraphs carry properties; an empty paragraph has no run.
    EXPECT_EQ(xml.count("<w:pPr>"), 5);
    EXPECT_EQ(xml.count("<w:p/>"), 2);
}

// The kept set covers tab, line feed, carriage return and the edges of the allowed ranges. It also
// holds two characters outside the Basic Multilingual Plane, each stored as a surrogate pair. The
// dropped set holds the other C0 controls, U+FFFE, U+FFFF and lone surrogates.
TEST(DocxDocumentWriter, XmlSafeDropsOnlyWhatXmlCannotHold) {
    const QString kept = QStringLiteral("\t\n\r !~\u00A0\uD7FF\uE000\uFFFD😀𠀀");
    EXPECT_EQ(DocxDocumentWriter::xml_safe(kept), kept);
    const QString dropped = QStringLiteral("\x00\x01\x08\x0b\x0c\x1f\uFFFE\uFFFF") + QChar(0xDC00) + QChar(0xD800);
    EXPECT_EQ(DocxDocumentWriter::xml_safe(QStringLiteral("a") + dropped + QStringLiteral("b")), QStringLiteral("ab"));
    // A low surrogate before a high one is two unpaired halves.
    EXPECT_EQ(DocxDocumentWriter::xml_safe(QString(QChar(0xDC00)) + QChar(0xD800)), QString());
}

}  // namespace
