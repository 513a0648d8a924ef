/*
 * Tests OwnWorkStyleAnalyzer::prepare_source, which turns a book folder path, a NovelDocument, an
 * author, a genre and an optional chapter id into an OwnWorkSource. It also tests _sample_blocks,
 * which shrinks a list of text blocks to a character limit. prepare_source trims each chapter's
 * content, skips blank chapters, writes each remaining chapter as a 【title】 block and joins the
 * blocks with a blank line. The digest, counts and excerpt come from that text, while the key
 * comes from the folder and the ids of the chapters used. Long texts reach analysis_text only
 * through _sample_blocks, which marks each cut with SOURCE_OMISSION.
 */
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/style_library/own_work_style_analyzer.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The marker put where a block's middle is dropped; it is ten characters long, which the size
// arithmetic of the sample tests relies on.
const QString SOURCE_OMISSION = QStringLiteral("\n（中段抽樣省略）\n");

Chapter source_chapter(const QString& id, const QString& title, const QString& content, const QString& summary = {}) {
    return Chapter(title, content, summary, QString(), id);
}

// Hex SHA-256 of the UTF-8 bytes, the form in which the source's digest and key are expected.
QString source_sha256(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Each test gets a fresh TempFolder; root is a path named north inside it, used as the book
// folder.
class OwnWorkSourceTest : public ::testing::Test {
protected:
    TempFolder books;
    QString root = books.file(QStringLiteral("north"));

    // 序章 and 第二章 have text, 空白章 only white space.
    NovelDocument book() const {
        return NovelDocument(QStringLiteral("北境"),
                             {source_chapter("c1", "序章", QStringLiteral("  他走了。\n")),
                              source_chapter("c2", "空白章", QStringLiteral(" \n\u3000")),
                              source_chapter("c3", "第二章", QStringLiteral("雪落下。"), QStringLiteral("摘要"))});
    }
    // Passes the fixture's root as the folder, and defaults the author to 自己 so that tests which
    // vary only the scope need not name one.
    OwnWorkSource prepare(const NovelDocument& document, const QString& chapter_id = {}, const QString& author = "自己",
                          const QString& genre = {}) const {
        return OwnWorkStyleAnalyzer::prepare_source(root, document, author, genre, chapter_id);
    }
};

}  // namespace

TEST_F(OwnWorkSourceTest, CutsTheChaptersWithTextIntoOneSource) {
    // Author and genre arrive with surrounding spaces, including U+3000, and leave trimmed.
    const OwnWorkSource whole = prepare(book(), {}, QStringLiteral(" 林遠\u3000"), QStringLiteral(" 奇幻 "));
    const QString text = QStringLiteral("【序章】\n他走了。\n\n【第二章】\n雪落下。");
    EXPECT_EQ(whole.author, QStringLiteral("林遠"));
    EXPECT_EQ(whole.genre, QStringLiteral("奇幻"));
    EXPECT_EQ(whole.scope_label, QStringLiteral("全書 2 章"));
    EXPECT_EQ(whole.book_title, QStringLiteral("北境"));
    EXPECT_EQ(whole.analysis_text, text);
    EXPECT_EQ(whole.excerpt, text);
    EXPECT_EQ(whole.chapter_count, 2);
    // Every character here lies in the Basic Multilingual Plane, so the UTF-16 size equals the
    // character count.
    EXPECT_EQ(whole.character_count, text.size());
    EXPECT_EQ(whole.source_digest, source_sha256(text));
    // The book folder's fingerprint (its path case-folded), then the chapter ids.
    const QString folder_print = source_sha256(resolved_path(root).toLower()).left(16);
    // Only c1 and c3 enter the key, because the blank c2 is skipped; the final hash is cut to 24
    // hex characters.
    EXPECT_EQ(whole.source_key, source_sha256(folder_print + QStringLiteral("|c1,c3")).left(24));

    // With a chapter id, the scope label and the title suffix come from that chapter, and only its
    // block is analysed.
    const OwnWorkSource one = prepare(book(), QStringLiteral("c3"));
    EXPECT_EQ(one.scope_label, QStringLiteral("第二章"));
    EXPECT_EQ(one.book_title, QStringLiteral("北境｜第二章"));
    EXPECT_EQ(one.analysis_text, QStringLiteral("【第二章】\n雪落下。"));
    EXPECT_EQ(one.chapter_count, 1);
    EXPECT_EQ(one.genre, QString());
    EXPECT_EQ(one.source_key, source_sha256(folder_print + QStringLiteral("|c3")).left(24));

    // A book whose only chapter with text is the whole book: the chapter's labels.
    NovelDocument single = book();
    // Removing c3 leaves c1 and the blank c2, so one chapter with text remains.
    single.chapters.removeAt(2);
    const OwnWorkSource only = prepare(single);
    EXPECT_EQ(only.scope_label, QStringLiteral("序章"));
    EXPECT_EQ(only.book_title, QStringLiteral("北境｜序章"));

    // Giving c2 text makes three chapters with text, so the whole-book label counts 3.
    NovelDocument three = book();
    three.chapters[1].content = QStringLiteral("風起。");
    EXPECT_EQ(prepare(three).scope_label, QStringLiteral("全書 3 章"));
}

// A blank author is reported before any check of the text: the second case has both faults and
// gets the author message. A chapter id that names a blank chapter and one that names no chapter
// at all get the same no-text message.
TEST_F(OwnWorkSourceTest, RefusesABlankAuthorFirstAndAScopeWithoutText) {
    const QString no_author = QStringLiteral("請輸入作者名稱。");
    const QString no_text = QStringLiteral("選擇的範圍沒有可分析的章節正文。");
    const NovelDocument empty(QStringLiteral("北境"), {source_chapter("c1", "空白", QStringLiteral("\u3000\n"))});
    const struct {
        const char* name;
        NovelDocument document;
        QString author;
        QString chapter_id;
        QString message;
    } cases[] = {
        {"author of blanks", book(), QStringLiteral(" \u3000\n"), {}, no_author},
        {"blank author before an empty book", empty, QString(), {}, no_author},
        {"chosen chapter blank", book(), QStringLiteral("自己"), QStringLiteral("c2"), no_text},
        {"chosen chapter missing", book(), QStringLiteral("自己"), QStringLiteral("gone"), no_text},
        {"whole book without text", empty, QStringLiteral("自己"), {}, no_text},
        {"no chapters at all", NovelDocument(QStringLiteral("北境")), QStringLiteral("自己"), {}, no_text},
    };
    // Each case must raise ValueError with exactly the listed message; the case name labels any
    // failure.
    for (const auto& c : cases)
        EXPECT_EQ(message_of<ValueError>([&] { prepare(c.document, c.chapter_id, c.author); }), c.message)
            << c.name;
}

// The key tells which chapters of which folder were analysed, while the digest tells the exact
// analysed text, so editing content changes only the digest.
TEST_F(OwnWorkSourceTest, KeyFollowsBookAndChaptersWhileDigestFollowsTheText) {
    const OwnWorkSource first = prepare(book());
    EXPECT_EQ(prepare(book()).source_key, first.source_key);
    EXPECT_EQ(prepare(book()).source_digest, first.source_digest);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(first.source_key).hasMatch());

    NovelDocument edited = book();
    edited.chapters[0].content = QStringLiteral("他回來了。");
    EXPECT_EQ(prepare(edited).source_key, first.source_key);
    EXPECT_NE(prepare(edited).source_digest, first.source_digest);

    NovelDocument retitled = book();
    // Titles are part of each 【title】 block, so a rename changes the digest but not the key, which
    // is built from ids.
    retitled.chapters[2].title = QStringLiteral("終章");
    EXPECT_EQ(prepare(retitled).source_key, first.source_key);
    EXPECT_NE(prepare(retitled).source_digest, first.source_digest);

    // Neither the summary nor white space around the text is analysed.
    NovelDocument resummarised = book();
    resummarised.chapters[2].summary = QStringLiteral("新的摘要");
    resummarised.chapters[2].content = QStringLiteral("\n雪落下。  ");
    EXPECT_EQ(prepare(resummarised).source_digest, first.source_digest);

    NovelDocument grown = book();
    grown.chapters[1].content = QStringLiteral("風起。");
    // When c2 gains text its id joins the key's list, and choosing c1 alone shortens that list;
    // either change alters the key.
    EXPECT_NE(prepare(grown).source_key, first.source_key);
    EXPECT_NE(prepare(book(), QStringLiteral("c1")).source_key, first.source_key);

    // The same chapters of another book folder; the same folder written in other letter case.
    EXPECT_NE(OwnWorkStyleAnalyzer::prepare_source(books.file("south"), book(), "自己").source_key, first.source_key);
    // The case-folded folder print makes NORTH and north give the same key, while south gives
    // another.
    EXPECT_EQ(OwnWorkStyleAnalyzer::prepare_source(books.file("NORTH"), book(), "自己").source_key, first.source_key);
}

// Three chapters of 40,000 characters. Each block is 6 characters for 【第0章】 and its newline plus
// 40,000, so 40,006, and the two separators add 4. character_count is therefore 120,022, measured
// on the whole text, while analysis_text is sampled down.
TEST_F(OwnWorkSourceTest, ExcerptAndCountsCoverTheWholeTextBeyondTheSample) {
    NovelDocument long_book(QStringLiteral("北境"));
    for (int i = 0; i < 3; ++i)
        long_book.chapters << source_chapter(QStringLiteral("c%1").arg(i), QStringLiteral("第%1章").arg(i),
                                             QStringLiteral("雪").repeated(40000));
    const OwnWorkSource source = prepare(long_book);
    const QString block = QStringLiteral("【第0章】\n") + QStringLiteral("雪").repeated(40000);
    EXPECT_EQ(source.character_count, 3 * block.size() + 4);
    // The excerpt is the first 6,000 characters of the joined text, here all inside the first
    // block.
    EXPECT_EQ(source.excerpt, block.left(6000));
    EXPECT_LE(source.analysis_text.size(), OwnWorkStyleAnalyzer::MAX_ANALYSIS_CHARS);
    EXPECT_TRUE(source.analysis_text.contains(SOURCE_OMISSION));

    // Short chapters: the excerpt runs over several of them; characters beyond the Basic
    // Multilingual Plane count once.
    NovelDocument short_book(QStringLiteral("北境"));
    QStringList blocks;
    for (int i = 0; i < 10; ++i) {
        // U+20000 takes two UTF-16 units, so each content is 701 code points but 1,401 units; the
        // leading U+3000 pair and the trailing newline are trimmed away.
        const QString content = QString::fromUcs4(U"𠀀").repeated(700) + QStringLiteral("。");
        short_book.chapters << source_chapter(QStringLiteral("s%1").arg(i), QStringLiteral("短%1").arg(i),
                                              QStringLiteral("\u3000\u3000") + content + QStringLiteral("\n"));
        blocks << QStringLiteral("【短%1】\n").arg(i) + content;
    }
    const QString whole = blocks.join(QStringLiteral("\n\n"));
    const OwnWorkSource short_source = prepare(short_book);
    // left() counts UTF-16 units, so the expected cut is 6,000 code points plus one extra unit for
    // each U+20000 among them, and the excerpt ends on a whole character.
    EXPECT_EQ(short_source.excerpt, whole.left(whole.toUcs4().mid(0, 6000).size() +
                                              whole.toUcs4().mid(0, 6000).count(0x20000u)));
    EXPECT_EQ(short_source.excerpt.toUcs4().size(), 6000);
    // Counting code points: ten blocks of 706 (5 for 【短i】 and its newline, 701 of content) plus
    // nine separators of 2 gives 7,078.
    EXPECT_EQ(short_source.character_count, whole.toUcs4().size());
    // A text this short is kept whole, with no sampling marker.
    EXPECT_EQ(short_source.analysis_text, whole);
    EXPECT_EQ(short_source.source_digest, source_sha256(whole));
}

TEST(OwnWorkSampleTest, KeepsBlocksWithinTheirShareOfTheLimit) {
    // 90,000 characters in all: the share is 80,000 / 3 = 26,666; a longer block keeps its first
    // six tenths (15,999) and the rest of the share (10,667) from its end.
    const QString long_block = QStringLiteral("甲").repeated(20000) + QStringLiteral("乙").repeated(20000);
    const QString at_share = QStringLiteral("丙").repeated(26666);
    const QString short_block = QStringLiteral("丁").repeated(23330);
    // The 26,666-character block equals the share and is kept whole, so only blocks longer than
    // the share are cut.
    const QString sampled = OwnWorkStyleAnalyzer::_sample_blocks({long_block, at_share, short_block}, 80000);
    EXPECT_EQ(sampled, QStringLiteral("甲").repeated(15999) + SOURCE_OMISSION + QStringLiteral("乙").repeated(10667) +
                           QStringLiteral("\n\n") + at_share + QStringLiteral("\n\n") + short_block);

    // Blocks that fit together, up to the limit itself, stay as they are.
    const QStringList fitting = {QStringLiteral("甲").repeated(50000), QStringLiteral("乙").repeated(29998)};
    // 50,000 + 29,998 + 2 for the separator is exactly 80,000, so a total equal to the limit is
    // not sampled.
    EXPECT_EQ(OwnWorkStyleAnalyzer::_sample_blocks(fitting, 80000), fitting.join(QStringLiteral("\n\n")));
    // An empty list gives an empty string.
    EXPECT_EQ(OwnWorkStyleAnalyzer::_sample_blocks({}, 80000), QString());
}

// 100 blocks would share 80,000 as 800 each, below the floor of 1,500, so the share is 1,500.
// Block 0, at 1,500, stays whole. Every 2,000-character block keeps 900 (six tenths), the
// ten-character marker and 600, which is 1,510 in all.
TEST(OwnWorkSampleTest, ManyBlocksShareAtLeast1500AndTheResultIsCutAtTheLimit) {
    QStringList blocks;
    for (int i = 0; i < 100; ++i)
        blocks << (i == 0 ? QStringLiteral("短").repeated(1500)
                          : QStringLiteral("首").repeated(1000) + QStringLiteral("尾").repeated(1000));
    const QString sampled = OwnWorkStyleAnalyzer::_sample_blocks(blocks, 80000);
    // The joined result runs past 80,000 and is cut exactly there.
    EXPECT_EQ(sampled.size(), 80000);
    const QString cut_block = QStringLiteral("首").repeated(900) + SOURCE_OMISSION + QStringLiteral("尾").repeated(600);
    EXPECT_TRUE(sampled.startsWith(blocks[0] + QStringLiteral("\n\n") + cut_block + QStringLiteral("\n\n") + cut_block));
    // 1,500 + 2 and then 1,512 per block: the 53rd block is the last one that begins.
    EXPECT_EQ(sampled.count(SOURCE_OMISSION), 52);

    // Limits and cuts count code points: no character outside the Basic Multilingual Plane is split.
    const QString wide = QString::fromUcs4(U"𠀀").repeated(2000);
    // Each wide block has 2,000 code points, which is 4,000 units. Counted in code points, each
    // keeps 900 + marker + 600, and the two cut blocks with a separator make 3,022, cut to 3,000.
    const QString wide_sample = OwnWorkStyleAnalyzer::_sample_blocks({wide, wide}, 3000);
    EXPECT_EQ(wide_sample.toUcs4().size(), 3000);
    EXPECT_TRUE(wide_sample.startsWith(QString::fromUcs4(U"𠀀").repeated(900) + SOURCE_OMISSION +
                                       QString::fromUcs4(U"𠀀").repeated(600) + QStringLiteral("\n\n")));
    // A trailing high surrogate would mean the final cut landed inside a surrogate pair.
    EXPECT_FALSE(wide_sample.back().isHighSurrogate());
}
