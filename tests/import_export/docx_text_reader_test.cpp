/*
 * Checks how DocxTextReader turns WordprocessingML into lines, which elements it counts, where its
 * byte limits apply and which hostile inputs it refuses. text_from_bytes takes a whole archive,
 * text_from_document_xml takes the XML alone, and text_from_file also caps the file's size. Most
 * failures are compared by message through runtime_error_of. The file-size cap is the exception:
 * it throws StoreTooLargeError.
 */
#include "app/common/json_store.h"
#include "app/import_export/docx_text_reader.h"
#include "tests/import_export/import_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <gtest/gtest.h>

using fixtures::document_xml;
using fixtures::paragraph;
using fixtures::runtime_error_of;

namespace {

// Both size tests expect this exact message, whether the limit trips on the declared size or while
// inflating.
const QString OVER_LIMIT = QStringLiteral("DOCX 正文內容超過安全限制");

TEST(DocxTextReader, ParagraphsBecomeLinesWithTitleAndHeadingMarks) {
    // Style names match regardless of case or spacing: TITLE gives "# ", while Heading1 and
    // HEADING 1 both give "## ". Heading2 gets no mark. A title of only spaces keeps its spaces
    // unmarked, and an empty heading gives an empty line. With two pPr, the first style (Heading1)
    // wins. Tabs and breaks add nothing and deleted text is dropped, so that paragraph reads "##
    // ab". A table cell's paragraph is its own line, and there is no trailing newline.
    const QByteArray body = paragraph("書名", "TITLE") + paragraph("  ", "Title") + paragraph("第一部", "Heading1") +
                            paragraph("第二部", "HEADING 1") + paragraph("第三部", "Heading2") + paragraph("", "Heading1") +
                            "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr>"
                            "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:delText>刪</w:delText></w:r></w:p>"
                            "<w:tbl><w:tr><w:tc>" + paragraph("格") + "</w:tc></w:tr></w:tbl>";
    EXPECT_EQ(DocxTextReader().text_from_bytes(fixtures::docx(document_xml(body))),
              QStringLiteral("# 書名\n  \n## 第一部\n## 第二部\n第三部\n\n## ab\n格"));
}

TEST(DocxTextReader, ElementsAreMatchedByNamespaceNotPrefix) {
    // The x prefix carries the WordprocessingML namespace and w carries another, so the w:p
    // paragraph is skipped entirely. Inside the last x:p, only x:t counts.
    const QByteArray xml =
        "<doc xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:w=\"urn:other\">"
        "<x:p><x:pPr><x:pStyle x:val=\"Title\"/></x:pPr><x:r><x:t>真</x:t></x:r></x:p>"
        "<w:p><w:r><w:t>假</w:t></w:r></w:p><x:p><w:t>也假</w:t><x:t>真二</x:t></x:p></doc>";
    EXPECT_EQ(DocxTextReader::text_from_document_xml(xml), QStringLiteral("# 真\n真二"));
}

TEST(DocxTextReader, TextOfAParagraphInsideAnotherCountsForBoth) {
    // The text-box paragraph adds 框 to the outer line and also forms its own line, which comes
    // after the outer one.
    const QByteArray body = "<w:p><w:r><w:t>外</w:t><w:txbxContent>" + paragraph("框") + "</w:txbxContent></w:r></w:p>";
    EXPECT_EQ(DocxTextReader::text_from_document_xml(document_xml(body)), QStringLiteral("外框\n框"));
}

TEST(DocxTextReader, DocumentXmlLimitIsInclusive) {
    const QByteArray xml = document_xml(paragraph("文字"));
    const QByteArray archive = fixtures::docx(xml);
    // The constructor's limit covers document.xml's bytes: a limit equal to its size passes, and
    // one byte less fails.
    EXPECT_EQ(DocxTextReader(xml.size()).text_from_bytes(archive), QStringLiteral("文字"));
    EXPECT_EQ(runtime_error_of([&] { DocxTextReader(xml.size() - 1).text_from_bytes(archive); }), OVER_LIMIT);
}

// A size field that understates the member must not let more than the limit come out.
TEST(DocxTextReader, LyingDeclaredSizeIsCaughtWhileInflating) {
    const QByteArray xml = document_xml(paragraph(QString(5000, QChar(u'字'))));
    const QByteArray liar = fixtures::with_declared_size(fixtures::docx(xml), 100);
    EXPECT_EQ(runtime_error_of([&] { DocxTextReader(xml.size() - 1).text_from_bytes(liar); }), OVER_LIMIT);
    // 5000 CJK characters come to well over 1000 bytes of UTF-8, yet the declared size says 100. A
    // check of the declared size alone would pass with a limit of 1000, so this failure shows the
    // inflated bytes are counted.
    EXPECT_EQ(runtime_error_of([&] { DocxTextReader(1000).text_from_bytes(liar); }), OVER_LIMIT);
}

TEST(DocxTextReader, HostileMemberNamesAreNeverUsedAsPaths) {
    TempFolder folder;
    const QString work = folder.file("work");
    QDir().mkpath(work);
    const QString previous = QDir::currentPath();
    // The working folder becomes an empty folder, so any member written by its relative or
    // absolute name would show up there, beside it or under /tmp.
    QDir::setCurrent(work);
    const QByteArray archive = fixtures::zip_archive({{"../evil", "x"},
                                                      {"/tmp/solvane-abs-evil", "x"},
                                                      {"C:\\evil", "x"},
                                                      {"..\\..\\evil", "x"},
                                                      {"word/document.xml", document_xml(paragraph("安全"))}});
    const QString text = DocxTextReader().text_from_bytes(archive);
    QDir::setCurrent(previous);
    EXPECT_EQ(text, QStringLiteral("安全"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"work"});
    EXPECT_TRUE(QDir(work).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(QFileInfo::exists("/tmp/solvane-abs-evil"));
}

TEST(DocxTextReader, DeepNestingAndDtdsAreRefused) {
    // 5000 nested elements exceed the depth limit. A DTD is refused rather than resolved, and an
    // undeclared entity gets the same malformed-content prefix.
    const QByteArray deep = QByteArray("<a>").repeated(5000) + QByteArray("</a>").repeated(5000);
    EXPECT_EQ(runtime_error_of([&] { DocxTextReader::text_from_document_xml(deep); }),
              QStringLiteral("DOCX 內容格式不正確：XML 巢狀層級過深"));
    const QByteArray external = "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><d>&x;</d>";
    EXPECT_EQ(runtime_error_of([&] { DocxTextReader::text_from_document_xml(external); }),
              QStringLiteral("DOCX 內容格式不正確：不接受 DTD 宣告"));
    EXPECT_TRUE(runtime_error_of([&] { DocxTextReader::text_from_document_xml("<d>&undeclared;</d>"); })
                    .startsWith(QStringLiteral("DOCX 內容格式不正確：")));
}

TEST(DocxTextReader, FileReadFailuresAndSizeCap) {
    TempFolder folder;
    // The second argument is the largest file size accepted: 100,000 bytes fits the small archive,
    // while 10 bytes throws StoreTooLargeError.
    EXPECT_TRUE(runtime_error_of([&] { DocxTextReader().text_from_file(folder.file("none.docx"), 100); })
                    .startsWith(QStringLiteral("DOCX 檔案無法讀取：")));
    testenv::write_file(folder.file("a.docx"), fixtures::docx(document_xml(paragraph("字"))));
    EXPECT_EQ(DocxTextReader().text_from_file(folder.file("a.docx"), 100'000), QStringLiteral("字"));
    EXPECT_THROW(DocxTextReader().text_from_file(folder.file("a.docx"), 10), StoreTooLargeError);
}

}  // namespace
