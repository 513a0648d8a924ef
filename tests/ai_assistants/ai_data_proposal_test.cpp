/*
 * Tests the parts of the proposal flow that need no model. read_proposal_answer turns a raw answer
 * into items filtered by the allowed categories. ProposalApplyResult::summary names the added
 * counts. AIDataProposalEngine::data_hash and data_files fingerprint a book's data folder. Answers
 * are written as literal JSON, so each filtering rule can be seen on its own item and position.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/novel_ai/assistants/ai_data_proposal.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Every category key the reader is given when a test needs all of them allowed.
const QStringList ALL_PROPOSAL_KEYS = {"character", "item", "faction", "location", "monster", "pet", "plot"};

// Builds count item entries named 物0, 物1 and so on; 40 is accepted and 41 is refused.
QString proposal_items_answer(int count) {
    QStringList items;
    for (int i = 0; i < count; ++i) items << QStringLiteral(R"({"category":"item","data":{"name":"物%1"}})").arg(i);
    return QStringLiteral(R"({"items":[)") + items.join(',') + QStringLiteral("]}");
}

TEST(ProposalAnswerTest, KeepsUsableItemsWithTheirPositions) {
    // Prose comes before the JSON object, and each element tests one rule.
    const QString answer = QString::fromUtf8(R"(說明文字 {"items":[
        "不是物件",
        {"category":" character ","data":{"name":" 林青 ","age":17,"custom_fields":{"a":"b"},"unknown":"x","notes":null}},
        {"category":"plot","data":{"name":"不在要求內"}},
        {"category":"dragon","data":{"name":"未知分類"}},
        {"category":"character","data":{"name":"林青 "}},
        {"category":"faction","data":{"name":"林青","members":["甲","乙"],"status":false,"type":0}},
        {"category":"item","data":"不是物件"},
        {"category":"item","data":{"name":"  "}},
        {"category":"CHARACTER","data":{"name":"王五"}},
        {"category":"item","data":{"name":"ＡＢＣ劍","owner":"林青","abilities":2.5,"flag":true}}
    ]})");
    const QList<AIProposalItem> items =
        read_proposal_answer(answer, {"character", "faction", "item", "character", "bogus"});
    ASSERT_EQ(items.size(), 3);
    // The non-object first element still takes position 0. The padded category is trimmed, while
    // CHARACTER at 8 does not match and is dropped.
    EXPECT_EQ(items[0].item_id(), "character:1");
    EXPECT_EQ(items[0].name(), QStringLiteral("林青"));
    // Only allowed keys stay, in the answer's order; numbers become text and null becomes empty.
    EXPECT_EQ(items[0].data(), (ProposalData{{"name", QStringLiteral("林青")}, {"age", "17"}, {"notes", ""}}));
    // The summary joins the kept non-empty values other than the name with ｜; here only age
    // remains.
    EXPECT_EQ(items[0].summary(), "17");
    // The same name in another category is kept; a list reads as text, false and zero as empty.
    EXPECT_EQ(items[1].item_id(), "faction:5");
    EXPECT_EQ(items[1].value("members"), QStringLiteral("甲、乙"));
    EXPECT_EQ(items[1].summary(), QStringLiteral("甲、乙"));
    // Position 9 keeps only the allowed keys owner and abilities; flag is dropped.
    EXPECT_EQ(items[2].item_id(), "item:9");
    EXPECT_EQ(items[2].summary(), QStringLiteral("林青｜2.5"));
    EXPECT_EQ(items[2].category_label(), QStringLiteral("物品／裝備"));
    // details prints the kept data as indented JSON with every value as text.
    EXPECT_EQ(items[2].details(),
              QStringLiteral("{\n  \"name\": \"ＡＢＣ劍\",\n  \"owner\": \"林青\",\n  \"abilities\": \"2.5\"\n}"));
}

TEST(ProposalAnswerTest, RefusesUnusableAnswers) {
    const struct {
        const char* name;
        QString answer;
        QString message;
    } cases[] = {
        {"items a text", R"({"items":"人物"})", QStringLiteral("AI 提案 items 必須是清單。")},
        {"items an object", R"({"items":{"category":"item"}})", QStringLiteral("AI 提案 items 必須是清單。")},
        {"41 items", proposal_items_answer(41), QStringLiteral("AI 提案數量超過安全限制。")},
        {"no items member", R"({"result":[]})", QStringLiteral("AI 沒有產生可用的結構化提案。")},
        {"no usable name", R"({"items":[{"category":"item","data":{"name":null}}]})",
         QStringLiteral("AI 沒有產生可用的結構化提案。")},
        {"only unknown categories", R"({"items":[{"category":"weapon","data":{"name":"劍"}}]})",
         QStringLiteral("AI 沒有產生可用的結構化提案。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is refused with RuntimeError and its own message.
        EXPECT_EQ(message_of<RuntimeError>([&] { read_proposal_answer(c.answer, ALL_PROPOSAL_KEYS); }), c.message);
    }
    // Exactly 40 items is still accepted.
    EXPECT_EQ(read_proposal_answer(proposal_items_answer(40), ALL_PROPOSAL_KEYS).size(), 40);
    // An answer with no JSON at all raises AIJSONParseError instead.
    EXPECT_FALSE(message_of<AIJSONParseError>([] { read_proposal_answer("沒有 JSON", ALL_PROPOSAL_KEYS); }).isEmpty());
}

TEST(ProposalAnswerTest, ValuesAreCutTo20000Characters) {
    // 20005 copies of one character: five over the value limit.
    const QString long_value = QString(20005, QChar(0x6587));
    const QString answer = QStringLiteral(R"({"items":[{"category":"plot","data":{"name":"一","notes":"%1"}}]})").arg(long_value);
    const QList<AIProposalItem> items = read_proposal_answer(answer, {"plot"});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].value("notes").size(), 20000);
    // The summary is cut further, to 300 characters.
    EXPECT_EQ(items[0].summary().size(), 300);
}

TEST(ProposalApplyResultTest, SummaryNamesTheNonZeroCountsInTableOrder) {
    // Zero counts are left out, and the order follows the category table rather than the input; a
    // result with only zeros gives the no-data text.
    EXPECT_EQ(ProposalApplyResult({{"character", 2}, {"item", 0}, {"faction", 1}}, "x").summary(),
              QStringLiteral("人物 2 筆、勢力 1 筆"));
    EXPECT_EQ(ProposalApplyResult({{"character", 0}}, "x").summary(), QStringLiteral("沒有新增資料"));
}

TEST(DataHashTest, FollowsEveryDataFileAndNothingElse) {
    TempFolder folder;
    const QString root = BookManager::create_book(folder.path(), QStringLiteral("雜湊"));
    const BookPaths paths(root);
    const QString start = AIDataProposalEngine::data_hash(root);
    // The fingerprint is a 64-character string and is stable across repeated calls.
    EXPECT_EQ(start.size(), 64);
    EXPECT_EQ(AIDataProposalEngine::data_hash(root), start);

    // Files outside the hash: a temporary file, a sub-folder's file, a non-JSON file, a hidden file.
    testenv::write_file(paths.data_file("novel.json.tmp"), "x");
    testenv::write_file(paths.data_file("sub/extra.json"), "{}");
    testenv::write_file(paths.data_file("notes.txt"), "x");
    testenv::write_file(paths.data_file(".novel.json.part.json"), "{}");
    EXPECT_EQ(AIDataProposalEngine::data_hash(root), start);

    // A new data file, one changed byte, and the same bytes under another name each change it.
    testenv::write_file(paths.data_file("zz_extra.json"), "{}");
    const QString with_extra = AIDataProposalEngine::data_hash(root);
    EXPECT_NE(with_extra, start);
    // The same bytes under another name change the hash, so names count along with content.
    QDir(paths.data_dir()).rename("zz_extra.json", "zy_extra.json");
    EXPECT_NE(AIDataProposalEngine::data_hash(root), with_extra);
    QFile::remove(paths.data_file("zy_extra.json"));
    // Removing the extra file brings back the starting hash; only the current files matter.
    EXPECT_EQ(AIDataProposalEngine::data_hash(root), start);
    QByteArray novel = testenv::read_file(paths.novel());
    novel.append(' ');
    testenv::write_file(paths.novel(), novel);
    EXPECT_NE(AIDataProposalEngine::data_hash(root), start);

    // The files come back in sorted order and include the novel store.
    const QStringList files = AIDataProposalEngine::data_files(root);
    QStringList sorted = files;
    sorted.sort();
    EXPECT_EQ(files, sorted);
    EXPECT_TRUE(files.contains(paths.novel()));

    // A folder that is not a book is refused with ValueError.
    EXPECT_FALSE(message_of<ValueError>([&] { AIDataProposalEngine::data_hash(folder.file("不是書")); }).isEmpty());
}

}  // namespace
