/*
 * Checks NovelContextBuilder's prompt text: which sections appear and in what order, how each
 * store renders with its fallbacks, which enabled entries of the shared research and style
 * libraries are shown and in what order, how profile limits cut one section and the whole, and at
 * which point read errors surface. Each test makes a ContextBook, writes stores through its
 * helpers or the repositories, and compares the build against literal text. reference and article
 * build library records with fixed ids and times.
 */
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/research/research_reference_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_context/context_book.h"

#include <gtest/gtest.h>

namespace novel_context_builder_test {

namespace {

using namespace context_book;

// Appended after text cut by a profile's limit; the low-profile case expects the kept part
// followed by exactly this.
const QString REMINDER = QStringLiteral("\n\n【系統提醒】內容過長，後段已依算力限制截短。");

// enabled is the only switch the filtering test varies; ids and titles carry n so entries can be
// found by number.
ResearchReference reference(int n, bool enabled = true) {
    return ResearchReference({.title = QStringLiteral("資料%1").arg(n), .url = QStringLiteral("https://a.org/%1").arg(n),
                              .snippet = QStringLiteral("摘要%1").arg(n), .source = "百科", .enabled = enabled,
                              .reference_id = QStringLiteral("r%1").arg(n), .approved_at = TIME, .updated_at = TIME});
}

StyleReference article(const QString& id, const QString& author, const QString& source_type, const QString& updated) {
    StyleReference::Init init;
    init.author = author;
    init.book_title = "書";
    init.source_type = source_type;
    init.enabled = true;
    init.reference_id = id;
    init.created_at = TIME;
    init.updated_at = updated;
    return StyleReference(init);
}

}  // namespace

TEST(NovelContextBuilderTest, AnEmptyBookHasOnlyItsFourFixedSections) {
    ContextBook book;
    NovelContextBuilder builder(book.root);
    const QString empty = "【小說名稱】\n測試書\n\n【人物資料】\n尚未建立人物\n\n【世界設定資料庫】\n尚未建立設定\n\n【章節總覽】\n尚未建立章節";
    // With nothing to cut, each profile, an unknown one included, gives the same text.
    for (const QString& profile : QStringList{"low", "medium", "high", "other"}) EXPECT_EQ(builder.build(QString(), profile), empty);
    EXPECT_EQ(builder.project_root(), book.root);
}

TEST(NovelContextBuilderTest, SectionsRenderTheStoresInOrder) {
    ContextBook book;
    // c1's extra whitespace is collapsed in the overview summary but kept raw in the selected
    // chapter; c2 shows its own summary, c3 the empty-content fallback.
    book.novel({chapter("c1", "第一章", "  林凡   來到\n青石鎮。  "), chapter("c2", "第二章", "", "已有摘要"),
                chapter("c3", "空章", "")});
    book.characters({person("fan", "林凡", {.alias = "小凡", .custom_fields = {{"性別", "男"}}})});
    book.world({world_entry("w1", "equipment", "玄鐵甲", {{"owner", "林凡"}, {"unknown_key", "不顯示"}}, {"重甲", "古物"})});
    book.map({place("m1", "city", "青石鎮")});
    // ContextBook has no helper for research, so the repository writes the shared file directly.
    ResearchReferenceRepository(shared_research_library_path()).save_all({reference(1)});
    const QString context = NovelContextBuilder(book.root).build("c1");
    QStringList titles;
    for (const QString& line : context.split('\n'))
        if (line.startsWith("【") && line.endsWith("】")) titles.append(line);
    EXPECT_EQ(titles, (QStringList{"【小說名稱】", "【人物資料】", "【世界設定資料庫】", "【地圖分布資料】",
                                   "【使用者核准的網路研究參考庫】", "【故事狀態時間軸】", "【章節總覽】", "【目前選取章節】"}));
    EXPECT_TRUE(context.contains("人物：林凡\n別名：小凡\n年齡：未設定\n角色定位：未設定\n"));
    EXPECT_TRUE(context.contains("標籤：無\n備註：無\n自訂欄位－性別：男\n\n【世界設定資料庫】"));
    EXPECT_TRUE(context.contains("【世界設定資料庫】\n分類：裝備\n名稱：玄鐵甲\n標籤：重甲、古物\n目前使用者／持有者：林凡\n\n"));
    // A field key the renderer does not know is left out entirely.
    EXPECT_FALSE(context.contains("不顯示"));
    EXPECT_TRUE(context.contains("\n\n類型：城市\n名稱：青石鎮\n"));
    EXPECT_TRUE(context.contains("查核主題：未分類\n來源：百科\n標題：資料1\n網址：https://a.org/1\n日期：未提供\n摘要：摘要1"));
    // 玄鐵甲 appears as held because the world entry's owner is 林凡.
    EXPECT_TRUE(context.contains("人物：林凡\n目前年齡：未確認\n生命：存活｜傷勢：未記錄\n目前位置：未知\n"
                                 "持有物品／裝備：玄鐵甲\n已知技能：未設定\n正文使用過的技能：未追蹤到"));
    EXPECT_TRUE(context.contains("【章節總覽】\n1. 第一章｜摘要：林凡 來到 青石鎮。\n2. 第二章｜摘要：已有摘要\n3. 空章｜摘要：尚無內容\n\n"));
    EXPECT_TRUE(context.endsWith("【目前選取章節】\n標題：第一章\n摘要：無\n備註：無\n正文：\n  林凡   來到\n青石鎮。  "));
    // An id that names no chapter leaves the section out.
    EXPECT_FALSE(NovelContextBuilder(book.root).build("gone").contains("【目前選取章節】"));
    EXPECT_TRUE(NovelContextBuilder(book.root).build("c3").endsWith("正文：\n（尚無正文）"));
}

TEST(NovelContextBuilderTest, LibrariesShowTheirEnabledEntriesInTheirOrder) {
    ContextBook book;
    QList<ResearchReference> research;
    for (int n = 1; n <= 12; ++n) research.append(reference(n));
    // Twelve enabled references with a disabled one at index 11; only 3 to 12 appear, so the ten
    // most recent enabled entries are kept and the disabled one does not take a slot.
    research.insert(11, reference(99, false));
    ResearchReferenceRepository(shared_research_library_path()).save_all(research);
    book.articles({article("a1", "他人新", StyleReference::EXTERNAL_AUTHOR, "2025-01-01T00:00:00+00:00"),
                   article("a2", "我", StyleReference::OWN_WORK, "2019-01-01T00:00:00+00:00"),
                   article("a3", "他人舊", StyleReference::EXTERNAL_AUTHOR, "2020-01-01T00:00:00+00:00")});
    const QString context = NovelContextBuilder(book.root).build();
    EXPECT_FALSE(context.contains("標題：資料1\n"));
    EXPECT_FALSE(context.contains("標題：資料2\n"));
    EXPECT_TRUE(context.contains("標題：資料3\n"));
    EXPECT_TRUE(context.contains("標題：資料12\n"));
    EXPECT_FALSE(context.contains("資料99"));
    // Own work comes first even though it is the oldest, then external authors newest first.
    const qsizetype own = context.indexOf("作者：我"), newer = context.indexOf("作者：他人新"), older = context.indexOf("作者：他人舊");
    ASSERT_GE(own, 0);
    EXPECT_LT(own, newer);
    EXPECT_LT(newer, older);
    EXPECT_TRUE(context.contains("作者：我\n作品：書\n類型：未設定\n資料性質：自己的小說\n創作使用方式：只供分析\n"
                                 "風格分類：未設定\n搜尋標籤：未設定\n高層風格特徵：未填寫"));
}

TEST(NovelContextBuilderTest, ProfilesCutSectionsAndTheWhole) {
    ContextBook book;
    // 13,000 characters puts the whole text over the low limit used below.
    const QString long_text = QStringLiteral("長").repeated(13000);
    book.novel({chapter("c1", "第一章", long_text, "短摘要")});
    NovelContextBuilder builder(book.root);
    const QString whole = builder.build("c1", "high");
    ASSERT_GT(text::length(whole), 12001);
    // One character more than the limit: the first 12,000 characters and the reminder.
    EXPECT_EQ(builder.build("c1", "low"), text::left(whole, 12000) + REMINDER);
    EXPECT_EQ(builder.build("c1", "medium"), whole);

    // The world section is cut at a third of the profile's limit (10,000 in medium), with its note;
    // an unknown profile is medium in every limit.
    QList<WorldEntry> entries;
    // Forty entries of about 400 characters each overflow the world section's share in medium but
    // not in high.
    for (int n = 0; n < 40; ++n)
        entries.append(world_entry(QStringLiteral("w%1").arg(n), "item", QStringLiteral("物%1").arg(n),
                                   {{"notes", QStringLiteral("記").repeated(400)}}));
    book.world(entries);
    const QString medium = builder.build(QString(), "medium");
    EXPECT_TRUE(medium.contains("\n（設定庫內容已截短）\n\n【章節總覽】"));
    EXPECT_EQ(builder.build(QString(), "nonsense"), medium);
    const QString world = medium.section("【世界設定資料庫】\n", 1).section("\n（設定庫內容已截短）", 0, 0);
    // The kept world text is exactly the section limit, without its note.
    EXPECT_EQ(text::length(world), 10000);
    EXPECT_FALSE(builder.build(QString(), "high").contains("（設定庫內容已截短）"));  // about 17,000 of 21,666
}

TEST(NovelContextBuilderTest, UnreadableCustomCategoriesStopTheBuilderAndUnreadableStoresTheBuild) {
    ContextBook book;
    NovelContextBuilder builder(book.root);
    // An object where a list is expected passes construction and fails only when build reads the
    // characters store.
    testenv::write_file(book.paths().characters(), "{}");
    EXPECT_EQ(message_of<RuntimeError>([&] { builder.build(); }), "人物資料必須是 JSON 清單");
    // A broken custom categories file, unlike the characters store, fails already when the builder
    // is constructed.
    testenv::write_file(book.paths().custom_categories(), "[");
    EXPECT_TRUE(message_of<RuntimeError>([&] { NovelContextBuilder{book.root}; }).startsWith("無法讀取自訂分類："));
}

}  // namespace novel_context_builder_test
