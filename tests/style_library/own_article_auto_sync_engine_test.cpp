/*
 * Tests OwnArticleAutoSyncEngine, which mirrors each novel chapter with non-blank text into a
 * StyleReferenceRepository as an own-work style entry, keyed by a per-book prefix plus the chapter
 * id. It also tests the static _fingerprint, which measures a text by rules and returns a summary
 * text and craft cards. A sync returns how many entries it added, replaced or removed. A sync with
 * nothing to change leaves the file's bytes and modification time alone. The fixture gives each
 * test a temporary home for the library file and a books folder.
 */
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/common/text.h"
#include "app/style_library/own_article_auto_sync_engine.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Fixed OLD_TIME stamps keep the chapters independent of the clock.
Chapter chapter(const QString& id, const QString& title, const QString& content) {
    return Chapter(title, content, QString(), QString(), id, testenv::OLD_TIME, testenv::OLD_TIME);
}

QString fingerprint_lines(qsizetype compact, int sentences, int paragraphs, const char* sentence_average,
                          const char* short_ratio, const char* paragraph_average, const char* dialogue, int foreshadow,
                          int inner, int action, const char* hook) {
    // Each arg call fills the lowest remaining placeholder, and the four-string call fills the
    // next four at once, so the calls must follow %1 to %11 in order. Decimal figures come in as
    // text, so each case spells out the rounding it expects.
    return QStringLiteral("【規則式寫作指紋｜隨章節儲存自動更新】\n正文約 %1 字；句子 %2；段落 %3。\n"
                          "平均句長 %4 字；短句比例 %5%；平均段落 %6 字；對話文字比例約 %7%。\n"
                          "伏筆提示詞 %8 次；內心線索 %9 次；動作線索 %10 次；章末型態：%11。")
        .arg(text::with_thousands(compact))
        .arg(sentences)
        .arg(paragraphs)
        .arg(QString::fromUtf8(sentence_average), QString::fromUtf8(short_ratio), QString::fromUtf8(paragraph_average),
             QString::fromUtf8(dialogue))
        .arg(foreshadow)
        .arg(inner)
        .arg(action)
        .arg(QString::fromUtf8(hook));
}

class OwnArticleAutoSyncEngineTest : public ::testing::Test {
protected:
    // Members build in declaration order: the folders, then the library path inside home, the
    // repository on that path, and the engine bound to that repository and a book folder under
    // books.
    TempFolder home;
    TempFolder books;
    QString library_path = home.file(QStringLiteral("references/novel_article_database.json"));
    StyleReferenceRepository library{library_path};
    QString book_root = books.file(QStringLiteral("北境"));
    OwnArticleAutoSyncEngine engine{library, book_root};

    // c2 holds only whitespace, so these chapters give two mirrors, for c1 and c3; c1's
    // surrounding spaces are trimmed.
    NovelDocument three_chapters() const {
        return NovelDocument(QStringLiteral("北境"), {chapter("c1", "第一章", "  他走了。  "), chapter("c2", "第二章", " \n "),
                                                   chapter("c3", "第三章", "雪落下。")});
    }
    // A fresh repository reads the file itself, so results never come from the fixture's
    // repository instance.
    QList<StyleReference> stored() const { return StyleReferenceRepository(library_path).load_all(); }
    QByteArray bytes() const { return testenv::read_file(library_path); }
};

}  // namespace

TEST(WritingFingerprintTest, MeasuresSentencesParagraphsDialogueWordsAndTheEnding) {
    const WritingFingerprint example =
        OwnArticleAutoSyncEngine::_fingerprint(QStringLiteral("他走了。\n\n她想起那個秘密：「你還記得嗎？」"));
    // Whitespace is dropped from the count, leaving 20 characters. 20 over 3 sentences gives 6.7
    // and over 2 paragraphs gives 10.0. The 6 characters between the quote marks are 30% of 20.
    EXPECT_EQ(example.text, fingerprint_lines(20, 3, 2, "6.7", "100", "10.0", "30", 1, 2, 1, "短段落懸停式收尾"));
    EXPECT_EQ(example.craft_analysis,
              (CraftCards{
                  {"foreshadow", "程式找到 1 個伏筆提示詞；只代表可能線索，是否為正式伏筆仍由作者與伏筆引擎確認。"},
                  {"narration", "平均句長 6.7 字、平均段落 10.0 字；對話文字比例約 30%。"},
                  {"hook", "本章目前採用：短段落懸停式收尾。"},
                  {"style", "短句比例 100%；對話文字比例約 30%。"},
                  {"character", "內心線索 2 次、動作線索 1 次；此為文字訊號統計，不直接判定人物性格。"},
              }));

    // This 1201-character sentence is long enough to count as a long one and to raise the
    // averages.
    const QString long_sentence = QStringLiteral("長").repeated(1200) + QStringLiteral("。");
    // Both half cases round to even: 9 characters over 4 sentences is 2.25, printed 2.2, and 1
    // quoted character of 8 is 12.5%, printed 12. 1208 over 5 sentences is 241.6, and line breaks
    // without a blank line keep one paragraph. Each emoji counts once, giving 20 in all with 2
    // quoted, or 10%.
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"nothing", "", fingerprint_lines(0, 0, 0, "0.0", "0", "0.0", "0", 0, 0, 0, "短段落懸停式收尾")},
        {"a turn in the last paragraph", QStringLiteral("前面。\n \t\n就在這時，門開了。"),
         fingerprint_lines(12, 2, 2, "6.0", "100", "6.0", "0", 0, 0, 0, "突發轉折式鉤子")},
        {"a question wins over a turn", QStringLiteral("他突然問：你是誰？"),
         fingerprint_lines(9, 1, 1, "9.0", "100", "9.0", "0", 0, 0, 0, "疑問式鉤子")},
        {"single-spaced lines are one paragraph", QStringLiteral("一。\n二！\r\n三?!") + long_sentence,
         fingerprint_lines(1208, 5, 1, "241.6", "80", "1208.0", "0", 0, 0, 0, "事件延續式收尾")},
        {"dialogue across lines and kinds; an unclosed mark counts nothing",
         QStringLiteral("「甲\n乙』外“丙」「未完"),
         fingerprint_lines(11, 1, 1, "11.0", "100", "11.0", "36", 0, 0, 0, "短段落懸停式收尾")},
        {"words count inside longer words", QStringLiteral("再次再次次總有一天想想明白看見"),
         fingerprint_lines(15, 1, 1, "15.0", "100", "15.0", "0", 3, 3, 1, "短段落懸停式收尾")},
        {"an average of 2.25 goes to even", QStringLiteral("甲。乙。丙。丁戊。"),
         fingerprint_lines(9, 4, 1, "2.2", "100", "9.0", "0", 0, 0, 0, "短段落懸停式收尾")},
        {"a character outside the BMP counts once, in the sentence and in the dialogue",
         QStringLiteral("「😀😀」") + QStringLiteral("😀").repeated(15) + QStringLiteral("。"),
         fingerprint_lines(20, 1, 1, "20.0", "100", "20.0", "10", 0, 0, 0, "短段落懸停式收尾")},
        {"a ratio of 12.5 goes to even", QStringLiteral("「甲」乙丙丁戊己"),
         fingerprint_lines(8, 1, 1, "8.0", "100", "8.0", "12", 0, 0, 0, "短段落懸停式收尾")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing as std::string makes a mismatch print readable text.
        EXPECT_EQ(OwnArticleAutoSyncEngine::_fingerprint(c.text).text.toStdString(), c.expected.toStdString());
    }
}

TEST_F(OwnArticleAutoSyncEngineTest, MirrorsEveryChapterWithTextAndASecondSyncWritesNothing) {
    // The genre is trimmed, and two chapters have text, so two entries are written.
    EXPECT_EQ(engine.sync_document(three_chapters(), QStringLiteral(" 奇幻 ")), 2);
    const QList<StyleReference> entries = stored();
    ASSERT_EQ(entries.size(), 2);
    const StyleReference& first = entries[0];
    // The expected fingerprint uses c1's trimmed text, because that is what the engine measures.
    const WritingFingerprint fingerprint = OwnArticleAutoSyncEngine::_fingerprint(QStringLiteral("他走了。"));
    EXPECT_EQ(first.author, "自己");
    EXPECT_EQ(first.book_title, "北境｜第一章");
    EXPECT_EQ(first.genre, "奇幻");
    EXPECT_EQ(first.source_type, "own_work");
    EXPECT_EQ(first.style_categories, (QStringList{"奇幻", "自己的作品", "自動收錄章節"}));
    EXPECT_EQ(first.tags, (QStringList{"自己的文章", "第一章"}));
    EXPECT_EQ(first.style_traits, fingerprint.text);
    EXPECT_EQ(first.craft_analysis, fingerprint.craft_analysis);
    EXPECT_EQ(first.excerpt, "他走了。");
    EXPECT_EQ(first.article_text, "他走了。");
    EXPECT_EQ(first.source, "Solvane 自動收錄｜c1");
    EXPECT_EQ(first.source_key, engine.book_prefix() + "c1");
    EXPECT_EQ(first.guidance_mode, "primary_template");
    // The notes carry the SHA-256 of the trimmed text; a later sync compares that digest, and a
    // wrong one causes a rebuild.
    EXPECT_EQ(first.notes, "章節儲存時由規則引擎自動同步，不額外呼叫 AI。\n正文指紋：" + sha256_hex(QStringLiteral("他走了。")) +
                               "\n需要更深入的文學判斷時，可在小說文章資料庫執行 AI 技巧分析。");
    EXPECT_TRUE(first.enabled);
    EXPECT_TRUE(first.permission_confirmed);
    EXPECT_EQ(entries[1].source_key, engine.book_prefix() + "c3");

    const QByteArray before = bytes();
    const QDateTime modified = QFileInfo(library_path).lastModified();
    // Same input again: the count is 0, and both the bytes and the modification time show that the
    // file was not rewritten.
    EXPECT_EQ(engine.sync_document(three_chapters(), QStringLiteral("奇幻")), 0);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(QFileInfo(library_path).lastModified(), modified);

    // Without a genre, and for a novel without a title.
    EXPECT_EQ(engine.sync_document(NovelDocument(" ", {chapter("c1", "第一章", "他走了。")})), 2);
    EXPECT_EQ(stored()[0].book_title, "未命名小說｜第一章");
    EXPECT_EQ(stored()[0].genre, "自己的小說");
    EXPECT_EQ(stored()[0].style_categories, (QStringList{"自己的作品", "自動收錄章節"}));
}

TEST_F(OwnArticleAutoSyncEngineTest, ANewEngineLeavesAnUpToDateLibraryAloneAndRebuildsAStaleMirror) {
    const NovelDocument book = three_chapters();
    const QString genre = QStringLiteral("奇幻");
    ASSERT_EQ(engine.sync_document(book, genre), 2);
    const QByteArray mirrored = bytes();
    const QList<StyleReference> mirrors = stored();
    // As at every start of the program: a store and an engine that have derived nothing yet.
    const auto sync_as_new = [&] {
        return OwnArticleAutoSyncEngine(StyleReferenceRepository(library_path), book_root).sync_document(book, genre);
    };
    // A fresh engine checks the stored mirrors against the chapters, so an up-to-date file gives 0
    // and keeps its bytes.
    EXPECT_EQ(sync_as_new(), 0);
    EXPECT_EQ(bytes(), mirrored);

    // Mirrors that keep their chapter's text but whose fingerprint, craft cards or digest are not
    // the chapter's (an older program's, or edited by hand) are rebuilt from the chapter.
    QList<StyleReference> stale = mirrors;
    stale[0].style_traits = QStringLiteral("舊的指紋");
    stale[0].craft_analysis = {{QStringLiteral("hook"), QStringLiteral("舊的鉤子")}};
    stale[1].notes.replace(sha256_hex(QStringLiteral("雪落下。")), sha256_hex(QStringLiteral("雪")));
    // Setting updated_at to OLD_TIME makes a rebuild visible as a renewed stamp.
    for (StyleReference& entry : stale) entry.updated_at = testenv::OLD_TIME;
    // text_of gives the stored format, so this writes the stale list straight to the file.
    testenv::write_file(library_path, QByteArray::fromStdString(StyleReferenceRepository::text_of(stale)));
    // Both mirrors are rebuilt: one for its fingerprint and craft cards, the other for its digest.
    EXPECT_EQ(sync_as_new(), 2);
    const QList<StyleReference> rebuilt = stored();
    ASSERT_EQ(rebuilt.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_NE(rebuilt[i].updated_at, testenv::OLD_TIME);
        StyleReference same_time = rebuilt[i];
        same_time.updated_at = mirrors[i].updated_at;
        // Apart from updated_at, each rebuilt mirror equals the original, including its
        // reference_id and created_at.
        EXPECT_EQ(same_time, mirrors[i]) << i;
    }
}

TEST_F(OwnArticleAutoSyncEngineTest, AMirrorChangedOrRemovedBehindItsBackIsWrittenAgain) {
    const NovelDocument book = three_chapters();
    const QString genre = QStringLiteral("奇幻");
    ASSERT_EQ(engine.sync_document(book, genre), 2);
    const QByteArray mirrored = bytes();
    const QList<StyleReference> mirrors = stored();

    // Another program drops the first mirror: the same engine puts it back.
    testenv::write_file(library_path, QByteArray::fromStdString(StyleReferenceRepository::text_of({mirrors[1]})));
    EXPECT_EQ(engine.sync_document(book, genre), 1);
    const QList<StyleReference> restored = stored();
    ASSERT_EQ(restored.size(), 2);
    // The restored mirror is appended after the surviving entry, not put back at its old index.
    EXPECT_EQ(restored[1].source_key, mirrors[0].source_key);
    EXPECT_EQ(restored[1].article_text, mirrors[0].article_text);
    EXPECT_EQ(engine.sync_document(book, genre), 0);

    // Another program edits a mirror's text at the same size: it is rebuilt, the rest copied.
    testenv::write_file(library_path, mirrored);
    // The file is back in its mirrored state, so this sync has nothing to change.
    ASSERT_EQ(engine.sync_document(book, genre), 0);
    QByteArray edited = mirrored;
    ASSERT_TRUE(edited.contains("他走了。"));
    // Only one character changes in c1's stored text, so that mirror alone is rebuilt.
    edited.replace("他走了。", "她走了。");
    testenv::write_file(library_path, edited);
    EXPECT_EQ(engine.sync_document(book, genre), 1);
    const QList<StyleReference> rebuilt = stored();
    ASSERT_EQ(rebuilt.size(), 2);
    EXPECT_EQ(rebuilt[0].article_text, QStringLiteral("他走了。"));
    EXPECT_EQ(rebuilt[0].excerpt, QStringLiteral("他走了。"));
    EXPECT_EQ(rebuilt[1], mirrors[1]);
    // The rewritten bytes are exactly text_of of the loaded list, so the write used the
    // repository's normal format.
    EXPECT_EQ(bytes().toStdString(), StyleReferenceRepository::text_of(rebuilt));
}

TEST_F(OwnArticleAutoSyncEngineTest, ChangesReplaceInPlaceKeepingIdsTimesAndTheAuthorsSwitch) {
    ASSERT_EQ(engine.sync_document(three_chapters()), 2);
    QList<StyleReference> entries = stored();
    // Stamps from the past, so that a renewed stamp shows; the author switched the AI off for one.
    for (StyleReference& entry : entries) entry.created_at = entry.updated_at = testenv::OLD_TIME;
    entries[0].enabled = false;
    // Saved through the fixture's own repository, which the engine also uses.
    library.save_all(entries);

    // Renaming the novel changes every mirror, in place.
    NovelDocument renamed = three_chapters();
    renamed.novel_title = QStringLiteral("南境");
    // Renaming changes every book_title, so both mirrors are replaced.
    EXPECT_EQ(engine.sync_document(renamed), 2);
    QList<StyleReference> after = stored();
    ASSERT_EQ(after.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        // A replacement keeps reference_id and created_at, renews updated_at, and carries over the
        // enabled flag the author set.
        EXPECT_EQ(after[i].reference_id, entries[i].reference_id);
        EXPECT_EQ(after[i].created_at, testenv::OLD_TIME);
        EXPECT_NE(after[i].updated_at, testenv::OLD_TIME);
        EXPECT_TRUE(after[i].book_title.startsWith(QStringLiteral("南境｜")));
    }
    EXPECT_FALSE(after[0].enabled);
    EXPECT_TRUE(after[1].enabled);

    // Clearing one chapter and deleting another remove their entries; a new chapter is appended
    // and enabled.
    renamed.chapters[0].content = QStringLiteral("  ");
    renamed.chapters.removeAt(2);
    renamed.chapters.append(chapter("c4", "第四章", "新的一章。"));
    // Clearing c1 and deleting c3 remove one entry each, and adding c4 adds one: three changes,
    // one entry left.
    EXPECT_EQ(engine.sync_document(renamed), 3);
    after = stored();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].source_key, engine.book_prefix() + "c4");
    EXPECT_TRUE(after[0].enabled);
}

TEST_F(OwnArticleAutoSyncEngineTest, OnlyThisBooksEntriesChangeAndTheLastCopyOfAKeyIsKeptUpToDate) {
    ASSERT_EQ(engine.sync_document(three_chapters()), 2);
    // An engine on another folder gets its own prefix, so both books' mirrors live side by side,
    // four in all.
    OwnArticleAutoSyncEngine other_book(library, books.file(QStringLiteral("南境")));
    ASSERT_EQ(other_book.sync_document(three_chapters()), 2);
    QList<StyleReference> entries = stored();
    ASSERT_EQ(entries.size(), 4);
    // A copy of this book's first mirror (keeping its key) after it, an entry of another prefix,
    // and the author's own entry.
    StyleReference copy = entries[0];
    copy.reference_id = QStringLiteral("copy");
    StyleReference foreign = entries[1];
    foreign.reference_id = QStringLiteral("foreign");
    // This key starts with neither engine's prefix, and the checks below show it is left as it
    // was.
    foreign.source_key = QStringLiteral("auto-own-chapter:0000:c3");
    StyleReference plain = entries[1];
    plain.reference_id = QStringLiteral("plain");
    plain.source_key.clear();
    entries << copy << foreign << plain;
    library.save_all(entries);
    const QList<StyleReference> before = stored();

    NovelDocument changed = three_chapters();
    changed.chapters[0].content = QStringLiteral("他又走了。");
    // Only one entry changes: the copy at index 4, the last entry with c1's key, takes the new
    // text, while the earlier mirror at index 0 stays as it was.
    EXPECT_EQ(engine.sync_document(changed), 1);
    QList<StyleReference> after = stored();
    ASSERT_EQ(after.size(), 7);
    EXPECT_EQ(after[4].reference_id, "copy");
    EXPECT_EQ(after[4].article_text, "他又走了。");
    for (const int unchanged : {0, 1, 2, 3, 5, 6}) EXPECT_EQ(after[unchanged], before[unchanged]) << unchanged;

    changed.chapters[0].content.clear();
    // Clearing c1 removes both entries with its key, the mirror and the copy, so 2 changes leave 5
    // entries.
    EXPECT_EQ(engine.sync_document(changed), 2);
    after = stored();
    ASSERT_EQ(after.size(), 5);
    for (const StyleReference& entry : after) EXPECT_NE(entry.source_key, engine.book_prefix() + "c1");

    // The book folder moved: its chapters are mirrored anew under the new prefix, the old ones stay.
    OwnArticleAutoSyncEngine moved(library, books.file(QStringLiteral("北境新")));
    EXPECT_NE(moved.book_prefix(), engine.book_prefix());
    // Two mirrors are added under the new prefix, while c3's mirror under the old prefix stays: 5
    // + 2 = 7.
    EXPECT_EQ(moved.sync_document(three_chapters()), 2);
    EXPECT_EQ(stored().size(), 7);
}

TEST_F(OwnArticleAutoSyncEngineTest, ThePrefixComesFromTheCaseFoldedAbsolutePath) {
    const QString prefix = engine.book_prefix();
    EXPECT_TRUE(prefix.startsWith(OwnArticleAutoSyncEngine::SOURCE_PREFIX));
    EXPECT_TRUE(prefix.endsWith(':'));
    // 20 hex digits plus the closing colon make 21 characters after SOURCE_PREFIX.
    EXPECT_EQ(prefix.size(), OwnArticleAutoSyncEngine::SOURCE_PREFIX.size() + 21);
    EXPECT_EQ(prefix, OwnArticleAutoSyncEngine::SOURCE_PREFIX +
                          sha256_hex(text::case_fold(QFileInfo(book_root).absoluteFilePath())).left(20) + ":");
    // Going into STRASSE and back out with .. names the same folder and gives the same prefix.
    EXPECT_EQ(OwnArticleAutoSyncEngine(library, books.file(QStringLiteral("STRASSE/../北境"))).book_prefix(), prefix);
    // Book and bOOK fold to the same text, so letter case does not change the prefix.
    EXPECT_EQ(OwnArticleAutoSyncEngine(library, books.file(QStringLiteral("Book"))).book_prefix(),
              OwnArticleAutoSyncEngine(library, books.file(QStringLiteral("bOOK"))).book_prefix());
}

TEST_F(OwnArticleAutoSyncEngineTest, ALongChapterIsCutForTheArticleAndExcerptButHashedWhole) {
    const QString content = QStringLiteral("字").repeated(100000);
    ASSERT_EQ(engine.sync_document(NovelDocument("長書", {chapter("c1", "長章", content)})), 1);
    const StyleReference entry = stored()[0];
    // Of 100000 characters, article_text keeps the first 80000 and excerpt the first 6000, while
    // the digest in notes covers all 100000.
    EXPECT_EQ(entry.article_text, content.left(80000));
    EXPECT_EQ(entry.excerpt, content.left(6000));
    EXPECT_TRUE(entry.notes.contains(sha256_hex(content)));
}

TEST_F(OwnArticleAutoSyncEngineTest, FailuresStopTheSyncBeforeAnythingIsWritten) {
    ASSERT_EQ(engine.sync_document(three_chapters()), 2);
    const QByteArray before = bytes();
    // A book title over 300 characters once the novel title and the chapter title are joined.
    NovelDocument long_title = three_chapters();
    // 297 characters, plus one separator, plus the three-character chapter title make 301, one
    // over the limit.
    long_title.novel_title = QStringLiteral("書").repeated(297);
    EXPECT_EQ(message_of<RuntimeError>([&] { engine.sync_document(long_title); }),
              QStringLiteral("book_title 超過 300 字限制。"));
    NovelDocument long_id = three_chapters();
    // The prefix plus a 480-character chapter id goes past 500.
    long_id.chapters[0].chapter_id = QStringLiteral("i").repeated(480);
    EXPECT_EQ(message_of<RuntimeError>([&] { engine.sync_document(long_id); }),
              QStringLiteral("source_key 超過 500 字限制。"));
    // Neither refused sync changed the file, so the limits are checked before any write.
    EXPECT_EQ(bytes(), before);

    const QByteArray damaged = "{\"entries\": [";
    // A truncated document fails to load; the sync reports it and leaves the damaged file as it
    // was rather than overwriting it.
    testenv::write_file(library_path, damaged);
    testenv::expect_store_message(message_of<RuntimeError>([&] { engine.sync_document(three_chapters()); }),
                                  QStringLiteral("無法讀取小說文章資料庫："), true);
    EXPECT_EQ(bytes(), damaged);
}
