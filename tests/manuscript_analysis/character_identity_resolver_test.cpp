#include "app/manuscript_analysis/character_identity_resolver.h"

#include "app/chapters/novel_document.h"
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"
#include "tests/manuscript_analysis/recognition_test_book.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Chapters titled 第1章, 第2章, ... holding the given texts.
NovelDocument document_of(const QStringList& contents) {
    QList<Chapter> chapters;
    for (const QString& content : contents)
        chapters << Chapter(QStringLiteral("第%1章").arg(chapters.size() + 1), content);
    return NovelDocument(utf8("測試"), chapters);
}

// An update as "previous|canonical|alias、alias|confidence", so that a table states it in one text.
QString brief(const CharacterIdentityUpdate& update) {
    return QStringList{update.previous_name(), update.canonical_name(), update.aliases().join(utf8("、")),
                       update.confidence()}
        .join(QLatin1Char('|'));
}

QStringList briefs(const QList<CharacterIdentityUpdate>& updates) {
    QStringList out;
    for (const CharacterIdentityUpdate& update : updates) out << brief(update);
    return out;
}

QStringList resolve_in(const QString& root, const QStringList& contents, const QStringList& candidates = {}) {
    return briefs(CharacterIdentityResolver(root).resolve(document_of(contents), candidates));
}

class CharacterIdentityResolverTest : public ::testing::Test {
protected:
    QStringList resolve(const QStringList& contents, const QStringList& candidates = {}) {
        return resolve_in(book_.path(), contents, candidates);
    }

    RecognitionTestBook book_;
};

TEST_F(CharacterIdentityResolverTest, TitleClosedBySentenceThenNamedActing) {
    const QString scene = utf8("他抬頭看向那名銀髮少女。林月皺眉道：「看什麼？」");
    const QList<CharacterIdentityUpdate> once = CharacterIdentityResolver(book_.path()).resolve(document_of({scene}));
    ASSERT_EQ(briefs(once), utf8_list({"|林月|銀髮少女|中"}));
    // The chapter's text is short, so the excerpt is all of it.
    EXPECT_EQ(once.front().evidence(), utf8("第1章：") + scene);

    // A second evidence anywhere makes the reveal certain.
    const QList<CharacterIdentityUpdate> twice =
        CharacterIdentityResolver(book_.path()).resolve(document_of({scene, utf8("銀髮少女！林月點頭。")}));
    ASSERT_EQ(briefs(twice), utf8_list({"|林月|銀髮少女|高"}));
    EXPECT_EQ(twice.front().evidence(), utf8("第1章：") + scene + utf8("\n第2章：銀髮少女！林月點頭。"));
}

// One pair per text, the candidate name 林月 (or the name the text shows acting); the expected
// confidence tells the score band: none below a total of 5, "中" up to 8, "高" from 9.
TEST_F(CharacterIdentityResolverTest, PairScoresDecideWhetherAndHowSureARevealIs) {
    const QString marks_180 = QString(180, QChar(u'。'));
    struct Case {
        const char* why;
        QString text;
        const char* expected;  // confidence, or "" for no update
    };
    const std::vector<Case> cases = {
        {"transition and action: 4 + 2 + 2", utf8("銀髮少女。林月點頭。"), "中"},
        {"transition after 身影: 4 + 2", utf8("遠處守夜人少年身影」林月，走了。"), "中"},
        {"name first, closing quote between", utf8("林月。」銀髮少女，不語。"), "中"},
        {"naming word before the title: 4 + 2 + 4", utf8("那就是銀髮少女。林月，來了。"), "高"},
        {"no mark between: only near", utf8("銀髮少女林月點頭。"), ""},
        {"comma is no sentence end", utf8("銀髮少女，林月點頭。"), ""},
        {"explicit reverse at 10: 4 + 2 + 3", utf8("那人正是林月，此刻安靜站在窗邊的銀髮少女。"), "高"},
        {"explicit reverse at 30", utf8("那人正是林月，") + QString(28, QChar(u'等')) + utf8("的銀髮少女。"), "高"},
        {"explicit reverse at 31", utf8("那人正是林月，") + QString(29, QChar(u'等')) + utf8("的銀髮少女。"), ""},
        {"reverse but 與 in the bridge: 4, below a total of 5", utf8("那人正是林月，與銀髮少女同行。"), ""},
        {"weapon title answered at 8: 4 + 2 + 2", utf8("握著被叫作武器少女的劍，低聲說話，林月立刻抗議道：「我不是武器！」"), "中"},
        {"weapon title at 40, no action: 3 + 2",
         utf8("那名武器少女站在原地，") + QString(35, QChar(u'等')) + utf8("林月，當場抗議。"), "中"},
        {"weapon title at 100: 1 + 2", utf8("武器少女") + QString(100, QChar(u'等')) + utf8("林月，當場抗議。"), ""},
        {"weapon title at 100 with action: 1 + 2 + 2", utf8("武器少女") + QString(100, QChar(u'等')) + utf8("林月立刻抗議。"), "中"},
        {"weapon title at 151", utf8("武器少女") + QString(151, QChar(u'等')) + utf8("林月立刻抗議。"), ""},
        {"no protest after the name", utf8("武器少女在那裡，林月點頭。"), ""},
        {"a protest answers only a weapon title", utf8("銀髮少女在那裡，林月立刻抗議。"), ""},
        {"weapon title with 和 in the bridge", utf8("武器少女和林月立刻抗議。"), ""},
        {"transition at 180: 1 + 2 + 2", utf8("銀髮少女") + marks_180 + utf8("林月點頭"), "中"},
        {"transition at 181", utf8("銀髮少女。") + marks_180 + utf8("林月點頭"), ""},
        {"bare base word", utf8("少女。林月點頭。"), ""},
        {"神秘 is cleaned away", utf8("神秘少女。林月點頭。"), ""},
        {"white space is removed first", utf8("銀髮 少女\n。\u3000林月 點頭。"), "中"},
        {"the name is part of the title", utf8("他正是守夜人少年。"), ""},
    };
    for (const Case& c : cases) {
        const QList<CharacterIdentityUpdate> got =
            CharacterIdentityResolver(book_.path()).resolve(document_of({c.text}), utf8_list({"林月", "守夜人"}));
        QStringList expected;
        if (*c.expected) expected << utf8("林月|") + utf8(c.expected);
        QStringList found;
        for (const CharacterIdentityUpdate& update : got) found << update.canonical_name() + u'|' + update.confidence();
        EXPECT_EQ(found, expected) << c.why;
    }
}

TEST_F(CharacterIdentityResolverTest, EveryTitleFormIsItsOwnAlias) {
    struct Case {
        const char* text;
        const char* alias;  // "" when no title counts
    };
    const Case cases[] = {
        {"銀髮少女", "銀髮少女"},   {"白髮少年", "白髮少年"},     {"黑髮魔女", "黑髮魔女"},
        {"紅髮女子", "紅髮女子"},   {"金髮男子", "金髮男子"},     {"紫髮少女", "紫髮少女"},
        {"淡銀髮魔女", "淡銀髮魔女"}, {"武器少年", "武器少年"},   {"幸運星少女", "幸運星少女"},
        {"那名守夜人少年", "守夜人少年"}, {"神秘魔女", ""},       {"魔女", ""},
        {"銀髮", ""},               {"銀色頭髮的少女", ""},       {"神秘銀髮少女", "銀髮少女"},
    };
    for (const Case& c : cases) {
        const QStringList expected = *c.alias ? QStringList{utf8("|林月|%1|中").arg(utf8(c.alias))} : QStringList{};
        EXPECT_EQ(resolve({utf8(c.text) + utf8("。林月點頭。")}), expected) << c.text;
    }
}

// The name is given as a candidate and does not act after the title, so only the candidate list
// can bring it in.
TEST_F(CharacterIdentityResolverTest, CandidateNamesMustBeProperNames) {
    struct Case {
        const char* candidate;
        const char* name;  // the revealed name, or "" for none
    };
    const Case cases[] = {
        {" 林月 ", "林月"},      {"林月華月光", "林月華月光"}, {"Anna", "Anna"},      {"艾莉·絲", "艾莉·絲"},
        {"林", ""},              {"林月華月光星", ""},         {"林月1", ""},         {"女孩", ""},
        {"神秘少女", ""},        {"銀髮少女", ""},             {"林 月", ""},         {"", ""},
    };
    for (const Case& c : cases) {
        const QString name = text::trimmed(utf8(c.candidate));
        const QStringList expected = *c.name ? QStringList{utf8("|%1|金髮少年|中").arg(utf8(c.name))} : QStringList{};
        EXPECT_EQ(resolve({utf8("金髮少年。") + name + utf8("，來了。")}, {utf8(c.candidate)}), expected) << c.candidate;
    }
}

// The first chapter shows (or does not show) a name acting; the second pairs that name with a
// title without an action, so only the document's own names bring it in.
TEST_F(CharacterIdentityResolverTest, NamesTheDocumentShowsActing) {
    struct Case {
        const char* text;
        const char* name;  // "" when the document names no one
    };
    const Case cases[] = {
        {"林月華點頭。", "林月華"},  // the shortest run that reaches an action
        {"林月看著他。", "林月"},
        {"他說。是林月緩緩走來。", "林月"},  // 是 before the name is not part of it
        {"他說！」\n正是林月笑了。", "林月"},
        {"他和林月點頭。", ""},  // not at the start of a sentence
        {"林月華月光星點頭。", ""},  // six characters
    };
    for (const Case& c : cases) {
        const QString name = *c.name ? utf8(c.name) : utf8("林月");
        const QStringList expected = *c.name ? QStringList{utf8("|%1|銀髮少女|中").arg(name)} : QStringList{};
        EXPECT_EQ(resolve({utf8(c.text), utf8("銀髮少女。") + name + utf8("，到了。")}), expected) << c.text;
    }
}

TEST_F(CharacterIdentityResolverTest, CaseFoldedNamesShareOneReveal) {
    EXPECT_EQ(resolve({utf8("銀髮少女。Anna點頭。銀髮少女。anna點頭。")}), utf8_list({"|Anna|銀髮少女|高"}));
}

// Scores of the chapters below, each in a chapter of its own: 林月 4, 6, 4, 5 and 9 (the first
// four make 19, the count is 5); 王雪 10 or 9.
TEST_F(CharacterIdentityResolverTest, StrongestNamePerTitle) {
    const QString lin_4 = utf8("那人正是林月，與武器少女同行。");
    const QString lin_6 = utf8("武器少女。林月，來了。");
    const QString lin_5 = utf8("那名武器少女站在原地，") + QString(35, QChar(u'等')) + utf8("林月，當場抗議。");
    const QString lin_9 = utf8("那人正是林月，此刻站在窗邊的武器少女。");
    const QString wang_10 = utf8("那就是武器少女。王雪，來了。");
    const QString wang_9 = utf8("那人正是王雪，此刻站在窗邊的武器少女。");
    const QStringList cast = utf8_list({"林月", "王雪"});
    const QString lin = utf8("|林月|武器少女|高");
    const QString wang = utf8("|王雪|武器少女|高");

    // 20 beats 19: the fifth evidence of 林月 is not counted.
    EXPECT_EQ(resolve({lin_4, lin_6, lin_4, lin_5, lin_9, wang_10, wang_10}, cast), QStringList{wang});
    // 19 against 19: five evidences beat two.
    EXPECT_EQ(resolve({lin_4, lin_6, lin_4, lin_5, lin_9, wang_10, wang_9}, cast), QStringList{lin});
    // A full tie keeps the name found first.
    EXPECT_EQ(resolve({lin_9, wang_9}, cast), QStringList{lin});
    EXPECT_EQ(resolve({wang_9, lin_9}, cast), QStringList{wang});
    // A single evidence of 4 is too weak; two of them are not.
    EXPECT_EQ(resolve({lin_4}, cast), QStringList{});
    EXPECT_EQ(resolve({lin_4, lin_4}, cast), QStringList{lin});
}

TEST(CharacterIdentityResolver, PreviousNameFromTheStoredCards) {
    const QString silver = utf8("銀髮少女。林月點頭。");
    const QString gold = utf8("金髮少女。林月點頭。");
    struct Case {
        const char* why;
        QByteArray characters;  // characters.json; empty for no file
        QStringList chapters;
        QStringList expected;
    };
    const auto store = [](std::initializer_list<const char*> card_names) {
        ordered_json cards = ordered_json::array();
        for (const char* name : card_names) cards.push_back({{"name", name}});
        return QByteArray::fromStdString(cards.dump());
    };
    const std::vector<Case> cases = {
        {"no store", {}, {silver}, utf8_list({"|林月|銀髮少女|中"})},
        {"unreadable store", QByteArray("{not json"), {silver}, utf8_list({"|林月|銀髮少女|中"})},
        {"a card named as the title", store({"銀髮少女"}), {silver}, utf8_list({"銀髮少女|林月|銀髮少女|中"})},
        {"two cards named as the title, one placeholder", store({"銀髮少女", "銀髮少女", "少女"}), {silver},
         utf8_list({"少女|林月|銀髮少女、少女|中"})},
        {"a placeholder ending the title", store({"少女", "女子"}), {silver}, utf8_list({"少女|林月|銀髮少女、少女|中"})},
        {"two placeholders", store({"少女", "少女"}), {silver}, utf8_list({"|林月|銀髮少女|中"})},
        {"a proper card is no placeholder", store({"林月", "王少女"}), {silver}, utf8_list({"|林月|銀髮少女|中"})},
        {"two titles revealed as one placeholder merge", store({"少女"}), {silver, gold},
         utf8_list({"少女|林月|金髮少女、少女、銀髮少女|中"})},
        {"without a placeholder the two titles still share the name", {}, {silver, gold},
         utf8_list({"|林月|金髮少女、銀髮少女|中"})},
    };
    for (const Case& c : cases) {
        RecognitionTestBook book;
        book.write(QStringLiteral("characters.json"), c.characters);
        EXPECT_EQ(resolve_in(book.path(), c.chapters), c.expected) << c.why;
    }
}

TEST_F(CharacterIdentityResolverTest, ExcerptAndEvidenceLimits) {
    // 45 characters before the title and 80 after the name are kept, no more.
    const QString before = QString(50, QChar(u'甲'));
    const QString after = QString(100, QChar(u'乙'));
    QList<CharacterIdentityUpdate> updates = CharacterIdentityResolver(book_.path())
                                                 .resolve(document_of({before + utf8("銀髮少女。林月點頭") + after}));
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates.front().evidence(),
              utf8("第1章：") + QString(45, QChar(u'甲')) + utf8("銀髮少女。林月點頭") + QString(78, QChar(u'乙')));

    // Five evidence lines at most, cut to 2500 characters; a character outside the basic plane
    // counts as one.
    QList<Chapter> chapters;
    const QString long_title = QString(51, QChar(u'章')) + QString::fromUcs4(U"𠀀") + QString(548, QChar(u'章'));
    for (int i = 0; i < 6; ++i) chapters << Chapter(long_title, utf8("銀髮少女。林月點頭。"));
    updates = CharacterIdentityResolver(book_.path()).resolve(NovelDocument(utf8("書"), chapters));
    ASSERT_EQ(updates.size(), 1);
    const QString line = long_title + utf8("：銀髮少女。林月點頭。");
    const QStringList lines = updates.front().evidence().split(QLatin1Char('\n'));
    EXPECT_EQ(text::length(updates.front().evidence()), 2500);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.mid(0, 4), QStringList(4, line));
    EXPECT_EQ(lines.back(), text::left(line, 2500 - 4 * (text::length(line) + 1)));
}

TEST_F(CharacterIdentityResolverTest, DocumentsWithNothingToReveal) {
    EXPECT_TRUE(CharacterIdentityResolver(book_.path()).resolve(NovelDocument()).isEmpty());
    EXPECT_EQ(resolve({QString(), utf8(" \n\u3000\t"), utf8("林月點頭。")}, utf8_list({"林月"})), QStringList{});
    EXPECT_EQ(resolve({utf8("銀髮少女。他點頭。")}), QStringList{});
    // A title in one chapter and the name in the next are never paired.
    EXPECT_EQ(resolve({utf8("銀髮少女。"), utf8("林月點頭。")}), QStringList{});
    // A lone surrogate neither breaks the scan nor shifts the positions after it.
    EXPECT_EQ(resolve({QString(QChar(0xD800)) + utf8("銀髮少女。林月點頭。")}), utf8_list({"|林月|銀髮少女|中"}));
}

}  // namespace
