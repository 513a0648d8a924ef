// The novel check run on small books on disk: the guarded load of the stores, the manuscript
// checks, the cap on issues, the read-only run and the exact report text.
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/world/world_repository.h"
#include "app/world/world_schema_registry.h"
#include "app/novel_debug/debug_messages.h"
#include "app/novel_debug/novel_debugger.h"
#include "tests/novel_debug/tracker_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

namespace {

// A book folder with a data folder; stores not written stay missing (and read as empty).
class DebugBook {
public:
    // The temporary folder is created before paths_ because it is declared first, so paths_ can be
    // built from its path. Only the data folder is made here, and every store that a test does not
    // write stays absent.
    DebugBook() : paths_(dir_.path()) { QDir().mkpath(paths_.data_dir()); }

    const BookPaths& paths() const { return paths_; }
    QString root() const { return dir_.path(); }

    // This goes through NovelRepository, so the file holds whatever the repository itself writes
    // rather than hand-made JSON.
    void write_novel(const QString& title, const QList<Chapter>& chapters) const {
        NovelRepository(paths_.novel()).save(NovelDocument(title, chapters));
    }
    // Raw bytes skip every repository, which is how the tests plant broken or oversized stores.
    void write(const QString& path, const QByteArray& bytes) const { testenv::write_file(path, bytes); }

    // A new NovelDebugger is built for every run, so anything read at construction, such as custom
    // categories, is read again each time.
    DebugReport run() const { return NovelDebugger(root()).run(); }

private:
    QTemporaryDir dir_;
    BookPaths paths_;
};

// The argument order differs from tracker_chapter's: here the title comes before the summary, and
// the two are swapped when passed on.
Chapter chapter(int i, const QString& content, const QString& title = QString(), const QString& summary = QString()) {
    return tracker_chapter(i, content, summary, title);
}

// Keeps the report's own order and matches the category exactly, so the tests can compare ordered
// lists.
QList<NovelIssue> with_category(const DebugReport& report, const QString& category) {
    QList<NovelIssue> found;
    for (const NovelIssue& issue : report.issues)
        if (issue.category() == category) found.append(issue);
    return found;
}

// Joins location and message with '|' so that a whole set of findings compares as one string list.
QStringList locations_and_messages(const QList<NovelIssue>& issues) {
    QStringList out;
    for (const NovelIssue& issue : issues) out.append(issue.location() + u'|' + issue.message());
    return out;
}

// A text of n distinct characters (no punctuation, no white space).
QString solid(int n, char16_t first = u'一') {
    // Each character is first plus i, one UTF-16 unit each, so the length is exactly n and no two
    // characters are equal. That keeps the text free of sentence ends and of accidental repeats.
    QString out;
    for (int i = 0; i < n; ++i) out += QChar(char16_t(first + i));
    return out;
}

// These are the debugger's own check names, in the order they must open report.checks.
const QStringList OWN_CHECKS = {debug_checks::DATA_FILES,        debug_checks::NOVEL_STRUCTURE,
                                debug_checks::CHAPTER_CONTENT,   debug_checks::PUNCTUATION_AND_REPEATS,
                                debug_checks::REPEATED_PARAGRAPHS, debug_checks::CHARACTERS,
                                debug_checks::WORLD,             debug_checks::STORY_DESIGN,
                                debug_checks::RELATIONSHIP_GRAPH, debug_checks::MAP,
                                debug_checks::ENTITY_LINKS};

// report.checks must start with OWN_CHECKS and then hold exactly the consistency engine's list,
// taken from an engine run on an empty book. The strict ASSERT_GT means the engine adds at least
// one check name.
void expect_all_check_names(const DebugReport& report) {
    ASSERT_GT(report.checks.size(), OWN_CHECKS.size());
    EXPECT_EQ(report.checks.mid(0, OWN_CHECKS.size()), OWN_CHECKS);
    EXPECT_EQ(report.checks.mid(OWN_CHECKS.size()), NovelConsistencyEngine(QString()).analyze(NovelDocument(), {}, {}, {}, StoryDesignDocument(), {}).checks);
}

}  // namespace

// Each message id equals its index in the table, so a lookup by id is a lookup by position, and
// LINK_SAME_NAMES must be the last entry.
TEST(NovelDebugger, MessageTableIsInIdOrderAndFillsItsValuesOnce) {
    const QList<DebugMessage>& table = debug_messages();
    for (qsizetype i = 0; i < table.size(); ++i) EXPECT_EQ(static_cast<qsizetype>(table.at(i).id), i);
    EXPECT_EQ(static_cast<qsizetype>(DebugMessageId::LINK_SAME_NAMES), table.size() - 1);
    // A value that itself holds a placeholder is not filled again.
    EXPECT_EQ(fill_debug_template(zh("第 %1 章《%2》"), {zh("%2"), zh("甲")}), zh("第 %2 章《甲》"));
    // A placeholder with no value is left as written: here only %1 is given, so %3 survives.
    EXPECT_EQ(fill_debug_template(zh("%1 與 %3"), {zh("甲")}), zh("甲 與 %3"));
}

// Each store unreadable in turn: one "資料檔" error carrying the store's own message, the other
// checks still run, and the file is left as it was.
TEST(NovelDebugger, UnreadableStoreGivesOneDataFileErrorAndTheRunGoesOn) {
    // label is both the trace name and the location expected on the error. path picks the store
    // file, bytes are what gets planted there, and read loads the file through the store's own
    // repository to capture its exception text.
    struct Case {
        const char* label;
        std::function<QString(const BookPaths&)> path;
        QByteArray bytes;
        std::function<void(const BookPaths&)> read;
    };
    // Some cases are valid JSON but still unreadable for their store: an object where a character
    // list is read, a character with a blank name, "[]" for stores read through load(), and a
    // links file of MAX_FILE_BYTES spaces plus "[]", which is two bytes over the limit.
    const std::vector<Case> cases = {
        {"章節資料", &BookPaths::novel, "{not json", [](const BookPaths& p) { NovelRepository(p.novel()).load(); }},
        {"人物資料", &BookPaths::characters, "{\"a\": 1}",
         [](const BookPaths& p) { CharacterRepository(p.characters()).load_all(); }},
        {"人物資料", &BookPaths::characters, "[{\"name\": \"  \"}]",
         [](const BookPaths& p) { CharacterRepository(p.characters()).load_all(); }},
        {"設定資料", &BookPaths::world, "[1, 2", [](const BookPaths& p) { WorldRepository(p.world()).load_all(); }},
        {"地圖資料", &BookPaths::map, "\"text\"", [](const BookPaths& p) { MapRepository(p.map()).load_all(); }},
        {"人物關係圖", &BookPaths::character_relations, "[]",
         [](const BookPaths& p) { RelationshipGraphRepository(p.character_relations()).load(); }},
        {"聯動資料", &BookPaths::entity_links, QByteArray(EntityLinkRepository::MAX_FILE_BYTES, ' ') + "[]",
         [](const BookPaths& p) { EntityLinkRepository(p.entity_links()).load_all(); }},
        {"聯動資料", &BookPaths::entity_links, "nul",
         [](const BookPaths& p) { EntityLinkRepository(p.entity_links()).load_all(); }},
        {"故事設計資料", &BookPaths::story_design, "[]",
         [](const BookPaths& p) { StoryDesignRepository(p.story_design()).load(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DebugBook book;
        // Every case except the novel one gets a readable one-chapter novel, so only the planted
        // store is broken.
        if (QString(c.label) != zh("章節資料"))
            book.write_novel(zh("正式書名"), {chapter(1, zh("短短一句。"))});
        const QString path = c.path(book.paths());
        book.write(path, c.bytes);
        QString store_message;
        // The repository's own message is captured here, because the data-file error must quote it
        // verbatim. The assert below also proves the planted bytes really fail to load.
        try {
            c.read(book.paths());
        } catch (const std::exception& error) {
            store_message = QString::fromUtf8(error.what());
        }
        ASSERT_FALSE(store_message.isEmpty());
        // This snapshot shows that the run neither repairs nor rewrites the broken file.
        const testenv::Files before = testenv::files_under(book.root());

        const DebugReport report = book.run();

        const QList<NovelIssue> data_errors = with_category(report, zh("資料檔"));
        ASSERT_EQ(data_errors.size(), 1);
        // Severity, category, location (the store label), the message with the store text
        // appended, and a fixed suggestion must all match.
        EXPECT_EQ(data_errors.first().fields(),
                  (NovelIssue::Fields{NovelIssue::ERROR, zh("資料檔"), zh(c.label),
                                      zh("資料無法讀取或格式不正確：") + store_message,
                                      zh("不要直接覆蓋原檔；先從備份還原，或修正 JSON 格式後再檢查。")}));
        expect_all_check_names(report);
        EXPECT_EQ(testenv::files_under(book.root()), before);
    }
}

// A novel file that cannot be read is treated as an empty book, so the structure check still adds
// its two findings for a missing title and no chapters.
TEST(NovelDebugger, UnreadableNovelAlsoReportsTheMissingTitleAndChapters) {
    DebugBook book;
    book.write(book.paths().novel(), "[]");
    const QStringList found = locations_and_messages(with_category(book.run(), zh("結構")));
    EXPECT_EQ(found, (QStringList{zh("小說|小說尚未設定正式名稱。"), zh("小說|小說目前沒有章節。")}));
}

// Unlike the stores, an unreadable custom-category file at construction is not turned into a
// finding; the constructor throws.
TEST(NovelDebugger, UnreadableCustomCategoriesFailTheConstructor) {
    DebugBook book;
    book.write(book.paths().custom_categories(), "{broken");
    EXPECT_THROW(NovelDebugger{book.root()}, RuntimeError);
}

// The ids run a, b, a, a, c, and the blank title counts as unset. Duplicate ids are flagged on the
// later chapters, 3 and 4. Titles are compared without case, so Storm and STORM form a group named
// by its first spelling. All id findings come before the title findings.
TEST(NovelDebugger, StructureFindsUntitledNovelRepeatedIdsAndTitles) {
    DebugBook book;
    const QString body = solid(120);
    book.write_novel(zh("  "), {Chapter(zh("啟程"), body, {}, {}, "a"), Chapter(zh("Storm"), body, {}, {}, "b"),
                                Chapter(zh("啟程"), body, {}, {}, "a"), Chapter(zh("STORM"), body, {}, {}, "a"),
                                Chapter(zh("尾聲"), body, {}, {}, "c")});
    const QList<NovelIssue> found = with_category(book.run(), zh("結構"));
    EXPECT_EQ(locations_and_messages(found),
              (QStringList{zh("小說|小說尚未設定正式名稱。"), zh("第 3 章|偵測到重複的章節識別碼。"),
                           zh("第 4 章|偵測到重複的章節識別碼。"), zh("第 1、3 章|章名「啟程」重複。"),
                           zh("第 2、4 章|章名「Storm」重複。")}));
    // The title finding for chapters 2 and 4 carries the id of the group's first chapter, b.
    EXPECT_EQ(found.at(4).chapter_id(), "b");
}

TEST(NovelDebugger, ChapterContentFindsEmptyShortMarkedAndUnsummarisedChapters) {
    DebugBook book;
    const QString body = solid(300);
    // Chapter 1 holds only blanks, a newline and an ideographic space, so it has no content.
    book.write_novel(zh("書"), {chapter(1, zh(" \n\u3000\n")),
                               chapter(2, zh("TODO 還有 todo 與 ？？？ 和 ??? 以及（待查證）[待定] 待補")),
                               chapter(3, body, {}, zh("已有摘要")), chapter(4, body)});
    const DebugReport report = book.run();
    QStringList found = locations_and_messages(with_category(report, zh("正文")));
    found += locations_and_messages(with_category(report, zh("待處理標記")));
    found += locations_and_messages(with_category(report, zh("章節摘要")));
    EXPECT_EQ(found, (QStringList{zh("第 1 章《第1回》|章節沒有正文。"), zh("第 2 章《第2回》|章節目前只有約 31 字。"),
                                  zh("第 2 章《第2回》|正文仍有待處理文字：???、TODO、[待定]、todo、待補"),
                                  zh("第 4 章《第4回》|章節已有正文，但尚未填寫摘要。")}));
    // White space alone is no content for the punctuation check either.
    for (const NovelIssue& issue : with_category(report, zh("標點"))) EXPECT_NE(issue.chapter_id(), "c1");
}

TEST(NovelDebugger, ChapterLengthAgainstTheAverageNeedsThreeChapters) {
    struct Case {
        QList<int> lengths;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {{1000, 200}, {}},
        // average 733.33: 200 is below 0.35 of it
        {{1000, 1000, 200}, {zh("第 3 章《第3回》|本章約 200 字，與平均 733 字差異較大。")}},
        // an empty chapter counts for nothing; 2000 lies above 2.5 × 720
        {{400, 0, 400, 2000, 400, 400}, {zh("第 4 章《第4回》|本章約 2000 字，與平均 720 字差異較大。")}},
    };
    for (const Case& c : cases) {
        DebugBook book;
        QList<Chapter> chapters;
        // Each chapter is n copies of one character and has a summary, so only the length check
        // has anything to report. The first case shows two non-empty chapters are too few for it.
        for (int i = 0; i < c.lengths.size(); ++i) chapters.append(chapter(i + 1, QString(c.lengths.at(i), u'字'), {}, zh("摘要")));
        book.write_novel(zh("書"), chapters);
        EXPECT_EQ(locations_and_messages(with_category(book.run(), zh("篇幅"))), c.expected);
    }
}

TEST(NovelDebugger, PunctuationLongParagraphsAndRepeatedSentences) {
    struct Case {
        const char* name;
        QString content;
        // Messages keep report order; location and id are checked apart for each issue.
        QStringList expected;  // location-free messages of the chapter's check-3 findings
    };
    const QString s17 = solid(17);
    const QString s18 = solid(18);
    const std::vector<Case> cases = {
        {"pairs", zh("「你好」（未完『書名》《"),
         {zh("可能有未閉合的標點：圓括號 （1／）0、雙引號 『1／』0")}},
        {"repeated marks", zh("真的嗎？？？好！！！！還有，，不算。。。"), {zh("偵測到連續三次以上的相同標點：。。。、！！！、？？？")}},
        {"long line", QString(1199, u'長') + zh("\r\n\r\n") + QString(1200, u'長') + u' ' + u'\n' + QString(1300, u'長'),
         {zh("偵測到過長段落：第 3 段約 1200 字、第 4 段約 1300 字")}},
        {"17 repeated", s17 + zh("。") + s17 + zh("！"), {}},
        {"18 repeated", zh("開場。") + s18 + zh("。\n ") + s18.left(9) + u' ' + s18.mid(9) + zh("…"),
         {zh("同一章出現重複句子：「") + s18 + zh("…」")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugBook book;
        book.write_novel(zh("書"), {chapter(1, c.content, {}, zh("摘要"))});
        const DebugReport report = book.run();
        QStringList found;
        for (const NovelIssue& issue : report.issues)
            if (QStringList{zh("標點"), zh("可讀性"), zh("章內重複")}.contains(issue.category())) {
                EXPECT_EQ(issue.location(), zh("第 1 章《第1回》"));
                EXPECT_EQ(issue.chapter_id(), "c1");
                found.append(issue.message());
            }
        EXPECT_EQ(found, c.expected);
    }
}

TEST(NovelDebugger, RepeatedSentenceIsCutToSixtyCharacters) {
    DebugBook book;
    const QString long_sentence = solid(70);
    book.write_novel(zh("書"), {chapter(1, long_sentence + zh("。") + long_sentence + zh("。"), {}, zh("摘要"))});
    const QList<NovelIssue> found = with_category(book.run(), zh("章內重複"));
    ASSERT_EQ(found.size(), 1);
    // Even a sentence shorter than the cap is shown with a trailing …, as in the 18-character case
    // above.
    EXPECT_EQ(found.first().message(), zh("同一章出現重複句子：「") + long_sentence.left(60) + zh("…」"));
}

TEST(NovelDebugger, ParagraphRepeatedAcrossChaptersListsEveryOccurrence) {
    DebugBook book;
    const QString para = solid(14) + u' ' + solid(15, u'乙');  // 30 characters with the blank
    // The leading ideographic space, the run of blanks and tab, and the trailing space all reduce
    // to the single blank of para, so this paragraph counts as a second copy.
    const QString spaced = u'\u3000' + solid(14) + zh(" \t ") + solid(15, u'乙') + u' ';
    // One character below para's 30, so it appears in chapters 1, 2 and 4 without a finding.
    const QString short_para = solid(29, u'丙');
    // Chapter 5 reuses the id "c2", and chapter 2 holds para twice. The location still lists every
    // occurrence in chapter order, and the id is that of the first one.
    book.write_novel(zh("書"), {chapter(1, short_para), chapter(2, para + u'\n' + spaced + u'\n' + short_para),
                               chapter(3, zh("其他")), chapter(4, short_para),
                               Chapter(zh("第5回"), para, {}, {}, "c2"), chapter(6, para)});
    const QList<NovelIssue> found = with_category(book.run(), zh("重複內容"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().fields(),
              (NovelIssue::Fields{NovelIssue::WARNING, zh("重複內容"), zh("第 2、2、5、6 章"),
                                  zh("不同章節出現相同長段落：「") + para + zh("…」"),
                                  zh("確認是否誤貼重複內容。"), "c2"}));
}

TEST(NovelDebugger, ParagraphRepeatedOnlyUnderOneChapterIdIsNoFinding) {
    DebugBook book;
    const QString para = solid(40);
    // Two chapters sharing one id count as one source, so a paragraph needs at least two distinct
    // chapter ids to be reported.
    book.write_novel(zh("書"), {Chapter(zh("甲"), para, {}, {}, "same"), Chapter(zh("乙"), para, {}, {}, "same")});
    EXPECT_TRUE(with_category(book.run(), zh("重複內容")).isEmpty());
}

TEST(NovelDebugger, ReportKeepsFiveHundredIssuesAndEveryCheckName) {
    DebugBook book;
    QList<Chapter> chapters;
    // Each of the 600 empty chapters gives at least its own no-content error, which pushes the
    // count past the cap.
    for (int i = 1; i <= 600; ++i) chapters.append(chapter(i, QString()));
    book.write_novel(zh("書"), chapters);
    const DebugReport report = book.run();
    EXPECT_EQ(report.issues.size(), DebugReport::MAX_ISSUES);
    EXPECT_TRUE(report.truncated);
    // The 500th kept issue is chapter 500's, so issues are kept in the order found and the rest
    // are dropped rather than sorted.
    EXPECT_EQ(report.issues.last().location(), zh("第 500 章《第500回》"));
    expect_all_check_names(report);
}

namespace {

// A small book that every check has something to say about.
void write_golden_book(const DebugBook& book) {
    book.write_novel(zh("霜城記"),
                     {Chapter(zh("啟程"), zh("林月前往霜城，途中遇見星辰。TODO\n「你是誰？？？"), {}, {}, "c1"),
                      Chapter(zh("啟程"), zh("林月在霜城住下，寫下一封長信給遠方的師父與同門。\n林月在霜城住下，寫下一封長信給遠方的師父與同門。"),
                              {}, {}, "c2"),
                      Chapter(zh("終章"), QString(), {}, {}, "c3")});
    // 林月 has age 18 while the notes say 19, and 星辰's alias is 林月's name, which gives the age
    // conflict and the two naming findings.
    CharacterRepository(book.paths().characters())
        .save_all({Character({.name = zh("林月"), .age = zh("18"), .role = zh("主角"), .personality = zh("冷靜"),
                              .relationships = zh("星辰：同伴"), .notes = zh("其實已經19歲。"), .character_id = "lin"}),
                   Character({.name = zh("星辰"), .alias = zh("林月"), .character_id = "xing"})});
    // The skill has only an effect and the timeline entry has no fields. Neither name occurs in
    // the text, so each gets a missing-fields and a not-in-text finding.
    WorldRepository(book.paths().world())
        .save_all({WorldEntry("skill", zh("霜月斬"), {{"effect", zh("冰封")}}, {}, "s1"),
                   WorldEntry("timeline", zh("霜城之變"), {}, {}, "t1")});
}

}  // namespace

TEST(NovelDebugger, GoldenReportOfASmallBook) {
    DebugBook book;
    write_golden_book(book);
    const testenv::Files before = testenv::files_under(book.root());
    const QString report = book.run().as_text();
    EXPECT_EQ(testenv::files_under(book.root()), before);  // the run writes nothing
    // There are 1 error, 11 warnings and 12 infos. 25 is chapter 1 without its newline, and 48 is
    // the 24-character sentence twice. Issues come check by check, and within the content check
    // each chapter's findings stay together.
    const QString expected = zh(R"(Solvane Novel 小說檢查報告
錯誤 1｜警告 11｜提醒 12｜已完成 21 類檢查
檢查項目：資料檔可讀性與格式、小說名稱、章節與識別碼、空章、篇幅與待處理標記、標點閉合、長段落與章內重複、跨章重複段落、人物出場、資料完整度與名稱衝突、設定使用、欄位完整度與人物引用、故事藍圖、大綱順序與伏筆回收、人物資料與關係圖同步、地圖命名與勢力隸屬、孤立聯動與跨頁面同名資料、一致性：人物年齡與資料、一致性：死亡、復活與再次出場、一致性：能力、技能使用者與條件、一致性：物品與裝備持有狀態、一致性：人物位置、地圖距離與移動時間、一致性：伏筆埋設、遞進與回收、一致性：伏筆生命週期、提示間隔與回收順序、一致性：大綱落地、章節目標與節點順序、一致性：章節與事件時間順序、一致性：人物狀態時間軸與傷勢過渡

[WARNING] 結構｜第 1、2 章
章名「啟程」重複。
建議：確認是否為刻意安排，否則重新命名。

[WARNING] 正文｜第 1 章《啟程》
章節目前只有約 25 字。
建議：確認是否為短章，或補足場景、衝突與結果。

[WARNING] 待處理標記｜第 1 章《啟程》
正文仍有待處理文字：TODO
建議：正式匯出前完成或移除這些標記。

[WARNING] 正文｜第 2 章《啟程》
章節目前只有約 48 字。
建議：確認是否為短章，或補足場景、衝突與結果。

[ERROR] 正文｜第 3 章《終章》
章節沒有正文。
建議：補寫正文或刪除空章。

[WARNING] 標點｜第 1 章《啟程》
可能有未閉合的標點：引號 「1／」0
建議：檢查對話、內心話與書名號是否成對。

[INFO] 標點｜第 1 章《啟程》
偵測到連續三次以上的相同標點：？？？
建議：確認這是刻意語氣，而不是輸入重複。

[WARNING] 章內重複｜第 2 章《啟程》
同一章出現重複句子：「林月在霜城住下，寫下一封長信給遠方的師父與同門…」
建議：確認是否誤貼，若為刻意反覆請保留。

[WARNING] 人物矛盾｜林月
人物資料中出現互相衝突的年齡：18 歲、19 歲
建議：根據正文時間點確認正確年齡，並統一人物欄位。

[INFO] 人物｜星辰
尚未設定角色定位與目標。
建議：補上人物在故事中的功能與核心動機。

[INFO] 人物資料｜星辰
性格、背景、能力與弱點都尚未設定。
建議：至少補上性格與背景，降低 AI 創作時的人物漂移。

[INFO] 人物關係｜星辰
尚未填寫人物關係，關係圖也無法依據資料建立連線。
建議：根據正文中的互動補上重要關係；證據不足時保持空白。

[WARNING] 人物命名｜人物資料庫
姓名或別名互相衝突：林月的姓名「林月」、星辰的別名「林月」
建議：調整別名或補上可區分的稱呼，避免 AI 把兩人視為同一人物。

[WARNING] 人物命名｜星辰
別名「林月」與其他人物的姓名或別名衝突。
建議：依正文慣用稱呼調整別名；不得改動人物識別碼。

[WARNING] 文風｜設定庫
尚未建立風格／文筆規則。
建議：建立主要文風，讓 AI 續寫與潤稿保持一致。

[INFO] 能力／技能｜霜月斬
尚未填寫建議欄位：使用者、限制／弱點。
建議：依正文證據補上缺少欄位，讓成長系統與 AI 判斷更完整。

[INFO] 能力／技能｜霜月斬
此設定尚未在正文中以相同名稱出現。
建議：確認尚未登場，或補上正文使用的別稱標籤。

[INFO] 設定完整度｜霜城之變
只有名稱，尚未填寫任何詳細欄位。
建議：補上效果、來源、限制或與人物的關係。

[WARNING] 時間／事件｜霜城之變
尚未填寫建議欄位：時間。
建議：依正文證據補上缺少欄位，讓成長系統與 AI 判斷更完整。

[INFO] 時間／事件｜霜城之變
此設定尚未在正文中以相同名稱出現。
建議：確認尚未登場，或補上正文使用的別稱標籤。

[INFO] 故事藍圖｜故事設計
已有章節，但尚未設定核心概念。
建議：補上故事前提，讓除錯與 AI 能判斷劇情是否偏離主線。

[INFO] 故事藍圖｜故事設計
尚未設定核心衝突。
建議：補上主角目標、阻力與失敗代價。

[INFO] 人物關係圖｜關係圖
有 2 位人物尚未加入關係圖：林月、星辰
建議：在人物關係圖執行同步，並補上重要人物關係。

[INFO] 資料聯動｜聯動中心
有 1 筆成長／裝備資料尚未連動：【能力／技能】霜月斬
建議：把技能、天賦、數值或裝備連到持有者與相關事件。
)");
    // Comparing as std::string makes a failure print readable text.
    EXPECT_EQ(report.toStdString(), expected.toStdString());
}

// A category made by another page after the debugger was built is known at its next run.
TEST(NovelDebugger, CustomCategoryMadeAfterConstructionIsKnownToTheNextRun) {
    DebugBook book;
    book.write_novel(zh("書"), {chapter(1, zh("法寶出現。"))});
    // The debugger exists before the category does, so the category has to be read again at run
    // time.
    NovelDebugger debugger(book.root());
    WorldSchemaRegistry other(book.root());
    const CustomCategoryDefinition definition = other.create_definition(zh("法寶譜"), {zh("來歷")});
    other.save_definitions({definition});
    // The world entry uses the new category's id and only a name, which is what the completeness
    // check reports.
    WorldRepository(book.paths().world()).save_all({WorldEntry(definition.category_id(), zh("法寶"), {}, {}, "w1")});

    const DebugReport report = debugger.run();
    // An unknown category would show up as 設定分類.
    EXPECT_TRUE(with_category(report, zh("設定分類")).isEmpty());
    EXPECT_EQ(with_category(report, zh("設定完整度")).size(), 1);

    // When the file then becomes unreadable, the run still returns, the table stays, and the link
    // check reports the failure once.
    book.write(book.paths().custom_categories(), "{broken");
    // The broken file makes the run neither throw nor lose the category read earlier. Only the
    // link index fails, as one 資料聯動 finding.
    const DebugReport broken = debugger.run();
    EXPECT_TRUE(with_category(broken, zh("設定分類")).isEmpty());
    const QList<NovelIssue> links = with_category(broken, zh("資料聯動"));
    ASSERT_EQ(links.size(), 1);
    EXPECT_TRUE(links.first().message().startsWith(zh("無法建立聯動索引：")));
    expect_all_check_names(broken);
}
