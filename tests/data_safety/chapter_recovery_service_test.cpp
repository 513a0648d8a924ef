/*
 * Tests the chapter recovery service, which keeps a JSON draft of an unsaved chapter in the book's
 * hidden recovery folder. Each test builds the service over a fresh temporary folder. write trims
 * the id and title, serialises an object with a fixed key order and must leave no temporary file
 * beside the draft. load parses the draft back or raises a typed error; pending_for compares it
 * with the matching chapter of a NovelDocument; clear deletes it. A refused write or load must
 * leave the bytes already on disk unchanged.
 */
#include "app/chapters/novel_document.h"
#include "app/common/errors.h"
#include "app/data_safety/chapter_recovery_service.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Lists the files in the draft's folder whose names carry the prefix used for temporary files
// during a write. Hidden files are included because the names start with a dot. A non-empty result
// means a write left its temporary file behind.
QStringList temp_files(const QString& draft_path) {
    return QDir(QFileInfo(draft_path).absolutePath())
        .entryList({QStringLiteral(".chapter-recovery.*")}, QDir::Files | QDir::Hidden);
}

// Every test gets its own empty folder. service must be declared after book because members are
// initialised in declaration order and service reads book.path().
class ChapterRecoveryServiceTest : public ::testing::Test {
protected:
    TempFolder book;
    ChapterRecoveryService service{book.path()};
};

}  // namespace

// Constructing the service only works out the path: neither the hidden folder nor any file exists
// until a write. load on a missing file returns an empty optional instead of throwing, and clear
// on a missing file does nothing.
TEST_F(ChapterRecoveryServiceTest, ConstructingCreatesNothingAndLoadWithoutFileGivesNone) {
    EXPECT_EQ(service.draft_path(), book.file(".solvane/recovery/chapter_draft.json"));
    EXPECT_FALSE(QFileInfo::exists(book.file(".solvane")));
    EXPECT_FALSE(service.load().has_value());
    EXPECT_NO_THROW(service.clear());
}

// The id and title lose surrounding ASCII spaces, full-width spaces and line breaks. Content,
// summary and notes are kept exactly, including leading and trailing blank lines and spaces.
TEST_F(ChapterRecoveryServiceTest, WritesExactFileAndLoadsItBackWithBlankLinesKept) {
    const QString content = QStringLiteral("\n\n　他走進雨裡。\n\n");
    const ChapterRecoveryDraft draft =
        service.write(QStringLiteral("  c1 \n"), QStringLiteral("　第一章 雨夜 "), content, QStringLiteral(" 摘要 "),
                      QStringLiteral("筆記\n"));
    EXPECT_EQ(draft.chapter_id(), "c1");
    EXPECT_EQ(draft.title(), QStringLiteral("第一章 雨夜"));
    EXPECT_EQ(draft.content(), content);
    EXPECT_EQ(draft.summary(), QStringLiteral(" 摘要 "));
    EXPECT_EQ(draft.notes(), QStringLiteral("筆記\n"));
    // saved_at is an ISO time in UTC with whole seconds, no fraction and an explicit +00:00
    // offset.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00$"))
                    .match(draft.saved_at())
                    .hasMatch())
        << draft.saved_at().toStdString();

    // The file is compared byte for byte: two-space indentation, keys in this order, non-ASCII
    // text written as UTF-8 rather than escaped, line breaks escaped, and a final newline.
    const QString expected = QStringLiteral(
                                 "{\n"
                                 "  \"format_version\": 1,\n"
                                 "  \"chapter_id\": \"c1\",\n"
                                 "  \"title\": \"第一章 雨夜\",\n"
                                 "  \"content\": \"\\n\\n　他走進雨裡。\\n\\n\",\n"
                                 "  \"summary\": \" 摘要 \",\n"
                                 "  \"notes\": \"筆記\\n\",\n"
                                 "  \"saved_at\": \"%1\"\n"
                                 "}\n")
                                 .arg(draft.saved_at());
    EXPECT_EQ(testenv::read_file(service.draft_path()), expected.toUtf8());
    // The write goes through a temporary file, and that file must be gone once write returns.
    EXPECT_TRUE(temp_files(service.draft_path()).isEmpty());

    const auto loaded = service.load();
    ASSERT_TRUE(loaded.has_value());
    // The round trip yields an equal draft, so the saved_at string is read back exactly as it was
    // written.
    EXPECT_EQ(*loaded, draft);
}

// An id or title that is empty after trimming, including one made only of full-width spaces, tabs
// or line breaks, is refused with one shared message. The earlier draft's bytes stay identical.
TEST_F(ChapterRecoveryServiceTest, MissingIdOrTitleIsRefusedAndEarlierDraftKept) {
    service.write("c1", "第一章", "舊稿");
    const QByteArray before = testenv::read_file(service.draft_path());
    const struct {
        QString id;
        QString title;
    } cases[] = {{"c2", QStringLiteral(" 　\n\t")}, {QStringLiteral("　 "), "第二章"}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(message_of([&] { service.write(c.id, c.title, "新稿"); }),
                  QStringLiteral("無法建立復原草稿：缺少章節資料"));
        EXPECT_EQ(testenv::read_file(service.draft_path()), before);
    }
}

TEST_F(ChapterRecoveryServiceTest, DraftOfExactlyTheByteLimitIsWrittenAndOneByteMoreRefused) {
    // Measure the encoding around an empty text, then fill the content with three-byte characters
    // and ASCII up to the limit, which counts bytes, not characters.
    service.write("c1", "第一章", "");
    // The size of a draft with empty content is everything except the content: braces, keys, id,
    // title, time and empty strings. saved_at always has the same length, so this overhead holds
    // for the next write too.
    const qint64 overhead = QFileInfo(service.draft_path()).size();
    // For example, with an overhead of 200 bytes, the room is MAX_DRAFT_BYTES minus 200. The
    // content is then 1000 wide characters (3000 bytes) plus room minus 3000 ASCII letters,
    // filling the file exactly.
    const qint64 room = ChapterRecoveryService::MAX_DRAFT_BYTES - overhead;
    const qint64 wide = 1000;  // three bytes each in UTF-8
    // Neither character needs JSON escaping, so each adds exactly its UTF-8 bytes to the file.
    const QString exact = QString(QChar(0x7AE0)).repeated(wide) + QString(room - 3 * wide, QLatin1Char('x'));

    service.write("c1", "第一章", exact);
    EXPECT_EQ(QFileInfo(service.draft_path()).size(), ChapterRecoveryService::MAX_DRAFT_BYTES);
    ASSERT_EQ(service.load()->content(), exact);

    // One ASCII byte more is refused with the size-limit message. The earlier draft of exact size
    // stays as it was, and no temporary file is left.
    EXPECT_EQ(message_of([&] { service.write("c1", "第一章", exact + QLatin1Char('y')); }),
              QStringLiteral("復原草稿超過 20 MB 安全限制"));
    EXPECT_EQ(QFileInfo(service.draft_path()).size(), ChapterRecoveryService::MAX_DRAFT_BYTES);
    EXPECT_EQ(service.load()->content(), exact);
    EXPECT_TRUE(temp_files(service.draft_path()).isEmpty());
}

TEST_F(ChapterRecoveryServiceTest, WriteFailureNamesTheCause) {
    // A plain file where the recovery folder should be makes creating that folder impossible. The
    // message must have the write-refusal prefix followed by some cause.
    testenv::write_file(book.file(".solvane/recovery"), "a file where the folder belongs");
    const QString message = message_of([&] { service.write("c1", "第一章", "內容"); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("無法建立復原草稿："))) << message.toStdString();
    EXPECT_GT(message.size(), QStringLiteral("無法建立復原草稿：").size());
}

// Each bad file is refused with its own message, and load leaves its bytes untouched. Version
// problems, including a missing version, carry no read prefix. Shape and missing-data problems get
// the read prefix. Parse, encoding and byte-order-mark failures only have to show the prefix plus
// some cause.
TEST_F(ChapterRecoveryServiceTest, LoadRefusesUnusableFiles) {
    const QString read_error = QStringLiteral("無法讀取復原草稿：");
    const struct {
        const char* name;
        QByteArray bytes;
        QString message;  // exact message, or the prefix when prefix_only
        bool prefix_only;
    } cases[] = {
        {"version 2", R"({"format_version": 2, "chapter_id": "c1", "title": "t"})", "復原草稿版本不受支援", false},
        {"version missing", R"({"chapter_id": "c1", "title": "t"})", "復原草稿版本不受支援", false},
        {"version not a number", R"({"format_version": [1], "chapter_id": "c1", "title": "t"})",
         read_error + "format_version 不是整數", false},
        {"JSON list", R"([{"format_version": 1, "chapter_id": "c1", "title": "t"}])", read_error + "復原草稿格式不正確",
         false},
        {"no title", R"({"format_version": 1, "chapter_id": "c1", "title": "  "})", read_error + "復原草稿缺少章節資料",
         false},
        {"no chapter id", R"({"format_version": 1, "title": "t"})", read_error + "復原草稿缺少章節資料", false},
        {"not JSON", "{\"format_version\": 1,", read_error, true},
        {"not UTF-8", "{\"format_version\": 1, \"chapter_id\": \"c\xff\", \"title\": \"t\"}", read_error, true},
        {"byte-order mark", "\xEF\xBB\xBF{\"format_version\": 1, \"chapter_id\": \"c1\", \"title\": \"t\"}", read_error,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::write_file(service.draft_path(), c.bytes);
        const QString message = message_of([&] { service.load(); });
        if (c.prefix_only) {
            EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
            EXPECT_GT(message.size(), c.message.size()) << "the cause is missing";
        } else {
            EXPECT_EQ(message, c.message);
        }
        // load must not delete or rewrite a file it refuses.
        EXPECT_EQ(testenv::read_file(service.draft_path()), c.bytes);
    }
}

TEST_F(ChapterRecoveryServiceTest, LoadRefusesFileLargerThanTheLimit) {
    // A file of spaces only is not valid JSON. The exact size-limit message shows that the size
    // check comes before any parse error.
    testenv::write_file(service.draft_path(), QByteArray(ChapterRecoveryService::MAX_DRAFT_BYTES + 1, ' '));
    EXPECT_EQ(message_of([&] { service.load(); }), QStringLiteral("復原草稿超過 20 MB 安全限制"));
}

// Missing content and summary, and null notes, load as empty strings. The id and title are trimmed
// as in write, and a missing saved_at is filled with a UTC time.
TEST_F(ChapterRecoveryServiceTest, LoadFillsMissingTextsAndTime) {
    testenv::write_file(service.draft_path(),
                        R"({"format_version": 1, "chapter_id": " c1 ", "title": " 第一章 ", "notes": null})");
    const auto draft = service.load();
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->chapter_id(), "c1");
    EXPECT_EQ(draft->title(), QStringLiteral("第一章"));
    EXPECT_EQ(draft->content(), "");
    EXPECT_EQ(draft->summary(), "");
    EXPECT_EQ(draft->notes(), "");
    EXPECT_TRUE(draft->saved_at().endsWith("+00:00")) << draft->saved_at().toStdString();
}

// from_dict accepts only a JSON object: an array, a string and null all raise ValueError with the
// format message.
TEST(ChapterRecoveryDraftTest, FromDictRejectsNonObjects) {
    for (const ordered_json& data : {ordered_json::array(), ordered_json("text"), ordered_json()}) {
        try {
            ChapterRecoveryDraft::from_dict(data);
            ADD_FAILURE() << "accepted " << data.dump();
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("復原草稿格式不正確"));
        }
    }
}

// pending_for finds the chapter by the draft's id. It returns the draft when the title, content,
// summary or notes differ, or when no chapter has that id. When all four texts match, it removes
// the draft and returns nothing. Each case writes the draft anew first.
TEST_F(ChapterRecoveryServiceTest, PendingForComparesTheFourTextsOfTheChapter) {
    const Chapter saved(QStringLiteral("第一章"), QStringLiteral("正文\n"), QStringLiteral("摘要"),
                        QStringLiteral("筆記"), QStringLiteral("c1"));
    const Chapter other(QStringLiteral("第二章"), "", "", "", QStringLiteral("c2"));
    const struct {
        const char* name;
        QString title, content, summary, notes;
        QList<Chapter> chapters;
        bool pending;
    } cases[] = {
        {"all equal", "第一章", "正文\n", "摘要", "筆記", {other, saved}, false},
        {"notes differ", "第一章", "正文\n", "摘要", "筆記 ", {saved}, true},
        {"summary differs", "第一章", "正文\n", "摘要。", "筆記", {saved}, true},
        {"content differs", "第一章", "正文", "摘要", "筆記", {saved}, true},
        {"title differs", "第一章 改", "正文\n", "摘要", "筆記", {saved}, true},
        {"chapter gone", "第一章", "正文\n", "摘要", "筆記", {other}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChapterRecoveryDraft written = service.write("c1", c.title, c.content, c.summary, c.notes);
        const auto pending = service.pending_for(NovelDocument(QStringLiteral("小說"), c.chapters));
        EXPECT_EQ(pending.has_value(), c.pending);
        if (pending) {
            EXPECT_EQ(*pending, written);
        }
        // Whether the file exists mirrors the result: a pending draft is kept, and a matching one
        // is deleted.
        EXPECT_EQ(QFileInfo::exists(service.draft_path()), c.pending);
    }
    // After the last case the draft file exists, and its texts equal saved, so this call removes
    // it and returns nothing.
    EXPECT_FALSE(service.pending_for(NovelDocument(QStringLiteral("小說"), {saved})).has_value());
}

// A load error is not treated as "no draft": pending_for passes it on and keeps the file.
TEST_F(ChapterRecoveryServiceTest, PendingForPassesLoadErrorsOn) {
    testenv::write_file(service.draft_path(), R"({"format_version": 2, "chapter_id": "c1", "title": "t"})");
    EXPECT_EQ(message_of([&] { service.pending_for(NovelDocument()); }), QStringLiteral("復原草稿版本不受支援"));
    EXPECT_TRUE(QFileInfo::exists(service.draft_path()));
}

TEST_F(ChapterRecoveryServiceTest, ClearDeletesTheDraftAndReportsFailures) {
    service.write("c1", "第一章", "內容");
    service.clear();
    EXPECT_FALSE(QFileInfo::exists(service.draft_path()));
    EXPECT_NO_THROW(service.clear());

    // A folder at the draft path cannot be removed as a file. clear must therefore raise with the
    // clear prefix and a cause.
    ASSERT_TRUE(QDir().mkpath(service.draft_path() + "/inside"));  // a folder cannot be deleted as a file
    const QString message = message_of([&] { service.clear(); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("無法清除復原草稿："))) << message.toStdString();
    EXPECT_GT(message.size(), QStringLiteral("無法清除復原草稿：").size());
}

// A service given another file name uses the same recovery folder. Clearing the default draft
// leaves the named one readable.
TEST_F(ChapterRecoveryServiceTest, ANamedDraftLivesBesideTheDefaultOneAndIsIndependent) {
    const ChapterRecoveryService kept(book.path(), QStringLiteral("kept_chapter_draft.json"));
    EXPECT_EQ(kept.draft_path(), book.file(".solvane/recovery/kept_chapter_draft.json"));
    service.write("c1", "第一章", "即時草稿");
    kept.write("c2", "第二章", "保留草稿");
    service.clear();
    EXPECT_FALSE(service.load().has_value());
    const auto loaded = kept.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->chapter_id(), "c2");
    EXPECT_EQ(loaded->content(), QStringLiteral("保留草稿"));
}
