/*
 * Tests TextChapterSplitter::split, which takes raw text and a fallback novel name and returns a
 * SplitText whose document holds the novel title and chapters, plus a list of warnings. A
 * parameterised table checks one line at a time for whether it counts as a chapter heading:
 * 第…章/回/卷 forms, "chapter N" and Markdown # headings. The named tests cover a level-one Markdown
 * heading taken as the novel title, text before the first heading gathered into a "前言" chapter,
 * trimming, mixed line breaks, headingless text as one "正文" chapter, the fallback title and
 * refusal of blank text.
 */
#include "app/import_export/text_chapter_splitter.h"
#include "tests/import_export/import_fixtures.h"

#include <gtest/gtest.h>

using fixtures::contents;
using fixtures::runtime_error_of;
using fixtures::titles;

namespace {

// Expected as the only warning whenever no line qualifies as a heading and the whole text is kept
// as one "正文" chapter.
QString no_heading_warning() { return QStringLiteral("沒有偵測到章節標題，全文會匯入成單一章節"); }
// Expected whenever text stands before the first chapter heading and is moved into a chapter
// titled "前言".
QString preface_warning() { return QStringLiteral("章節標題前的文字已收入「前言」"); }

// One table row: a candidate line, and the chapter title it must yield once surrounding white
// space is trimmed.
struct HeadingCase {
    QString line;
    QString title;  // empty: the line is no heading
};

class HeadingLines : public ::testing::TestWithParam<HeadingCase> {};

// Each line sits between a line of prose and a line of text: a heading splits them into
// "前言" and a chapter of its own, a plain line leaves one chapter "正文".
TEST_P(HeadingLines, AreRecognisedByTheWholeLine) {
    // Wrapping the line between "前文" and "內文" makes the two outcomes easy to tell apart: a heading
    // yields two chapters, while a non-heading leaves one chapter holding all three lines.
    const HeadingCase& c = GetParam();
    const SplitText split = TextChapterSplitter::split(QStringLiteral("前文\n") + c.line + QStringLiteral("\n內文"), "書");
    // An empty expected title means no split at all: the text comes back verbatim as the content
    // of one chapter, with the no-heading warning.
    if (c.title.isEmpty()) {
        EXPECT_EQ(titles(split.document), QStringList{"正文"});
        EXPECT_EQ(split.document.chapters[0].content, QStringLiteral("前文\n") + c.line + QStringLiteral("\n內文"));
        EXPECT_EQ(split.warnings, QStringList{no_heading_warning()});
    } else {
        EXPECT_EQ(titles(split.document), (QStringList{"前言", c.title}));
        EXPECT_EQ(contents(split.document), (QStringList{"前文", "內文"}));
    }
}

// Rejected by the table: full-width digits after 第, 萬 as the number, "chapter" not followed by a
// space and a digit, more than six # signs, no space after #, and # followed only by white space.
// Accepted: spaced Arabic numerals, 〇 and 兩百零三, any letter case for "chapter", a full-width space
// or full-width digit after it, and prose running on after 回 in the same line, which stays in the
// title.
INSTANTIATE_TEST_SUITE_P(
    Table, HeadingLines,
    ::testing::Values(
        HeadingCase{QStringLiteral("第１章 全形數字"), {}},
        HeadingCase{QStringLiteral("第萬章"), {}},
        HeadingCase{QStringLiteral("第 12 章"), QStringLiteral("第 12 章")},
        HeadingCase{QStringLiteral("\u3000\u3000第十二章：重逢"), QStringLiteral("第十二章：重逢")},
        HeadingCase{QStringLiteral("\u00A0第兩百零三回\u3000"), QStringLiteral("第兩百零三回")},
        HeadingCase{QStringLiteral("第〇卷"), QStringLiteral("第〇卷")},
        HeadingCase{QStringLiteral("第三回他推門進來，說了很多話。"), QStringLiteral("第三回他推門進來，說了很多話。")},
        HeadingCase{QStringLiteral("chapter 3"), QStringLiteral("chapter 3")},
        HeadingCase{QStringLiteral("  CHAPTER 3: The End"), QStringLiteral("CHAPTER 3: The End")},
        HeadingCase{QStringLiteral("ChApTeR\u3000３"), QStringLiteral("ChApTeR\u3000３")},
        HeadingCase{QStringLiteral("chapter3"), {}},
        HeadingCase{QStringLiteral("chapter three"), {}},
        HeadingCase{QStringLiteral("####### 七級"), {}},
        HeadingCase{QStringLiteral("#沒有空白"), {}},
        HeadingCase{QStringLiteral("###### 六級"), QStringLiteral("六級")},
        HeadingCase{QStringLiteral("  ##\u3000標題  "), QStringLiteral("標題")},
        // Nothing but white space after "#": no title, so no heading.
        HeadingCase{QStringLiteral("#  "), {}},
        HeadingCase{QStringLiteral("#\u3000\u3000"), {}},
        HeadingCase{QStringLiteral("## \t "), {}}));

// A single # heading followed by deeper ## headings becomes novel_title rather than a chapter, so
// the "檔名" fallback goes unused and the text under it becomes the preface. A chapter with no body
// still appears with empty content, and its 「title」沒有正文 warning follows the preface warning.
TEST(TextChapterSplitter, LevelOneHeadingBecomesTheNovelTitleWhenDeeperHeadingsFollow) {
    const SplitText split =
        TextChapterSplitter::split(QStringLiteral("# 書名\n序的文字\n## 第一章\n一的文字\n## 第二章\n"), "檔名");
    EXPECT_EQ(split.document.novel_title, QStringLiteral("書名"));
    EXPECT_EQ(titles(split.document), (QStringList{"前言", "第一章", "第二章"}));
    EXPECT_EQ(contents(split.document), (QStringList{"序的文字", "一的文字", ""}));
    EXPECT_EQ(split.warnings, (QStringList{preface_warning(), QStringLiteral("「第二章」沒有正文")}));
}

// With no ## heading anywhere, "# 書名" is an ordinary chapter and the novel title falls back to the
// name argument. Plain 第一章 lines still split the text even without Markdown.
TEST(TextChapterSplitter, LevelOneHeadingWithoutDeeperMarkdownHeadingIsAChapter) {
    const SplitText split = TextChapterSplitter::split(QStringLiteral("# 書名\n第一章\n開始\n第二章 尾聲\n結束"), "檔名");
    EXPECT_EQ(split.document.novel_title, QStringLiteral("檔名"));
    EXPECT_EQ(titles(split.document), (QStringList{"書名", "第一章", "第二章 尾聲"}));
    EXPECT_EQ(contents(split.document), (QStringList{"", "開始", "結束"}));
    EXPECT_EQ(split.warnings, QStringList{QStringLiteral("「書名」沒有正文")});
}

// Text above the title heading and text between the title and the first chapter join into one
// preface. The leading empty line is dropped, but the blank line inside is kept.
TEST(TextChapterSplitter, TextAboveTheTitleHeadingJoinsThePreface) {
    const SplitText split =
        TextChapterSplitter::split(QStringLiteral("\n作者的話\n\n# 書名\n序\n## 第一章\n內文"), "檔名");
    EXPECT_EQ(split.document.novel_title, QStringLiteral("書名"));
    EXPECT_EQ(titles(split.document), (QStringList{"前言", "第一章"}));
    EXPECT_EQ(split.document.chapters[0].content, QStringLiteral("作者的話\n\n序"));
    EXPECT_EQ(split.warnings, QStringList{preface_warning()});

    // Text only above the title still reaches the preface.
    const SplitText above_only = TextChapterSplitter::split(QStringLiteral("題記\n# 書名\n## 第一章\n內文"), "檔名");
    EXPECT_EQ(titles(above_only.document), (QStringList{"前言", "第一章"}));
    EXPECT_EQ(above_only.document.chapters[0].content, QStringLiteral("題記"));
}

// Only the first # heading becomes the title. Every later heading, including ### and a second #,
// starts a chapter. Content loses its leading and trailing blank and space-only lines, full-width
// indent spaces and trailing spaces, while the inner blank line survives. There are no warnings
// because no text precedes the first chapter and every chapter has a body.
TEST(TextChapterSplitter, EveryMarkdownHeadingStartsAChapterAndContentIsTrimmed) {
    const SplitText split = TextChapterSplitter::split(
        QStringLiteral("# 書\n## 第一章\n\n  \n\u3000\u3000一\n\n二  \n\n### 小節\n三\n# 又一個一級\n四"), "x");
    EXPECT_EQ(split.document.novel_title, QStringLiteral("書"));
    EXPECT_EQ(titles(split.document), (QStringList{"第一章", "小節", "又一個一級"}));
    EXPECT_EQ(contents(split.document), (QStringList{"一\n\n二", "三", "四"}));
    EXPECT_TRUE(split.warnings.isEmpty());
}

// \r\n, a lone \r and \n each end a line, and content lines are rejoined with \n, so "一\r二"
// becomes "一\n二".
TEST(TextChapterSplitter, LineBreaksOfEveryKindSplitLines) {
    const SplitText split = TextChapterSplitter::split(QStringLiteral("第一章\r\n一\r二\r\n第二章\r三"), "x");
    EXPECT_EQ(titles(split.document), (QStringList{"第一章", "第二章"}));
    EXPECT_EQ(contents(split.document), (QStringList{"一\n二", "三"}));
}

TEST(TextChapterSplitter, TextWithoutHeadingsIsOneChapter) {
    // A leading \r\n and the full-width indent are trimmed away, and trailing blank lines are
    // dropped.
    const SplitText split = TextChapterSplitter::split(QStringLiteral("\r\n\u3000從前有座山。\r\n山裡有座廟。\n\n"), "我的小說");
    EXPECT_EQ(split.document.novel_title, QStringLiteral("我的小說"));
    EXPECT_EQ(titles(split.document), QStringList{"正文"});
    EXPECT_EQ(split.document.chapters[0].content, QStringLiteral("從前有座山。\n山裡有座廟。"));
    EXPECT_EQ(split.warnings, QStringList{no_heading_warning()});

    // A name made only of white space (including a full-width space), or a null QString, falls
    // back to the title "匯入小說", both with and without headings.
    EXPECT_EQ(TextChapterSplitter::split(QStringLiteral("文字"), QStringLiteral(" \u3000")).document.novel_title,
              QStringLiteral("匯入小說"));
    EXPECT_EQ(TextChapterSplitter::split(QStringLiteral("第一章\n文字"), QString()).document.novel_title,
              QStringLiteral("匯入小說"));
}

TEST(TextChapterSplitter, BlankTextIsRefused) {
    // A null string and a string of only spaces, line breaks and tabs both make split throw.
    // runtime_error_of returns the thrown message so it can be compared.
    for (const QString& blank : {QString(), QStringLiteral(" \r\n\u3000\t\r")}) {
        EXPECT_EQ(runtime_error_of([&] { TextChapterSplitter::split(blank, "x"); }), QStringLiteral("匯入檔案沒有文字內容"));
    }
}

}  // namespace
