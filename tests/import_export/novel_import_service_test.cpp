/*
 * Tests for NovelImportService, which turns a TXT, Markdown, DOCX or JSON file, the current book,
 * or one of its chapters into an ImportProposal. The ImportService fixture builds a book whose
 * stored novel has one chapter and keeps a service pointed at that book. Its source() helper
 * writes input files into a separate in/ folder. A proposal carries the resolved source path, the
 * detected format, the parsed document, warnings, and the hash of the novel stored in the book. A
 * table of bad inputs checks each exact message, that the stored novel's bytes stay the same, and
 * that no history folder appears.
 */
#include "app/auto_writer/auto_writer_engine.h"
#include "app/chapters/novel_repository.h"
#include "app/import_export/novel_import_service.h"
#include "tests/import_export/import_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <functional>
#include <gtest/gtest.h>

using fixtures::contents;
using fixtures::runtime_error_of;
using fixtures::titles;

namespace {

const QString W = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");

class ImportService : public ::testing::Test {
protected:
    TempFolder folder;
    // Members initialise in declaration order: folder exists before make_book uses it, and root is
    // set before novel_path and service read it.
    QString root = fixtures::make_book(
        folder.path(), NovelDocument(QStringLiteral("舊書"), {Chapter(QStringLiteral("舊章"), QStringLiteral("舊文"))}));
    QString novel_path = root + "/data/novel.json";
    NovelImportService service{root};

    // Writes the bytes to in/<name> in the temporary folder, outside the book, and returns that
    // path. Reusing a name overwrites the earlier file.
    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = folder.file("in/" + name);
        testenv::write_file(path, bytes);
        return path;
    }
    // Each proposal's target_document_hash is compared with this hash of the novel as currently
    // stored.
    QString stored_hash() const { return AutoWriterEngine::document_hash(NovelRepository(novel_path).load()); }
};

TEST_F(ImportService, Big5TextWithoutHeadingsIsOneChapterUnderTheFileName) {
    QStringEncoder big5("Big5");
    // The CRLF line ends become \n in the chapter, and the trailing line break is trimmed away.
    const QByteArray bytes = big5.encode(QStringLiteral("從前有座山。\r\n山裡有座廟。\r\n"));
    ASSERT_FALSE(big5.hasError());
    // Checks the test's premise that these bytes are not valid UTF-8, so passing requires the
    // service to decode them some other way.
    ASSERT_TRUE(QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter));  // not UTF-8
    // With no heading lines, the whole text becomes one chapter under the fallback title, and the
    // file name without its suffix becomes the novel title.
    const ImportProposal proposal = service.parse(source("我的小說.txt", bytes));
    EXPECT_EQ(proposal.source_format, QStringLiteral("TXT"));
    EXPECT_EQ(proposal.document.novel_title, QStringLiteral("我的小說"));
    EXPECT_EQ(titles(proposal.document), QStringList{"正文"});
    EXPECT_EQ(proposal.document.chapters[0].content, QStringLiteral("從前有座山。\n山裡有座廟。"));
    EXPECT_EQ(proposal.warnings, QStringList{QStringLiteral("沒有偵測到章節標題，全文會匯入成單一章節")});
}

TEST_F(ImportService, MarkdownWithByteOrderMarkTakesItsTitleHeading) {
    // The leading byte order mark is dropped and the level-one heading sets the novel title. Text
    // before the first chapter heading goes into a preface chapter. A heading with nothing after
    // it yields an empty chapter and a warning.
    const QByteArray text = "\xEF\xBB\xBF# 書名\n序的文字\n## 第一章\n一的文字\n## 第二章\n";
    const ImportProposal proposal = service.parse(source("稿.md", text));
    EXPECT_EQ(proposal.source_format, QStringLiteral("Markdown"));
    EXPECT_EQ(proposal.document.novel_title, QStringLiteral("書名"));
    EXPECT_EQ(titles(proposal.document), (QStringList{"前言", "第一章", "第二章"}));
    EXPECT_EQ(contents(proposal.document), (QStringList{"序的文字", "一的文字", ""}));
    EXPECT_EQ(proposal.warnings,
              (QStringList{QStringLiteral("章節標題前的文字已收入「前言」"), QStringLiteral("「第二章」沒有正文")}));
}

TEST_F(ImportService, ProposalCarriesResolvedPathFormatAndStoredHash) {
    struct Case {
        QString name;
        QString format;
        QString title;
    };
    // Suffixes are matched regardless of case, and .markdown counts as Markdown. Only the last
    // suffix is removed for the title, so c.d.Md gives c.d.
    for (const Case& c : {Case{"a.TXT", "TXT", "a"}, Case{"b.markdown", "Markdown", "b"}, Case{"c.d.Md", "Markdown", "c.d"}}) {
        source(c.name, "第一章\n文字");
        // The in/../in/./ form checks that the proposal reports the canonical path, not the path
        // as it was given.
        const ImportProposal proposal = service.parse(folder.file("in/../in/./" + c.name));
        EXPECT_EQ(proposal.source_path, QFileInfo(folder.file("in/" + c.name)).canonicalFilePath());
        EXPECT_EQ(proposal.source_format, c.format);
        EXPECT_EQ(proposal.document.novel_title, c.title);
        // The hash belongs to the book's stored novel, not to the imported text.
        EXPECT_EQ(proposal.target_document_hash, stored_hash());
    }
}

TEST_F(ImportService, DocxTitleHeadingsAndTableParagraphsBecomeChapters) {
    // A Title paragraph names the novel, and both the style Heading1 and the name "heading 1"
    // start a chapter. The tab and break elements add nothing, so 雨 and 夜 join. The table cell's
    // paragraph joins the chapter it sits in, on its own line.
    const QByteArray body =
        fixtures::paragraph("長河", "Title") + fixtures::paragraph("作者序") +
        fixtures::paragraph("第一部", "Heading1") +
        "<w:p><w:r><w:t>雨</w:t></w:r><w:r><w:tab/><w:t>夜</w:t><w:br/></w:r></w:p>" +
        "<w:tbl><w:tr><w:tc>" + fixtures::paragraph("表格裡的字") + "</w:tc></w:tr></w:tbl>" +
        fixtures::paragraph("第二部", "heading 1") + fixtures::paragraph("終章的字");
    const ImportProposal proposal = service.parse(source("書.docx", fixtures::docx(fixtures::document_xml(body))));
    EXPECT_EQ(proposal.source_format, QStringLiteral("DOCX"));
    EXPECT_EQ(proposal.document.novel_title, QStringLiteral("長河"));
    EXPECT_EQ(titles(proposal.document), (QStringList{"前言", "第一部", "第二部"}));
    EXPECT_EQ(contents(proposal.document), (QStringList{"作者序", "雨夜\n表格裡的字", "終章的字"}));
}

TEST_F(ImportService, JsonKeepsIdsAndTimesAndMakesMissingOnes) {
    // The first chapter brings its own id and times; the second brings none.
    const QByteArray json = R"({"format_version": 7, "novel_title": "檔案書", "chapters": [
        {"title": "甲", "content": "一", "chapter_id": "id-a", "created_at": "2020-01-01T00:00:00+00:00",
         "updated_at": "2020-01-02T00:00:00+00:00"},
        {"title": "乙", "content": "二"}]})";
    // A byte order mark in front of JSON is skipped too.
    const ImportProposal proposal = service.parse(source("n.json", "\xEF\xBB\xBF" + json));
    EXPECT_EQ(proposal.source_format, QStringLiteral("Solvane JSON"));
    EXPECT_EQ(proposal.document.novel_title, QStringLiteral("檔案書"));
    ASSERT_EQ(titles(proposal.document), (QStringList{"甲", "乙"}));
    EXPECT_EQ(proposal.document.chapters[0].chapter_id, QStringLiteral("id-a"));
    EXPECT_EQ(proposal.document.chapters[0].created_at, QStringLiteral("2020-01-01T00:00:00+00:00"));
    EXPECT_EQ(proposal.document.chapters[0].updated_at, QStringLiteral("2020-01-02T00:00:00+00:00"));
    // A chapter without an id gets a new 32-character one plus a creation time.
    EXPECT_EQ(proposal.document.chapters[1].chapter_id.size(), 32);
    EXPECT_FALSE(proposal.document.chapters[1].created_at.isEmpty());
    EXPECT_TRUE(proposal.warnings.isEmpty());
}

TEST_F(ImportService, SelectionPackageImportsOnlyItsNovel) {
    const QString warning =
        QStringLiteral("資料包內另有大綱、人物與設定資料；本次只把所選正文自動存入章節，不會覆蓋目前新書的其他資料。");
    const QByteArray novel = R"({"novel_title": "選集", "chapters": [{"title": "甲", "content": "一"}]})";
    // In a solvane_novel_selection package only the "novel" object is read. The top-level chapters
    // and characters are ignored, and a non-empty included_sections list adds the warning.
    const ImportProposal with_sections = service.parse(source(
        "p.json", R"({"export_type": "solvane_novel_selection", "included_sections": ["outline", "characters"],
                     "characters": [{"title": "不是章節"}], "chapters": [{"title": "忽略"}], "novel": )" + novel + "}"));
    EXPECT_EQ(with_sections.document.novel_title, QStringLiteral("選集"));
    EXPECT_EQ(titles(with_sections.document), QStringList{"甲"});
    EXPECT_EQ(with_sections.warnings, QStringList{warning});

    // An empty or null included_sections adds no warning.
    for (const QByteArray& sections : {QByteArray("[]"), QByteArray("null")}) {
        const ImportProposal without = service.parse(source(
            "q.json", R"({"export_type": "solvane_novel_selection", "included_sections": )" + sections +
                          R"(, "novel": )" + novel + "}"));
        EXPECT_TRUE(without.warnings.isEmpty()) << sections.constData();
    }
    // Another export type is read as a plain novel.
    const ImportProposal plain =
        service.parse(source("r.json", R"({"export_type": "other", "novel_title": "平", "chapters": [{"title": "丙"}]})"));
    EXPECT_EQ(titles(plain.document), QStringList{"丙"});

    // A novel that is a list, a string or null is refused with the same message as a package with
    // no novel at all.
    for (const QByteArray& bad_novel : {QByteArray("[]"), QByteArray("\"x\""), QByteArray("null")}) {
        EXPECT_EQ(runtime_error_of([&] {
                      service.parse(source("s.json", R"({"export_type": "solvane_novel_selection", "novel": )" + bad_novel + "}"));
                  }),
                  QStringLiteral("JSON 小說格式不正確：匯出資料包缺少小說章節"))
            << bad_novel.constData();
    }
    EXPECT_EQ(runtime_error_of([&] { service.parse(source("t.json", R"({"export_type": "solvane_novel_selection"})")); }),
              QStringLiteral("JSON 小說格式不正確：匯出資料包缺少小說章節"));
}

TEST_F(ImportService, UnreadableStoredNovelFailsTheParse) {
    const QString path = source("a.txt", "第一章\n文字");
    // The source file is fine. parse also reads the stored novel, so a broken one makes it fail.
    testenv::write_file(novel_path, "{not json");
    EXPECT_TRUE(runtime_error_of([&] { service.parse(path); }).startsWith(QStringLiteral("無法讀取小說資料：")));
}

TEST_F(ImportService, FileOfExactlyTheLimitIsRead) {
    QByteArray bytes;
    // Lines of 99 a's plus a newline, cut to exactly MAX_FILE_BYTES. Because the text is ASCII,
    // the chapter's character count equals the byte count.
    const QByteArray line(99, 'a');
    while (bytes.size() < NovelImportService::MAX_FILE_BYTES) bytes += line + '\n';
    bytes.truncate(NovelImportService::MAX_FILE_BYTES);
    bytes.back() = 'z';  // no trailing white space to trim
    const ImportProposal proposal = service.parse(source("big.txt", bytes));
    EXPECT_EQ(titles(proposal.document), QStringList{"正文"});
    // Nothing is lost at the limit: every byte becomes one character of the single chapter.
    EXPECT_EQ(proposal.document.chapters[0].content.size(), NovelImportService::MAX_FILE_BYTES);
}

// Files that cannot be imported: each gives its message and writes nothing.
struct BadInput {
    const char* label;
    QString name;  // empty: the path does not exist
    // Produces the file contents. When null, no file is written; if the case has a name, that path
    // is made a folder instead.
    std::function<QByteArray()> bytes;
    QString message;
    // When set, only the start of the message is compared, and some cause must follow it.
    bool prefix_only = false;
};

// The document member is a long run of zero bytes. It is expected to hit the DOCX body limit, not
// the file size limit.
QByteArray zip_bomb() {
    return fixtures::docx(QByteArray(31'000'000, '\0'));
}

std::vector<BadInput> bad_inputs() {
    const QString too_large = QStringLiteral("匯入檔案超過 20 MB 安全限制");
    const QString no_member = QStringLiteral("DOCX 檔案無法讀取：找不到 word/document.xml");
    const QString over_limit = QStringLiteral("DOCX 正文內容超過安全限制");
    const QString bad_json = QStringLiteral("JSON 小說格式不正確：");
    // One byte over MAX_FILE_BYTES. It is used under three suffixes, so the size check applies
    // whatever the format.
    const auto big = [] { return QByteArray(NovelImportService::MAX_FILE_BYTES + 1, 'a'); };
    return {
        {"missing file", {}, nullptr, QStringLiteral("找不到要匯入的檔案")},
        {"folder", "folder.txt", nullptr, QStringLiteral("找不到要匯入的檔案")},
        {"unsupported suffix", "novel.pdf", [] { return QByteArray("第一章"); }, QStringLiteral("不支援此檔案格式")},
        {"no suffix", "novel", [] { return QByteArray("第一章"); }, QStringLiteral("不支援此檔案格式")},
        {"hidden name only", ".txt", [] { return QByteArray("第一章"); }, QStringLiteral("不支援此檔案格式")},
        {"large text", "big.txt", big, too_large},
        {"large docx", "big.docx", big, too_large},
        {"large json", "big.json", big, too_large},
        {"undecodable text", "bad.txt", [] { return QByteArray("abc\xA4 \xFF\x80\xA4"); },
         QStringLiteral("無法辨識文字檔編碼，請轉存為 UTF-8")},
        {"blank text", "blank.md", [] { return QByteArray("\xEF\xBB\xBF \r\n\xE3\x80\x80\n"); },
         QStringLiteral("匯入檔案沒有文字內容")},
        {"zip bomb", "bomb.docx", zip_bomb, over_limit},
        {"declared size lies", "liar.docx", [] { return fixtures::with_declared_size(zip_bomb(), 1000); }, over_limit},
        {"hostile names", "hostile.docx",
         [] {
             // Entries using parent steps, absolute paths, a drive letter, backslashes or other
             // letter case do not count as word/document.xml. The member is therefore reported
             // missing, and the checks after the loop show nothing was extracted.
             return fixtures::zip_archive({{"../evil", "x"},
                                           {"/abs", "x"},
                                           {"C:\\x", "x"},
                                           {"word\\document.xml", fixtures::document_xml(fixtures::paragraph("a"))},
                                           {"../word/document.xml", fixtures::document_xml(fixtures::paragraph("a"))},
                                           {"/word/document.xml", fixtures::document_xml(fixtures::paragraph("a"))},
                                           {"Word/Document.xml", fixtures::document_xml(fixtures::paragraph("a"))}});
         },
         no_member},
        {"docx without document", "empty.docx", [] { return fixtures::zip_archive({{"word/styles.xml", "<x/>"}}); },
         no_member},
        {"not a zip", "text.docx", [] { return QByteArray("第一章\n這不是壓縮檔"); },
         QStringLiteral("DOCX 檔案無法讀取："), true},
        {"truncated zip", "cut.docx", [] { return fixtures::docx(fixtures::document_xml("")).left(30); },
         QStringLiteral("DOCX 檔案無法讀取："), true},
        {"broken xml", "broken.docx", [] { return fixtures::docx("<w:document xmlns:w=\"x\"><w:body><w:p>"); },
         QStringLiteral("DOCX 內容格式不正確："), true},
        {"xml with entities", "laughs.docx",
         [] {
             // Nested entity definitions. The parse is refused on the DTD declaration itself.
             return fixtures::docx("<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
                                   "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                   "<d>&c;&c;&c;&c;</d>");
         },
         QStringLiteral("DOCX 內容格式不正確：不接受 DTD 宣告")},
        {"docx without text", "blank.docx", [] { return fixtures::docx(fixtures::document_xml(fixtures::paragraph(" "))); },
         QStringLiteral("匯入檔案沒有文字內容")},
        {"json list", "list.json", [] { return QByteArray(R"([{"title": "甲"}])"); },
         QStringLiteral("JSON 小說格式不正確：小說資料格式不正確")},
        {"json blank title", "blank.json",
         [] { return QByteArray(R"({"chapters": [{"title": "甲"}, {"title": " \u3000 "}]})"); },
         QStringLiteral("JSON 小說格式不正確：章節名稱不可空白")},
        {"json chapters not a list", "obj.json", [] { return QByteArray(R"({"chapters": {}})"); },
         QStringLiteral("JSON 小說格式不正確：章節資料必須是清單")},
        {"json without chapters", "none.json", [] { return QByteArray(R"({"novel_title": "空"})"); },
         QStringLiteral("檔案中沒有可匯入的章節內容")},
        {"broken json", "broken.json", [] { return QByteArray("{\"chapters\": ["); }, bad_json, true},
        {"json not utf-8", "big5.json", [] { return QByteArray("{\"novel_title\": \"\xA4\xA4\"}"); }, bad_json, true},
    };
}

TEST_F(ImportService, BadInputsAreRefusedWithoutWritingAnything) {
    // The stored bytes are compared after every case, so a refused parse must not rewrite the
    // novel, not even with identical content.
    const QByteArray stored_bytes = testenv::read_file(novel_path);
    const QString history = root + "/.solvane/novel_history";
    for (const BadInput& c : bad_inputs()) {
        SCOPED_TRACE(c.label);
        // A case without a name uses missing.txt, which is never created.
        QString path = folder.file("bad/" + (c.name.isEmpty() ? QStringLiteral("missing.txt") : c.name));
        if (c.bytes) testenv::write_file(path, c.bytes());
        else if (!c.name.isEmpty()) QDir().mkpath(path);
        const QString message = runtime_error_of([&] { service.parse(path); });
        if (c.prefix_only) {
            EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
            EXPECT_GT(message.size(), c.message.size()) << "the cause is missing";
        } else {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_EQ(testenv::read_file(novel_path), stored_bytes);
        // No history folder appears, so no backup was made on the way to failing.
        EXPECT_FALSE(QFileInfo::exists(history));
        // Removing the input keeps later cases from seeing it. QFile::remove leaves the folder.txt
        // folder in place.
        QFile::remove(path);
    }
    // Nothing was extracted next to the archives or above them.
    EXPECT_FALSE(QFileInfo::exists(folder.file("evil")));
    EXPECT_FALSE(QFileInfo::exists(folder.file("bad/evil")));
    // Only files are listed, so the leftover folder does not count, while any extracted or
    // leftover file would.
    EXPECT_EQ(QDir(folder.file("bad")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(ImportService, CurrentBookIsCopiedWhole) {
    // The first chapter's content is a single space; the whole copy must still include it.
    const NovelDocument stored(QStringLiteral("書"), {Chapter(QStringLiteral("甲"), QStringLiteral(" ")),
                                                       Chapter(QStringLiteral("乙"), QStringLiteral("乙文"))});
    NovelRepository(novel_path).save(stored);
    const ImportProposal proposal = service.from_current_book();
    EXPECT_EQ(proposal.source_path, QStringLiteral("目前新書文章"));
    EXPECT_EQ(proposal.source_format, QStringLiteral("Solvane 目前新書"));
    // Comparing through to_dict means ids and times must match as well as titles and text.
    EXPECT_EQ(proposal.document.to_dict(), stored.to_dict());
    EXPECT_EQ(proposal.target_document_hash, stored_hash());
    EXPECT_EQ(proposal.warnings, QStringList{QStringLiteral("本次來源是目前新書；預設不重複收入章節正文。")});
}

TEST_F(ImportService, CurrentBookWithoutTextIsRefused) {
    // An empty book and a book whose chapters hold only white space (the full-width space
    // included) or no content give two different messages.
    NovelRepository(novel_path).save(NovelDocument(QStringLiteral("書")));
    EXPECT_EQ(runtime_error_of([&] { service.from_current_book(); }), QStringLiteral("目前新書還沒有章節可供分析。"));
    NovelRepository(novel_path).save(
        NovelDocument(QStringLiteral("書"), {Chapter(QStringLiteral("甲"), QStringLiteral("\u3000\n")), Chapter(QStringLiteral("乙"))}));
    EXPECT_EQ(runtime_error_of([&] { service.from_current_book(); }), QStringLiteral("目前新書的章節尚無正文可供分析。"));
}

TEST_F(ImportService, OneChapterIsCopiedUnderTheStoredTitle) {
    const Chapter chapter(QStringLiteral("乙"), QStringLiteral("乙文"), QStringLiteral("摘要"), QStringLiteral("筆記"),
                          QStringLiteral("id-b"), QStringLiteral("2020-01-01T00:00:00+00:00"),
                          QStringLiteral("2020-01-02T00:00:00+00:00"));
    NovelRepository(novel_path).save(
        NovelDocument(QStringLiteral("書"), {Chapter(QStringLiteral("甲"), QStringLiteral("甲文"), {}, {}, "id-a"), chapter,
                                            Chapter(QStringLiteral("丙"), QStringLiteral(" "), {}, {}, "id-c")}));
    const ImportProposal proposal = service.from_chapter(QStringLiteral("id-b"));
    EXPECT_EQ(proposal.source_path, QStringLiteral("目前章節：乙"));
    EXPECT_EQ(proposal.source_format, QStringLiteral("Solvane 目前章節"));
    // The proposal is a one-chapter document under the stored novel title, with every field of the
    // chosen chapter kept.
    EXPECT_EQ(proposal.document.to_dict(), NovelDocument(QStringLiteral("書"), {chapter}).to_dict());
    EXPECT_EQ(proposal.target_document_hash, stored_hash());
    EXPECT_EQ(proposal.warnings, QStringList{QStringLiteral("本次只分析目前章節；章節正文不會重複收入。")});

    // Ids are matched exactly: an empty, unknown or differently cased id is not found.
    for (const QString& id : {QString(), QStringLiteral("id-x"), QStringLiteral("ID-B")}) {
        EXPECT_EQ(runtime_error_of([&] { service.from_chapter(id); }), QStringLiteral("找不到要分析的目前章節。"));
    }
    // A chapter that is found but holds only a space is refused with a separate message.
    EXPECT_EQ(runtime_error_of([&] { service.from_chapter(QStringLiteral("id-c")); }),
              QStringLiteral("目前章節還沒有正文可供分析。"));
}

}  // namespace
