// What an export writes, the import reads back: the same chapters, titles and texts.
#include "app/import_export/novel_export_service.h"
#include "app/import_export/novel_import_service.h"
#include "tests/import_export/export_fixtures.h"
#include "tests/import_export/import_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

const QString NOVEL_TITLE = QStringLiteral("霧港紀事");

// Titles the text import takes for headings; texts with inner indentation, blank lines and
// characters that XML and Markdown treat specially. The import trims each chapter's text at both
// ends, so none of these begins or ends with white space.
NovelDocument novel() {
    return NovelDocument(
        NOVEL_TITLE,
        {Chapter(QStringLiteral("第一章 霧起"), QStringLiteral("雨下著。\n\u3000\u3000她抬頭，看見<燈>與&影。\n\n第三段不是標題。")),
         Chapter(QStringLiteral("第二章 港口"), QStringLiteral("他說：「走吧。」\n  縮排兩格的行 *星號* _底線_\n最後。")),
         Chapter(QStringLiteral("第三章 空白")),
         Chapter(QStringLiteral("Chapter 4 Fog"), QStringLiteral("English line with \"quotes\" and 'apostrophes'."))});
}

struct RoundTrip {
    QString format;
    bool with_section;
    QString source_format;
    bool novel_title_kept;  // plain text carries no heading for the novel title
};

class NovelExportRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(NovelExportRoundTrip, ImportGivesTheExportedChapters) {
    const RoundTrip& param = GetParam();
    TempFolder folder;
    const NovelDocument document = novel();
    const QString book = fixtures::make_book(folder.path(), NovelDocument(NOVEL_TITLE));
    export_fixtures::write_data_file(book, "characters.json", R"([{"name": "林霧"}])");
    const NovelExportService service(book);
    const ExportSections sections =
        param.with_section ? service.load_sections({QStringLiteral("characters")}) : ExportSections();
    const QString target =
        service.export_document(document, folder.file("exports/" + NOVEL_TITLE + "." + param.format), param.format, sections);

    const ImportProposal proposal = NovelImportService(book).parse(target);
    EXPECT_EQ(proposal.source_format, param.source_format);
    EXPECT_EQ(proposal.document.novel_title, NOVEL_TITLE);  // for TXT: the file name
    QStringList titles = fixtures::titles(document);
    QStringList contents = fixtures::contents(document);
    if (!param.novel_title_kept) {
        // The title line of a text export comes back as the text before the first chapter.
        titles.prepend(QStringLiteral("前言"));
        contents.prepend(NOVEL_TITLE);
    }
    EXPECT_EQ(fixtures::titles(proposal.document), titles);
    EXPECT_EQ(fixtures::contents(proposal.document), contents);
    if (param.format == u"json") {
        for (qsizetype i = 0; i < document.chapters.size(); ++i)
            EXPECT_EQ(proposal.document.chapters.at(i).chapter_id, document.chapters.at(i).chapter_id);
        EXPECT_EQ(proposal.warnings.size(), param.with_section ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachFormat, NovelExportRoundTrip,
    ::testing::Values(RoundTrip{"txt", false, "TXT", false}, RoundTrip{"md", false, "Markdown", true},
                      RoundTrip{"docx", false, "DOCX", true}, RoundTrip{"json", false, "Solvane JSON", true},
                      RoundTrip{"json", true, "Solvane JSON", true}),
    [](const auto& info) { return info.param.format.toStdString() + (info.param.with_section ? "_package" : ""); });

// Runs soffice headless on `source`, converting it with `filter` into `out_folder`; the bytes of
// the converted file (empty with a test failure when the conversion did not finish).
QByteArray soffice_convert(const QString& soffice, const QString& profile, const QString& source,
                           const QString& filter, const QString& out_folder, const QString& out_suffix) {
    QProcess process;
    process.start(soffice, {"--headless", "--norestore", "--nologo",
                            "-env:UserInstallation=" + QUrl::fromLocalFile(profile).toString(), "--convert-to",
                            filter, "--outdir", out_folder, source});
    if (!process.waitForFinished(180'000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "soffice did not finish within 180 s";
        return {};
    }
    const QString converted = out_folder + "/" + QFileInfo(source).completeBaseName() + "." + out_suffix;
    if (!QFileInfo::exists(converted)) {
        ADD_FAILURE() << "soffice wrote nothing: " << process.readAllStandardError().toStdString();
        return {};
    }
    return testenv::read_file(converted);
}

// An office suite reads the Word export as its author meant it: the title, every chapter title as
// a first-level heading, and each line of text as a paragraph.
TEST(NovelExportDocxInOffice, LibreOfficeReadsTitlesHeadingsAndText) {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) GTEST_SKIP() << "soffice is not installed";
    TempFolder folder;
    const NovelDocument document = novel();
    const QString target =
        NovelExportService().export_document(document, folder.file("novel.docx"), QStringLiteral("docx"));
    const QString profile = folder.file("profile");

    QString text = QString::fromUtf8(soffice_convert(soffice, profile, target, "txt:Text (encoded):UTF8",
                                                     folder.file("txt"), "txt"));
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList expected{NOVEL_TITLE};
    for (const Chapter& chapter : document.chapters) {
        expected.append(chapter.title);
        expected.append(chapter.content.isEmpty() ? QStringList{QString()} : chapter.content.split('\n'));
    }
    EXPECT_EQ(text.split('\n'), expected + QStringList{QString()});

    // The flat OpenDocument form shows which paragraphs became headings, and of which level.
    const QByteArray fodt = soffice_convert(soffice, profile, target, "fodt", folder.file("fodt"), "fodt");
    const QString text_ns = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
    QStringList headings;
    QXmlStreamReader reader(fodt);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.namespaceUri() != text_ns || reader.name() != u"h") continue;
        const QString style = reader.attributes().value(text_ns, "style-name").toString();
        const QString level = reader.attributes().value(text_ns, "outline-level").toString();
        headings.append(style + "|" + level + "|" + reader.readElementText(QXmlStreamReader::IncludeChildElements));
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    QStringList expected_headings;
    for (const Chapter& chapter : document.chapters) expected_headings.append("Heading_20_1|1|" + chapter.title);
    EXPECT_EQ(headings, expected_headings);
    EXPECT_TRUE(fodt.contains(R"(style:name="Heading_20_1" style:display-name="Heading 1")"));
}

}  // namespace
