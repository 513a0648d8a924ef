/*
 * Tests the evidence packet that NovelEvidencePacketBuilder assembles from a book folder for a
 * request around a selected chapter. The PacketBook fixture fills every store a block reads, and
 * dispatch_of supplies a dispatch whose context limit the test sets. Results are checked as whole
 * text, character counts, rebuilt segment names and status lines. After each build the training
 * store is read back through usage(), so the tests also pin which records a build counts as used.
 * Builds on one book share the segment cache, so a repeated build reports every segment as served
 * from cache.
 */
#include "app/ai_training/author_training_repository.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/novel_evidence_packet_builder.h"
#include "app/recognition_templates/shared_recognition_template_library.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_context/context_book.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>

namespace novel_evidence_packet_builder_test {

namespace {

using namespace context_book;

// Builds a training record stamped with the shared TIME for both creation and update. The
// original, revised and change fields stay empty unless a revision record passes them.
TrainingRecord training(const QString& id, const QString& category, const QString& scene, const QString& title,
                        const QString& content, const QString& original = {}, const QString& revised = {},
                        const QString& change = {}) {
    return TrainingRecord({.category = category, .title = title, .content = content, .original_text = original,
                           .revised_text = revised, .change_type = change, .applicable_scene = scene,
                           .record_id = id, .created_at = TIME, .updated_at = TIME});
}

// Graph node tied to a character id. Relations below refer to it by node id, not by character id.
CharacterNode node(const QString& id, const QString& name, const QString& character_id) {
    CharacterNode::Init init;
    init.name = name;
    init.character_id = character_id;
    init.node_id = id;
    init.created_at = init.updated_at = TIME;
    return CharacterNode(init);
}

// Directed relation between two node ids. The golden packet prints an empty description as 無說明.
CharacterRelation relation(const QString& id, const QString& source, const QString& target, const QString& type,
                           const QString& description = {}) {
    CharacterRelation::Init init;
    init.source_node_id = source;
    init.target_node_id = target;
    init.relation_type = type;
    init.description = description;
    init.relation_id = id;
    init.created_at = init.updated_at = TIME;
    return CharacterRelation(init);
}

// A book in which every block of the packet has something to show for the request 林凡 北境 戰鬥 伏筆
// around chapter c2.
struct PacketBook : ContextBook {
    // Each value here is chosen to show one rule in the golden packet: blank fields, ignored
    // categories, foreshadow statuses, article kinds and training scenes.
    PacketBook() {
        novel({chapter("c1", "第一章", "林凡來到青石鎮。他拿起玄鐵甲。"),
               chapter("c2", "第二章", "周青在王城施展雷光斬。"),
               chapter("c3", "第三章", "蘇雪與林凡在北境相遇。", "北境相遇")});
        // In the golden packet the blank 門派 custom field prints as 未設定, appearance and tags do not
        // appear at all, and 蘇雪 is left out of the 必要人物 block.
        characters({person("fan", "林凡",
                           {.alias = "小凡", .age = "18", .role = "主角", .appearance = "高瘦", .personality = "冷靜",
                            .tags = "劍客", .custom_fields = {{"性別", "男"}, {"門派", " "}}}),
                    person("qing", "周青", {.role = "配角"}), person("xue", "蘇雪", {.secrets = "秘密身分"})});
        // The blank notes value of w1 drops out of the constraint line, which prints only
        // owner=林凡. The monster w4 appears in no block of the golden packet.
        world({world_entry("w1", "equipment", "玄鐵甲", {{"owner", "林凡"}, {"notes", " "}}),
               world_entry("w2", "skill", "雷光斬"), world_entry("w3", "location", "王城", {{"region", "中原"}}),
               world_entry("w4", "monster", "影狼")});
        // m2 has neither faction nor description, which its place line prints as 未設定 and 無.
        map({place("m1", "city", "青石鎮", "青石會", "邊境小鎮"), place("m2", "region", "北境")});
        graph({node("n1", "林凡", "fan"), node("n2", "周青", "qing"), node("n3", "蘇雪", "xue")},
              {relation("r1", "n1", "n2", "同門"), relation("r2", "n3", "n2", "敵對", "舊怨")});
        // The link appears in the relationship block as source type:id —relation→ target type:id,
        // with 無說明 for its missing description.
        links({EntityLink({.source_type = "character", .source_id = "fan", .relation_type = "持有",
                           .target_type = "world:equipment", .target_id = "w1", .link_id = "l1", .created_at = TIME,
                           .updated_at = TIME})});
        StoryDesignDocument story;
        story.blueprint.timeline_rules = "三日內完成";
        story.blueprint.constraints = "不得復活";
        story.style.viewpoint = "第三人稱";
        story.style.tone = "冷峻";
        story.style.pace = "快";
        // Dialogue and humor style are set but do not show in the golden style block, which holds
        // only viewpoint, tone and pace.
        story.style.dialogue_style = "簡短";
        story.style.humor_style = "冷笑話";
        // Three statuses: in the golden packet the resolved 北境之約 is listed ahead of the planted
        // 玄鐵甲之謎, and the abandoned 舊帳 is left out.
        story.foreshadows = {
            ForeshadowItem({.title = "玄鐵甲之謎", .setup = "他拿起玄鐵甲", .planted_chapter = "第一章", .status = "planted",
                            .importance = 4, .item_id = "f1", .created_at = TIME, .updated_at = TIME}),
            ForeshadowItem({.title = "北境之約", .payoff_plan = "終章兌現", .status = "resolved", .importance = 5,
                            .item_id = "f2", .created_at = TIME, .updated_at = TIME}),
            ForeshadowItem({.title = "舊帳", .status = "abandoned", .item_id = "f3", .created_at = TIME, .updated_at = TIME}),
        };
        design(story);
        // The author's own work, used as the primary template. Of its craft analysis only the
        // foreshadow entry appears in the golden card.
        StyleReference::Init own;
        own.author = "我";
        own.book_title = "霧城";
        own.source_type = StyleReference::OWN_WORK;
        own.style_categories = {"武俠"};
        own.style_traits = "短句";
        own.craft_analysis = {{"foreshadow", "埋線三次"}, {"narration", "第一人稱"}};
        own.guidance_mode = "primary_template";
        own.enabled = true;
        own.reference_id = "a1";
        own.created_at = TIME;
        own.updated_at = TIME;
        // other starts as a copy of own, so it is enabled and shares its title and times. With its
        // categories, traits and analysis cleared and mode analysis_only, it gets no card in the
        // golden packet.
        StyleReference::Init other = own;
        other.author = "他人";
        other.source_type = StyleReference::EXTERNAL_AUTHOR;
        other.style_categories = {};
        other.style_traits = {};
        other.craft_analysis = {};
        other.guidance_mode = "analysis_only";
        other.reference_id = "a2";
        articles({StyleReference(own), StyleReference(other)});
        // Scenes decide which records the request pulls in. 全部場景 records always show, r2 and v1
        // show because the request holds 戰鬥, and r3 (感情) never shows. v1 has an empty change type,
        // which the golden packet labels 文字修整.
        AuthorTrainingRepository(paths().ai_training())
            .save_all({training("r1", "rule", "全部場景", "短句", "多用短句"), training("r2", "rule", "戰鬥", "招式", "招式要有代價"),
                       training("r3", "rule", "感情", "情話", "不寫"),
                       training("f1", "forbidden", "全部場景", "禁止現代用語", "不可出現手機"),
                       training("v1", "revision", "戰鬥", "打鬥修改", {}, "他打了", "他揮劍"),
                       training("v2", "revision", "全部場景", "對話", {}, "「走。」", "「快走。」", "對話調整")});
    }

    // Reads the training store back and maps each record id to its usage count, so a test sees
    // what the last builds wrote.
    QMap<QString, qint64> usage() const {
        QMap<QString, qint64> counts;
        for (const TrainingRecord& record : AuthorTrainingRepository(paths().ai_training()).load_all())
            counts.insert(record.record_id, record.usage_count);
        return counts;
    }
};

const QString REQUEST = QStringLiteral("林凡 北境 戰鬥 伏筆");

// Takes the orchestrator's consistency dispatch for the given profile and replaces only its
// context limit. The dispatch's mode decides which blocks are built, as the location case in the
// anchor test shows.
AITaskDispatch dispatch_of(int limit, const QString& profile = QStringLiteral("high")) {
    AITaskDispatch consistency = AITaskOrchestrator().dispatch(QString(), "consistency", profile);
    AITaskDispatch::Fields fields = consistency.fields();
    fields.context_limit = limit;
    return AITaskDispatch(fields);
}

}  // namespace

// Builds the full packet once on a fresh book, then again to check the cache path and the usage
// counters.
TEST(NovelEvidencePacketBuilderTest, AGoldenPacketHoldsEverySixteenBlocks) {
    PacketBook book;
    NovelEvidencePacketBuilder builder(book.root);
    const EvidencePacket packet = builder.build(REQUEST, dispatch_of(55000), "c2");
    // The shared recognition template block is computed for the same request and spliced in
    // verbatim after the task block.
    const QString templates = SharedRecognitionTemplateLibrary(book.root).ai_context(REQUEST);
    const QString expected = QStringLiteral(
        "【本章必要資料／證據包】\n\n"
        "【任務】\n林凡 北境 戰鬥 伏筆\n\n") + templates + QStringLiteral("\n\n"
        "【AI 養成｜作者已確認偏好】\n"
        "作者已核准規則：\n"
        "- [全部場景] 短句：多用短句\n"
        "- [戰鬥] 招式：招式要有代價\n"
        "作者已核准禁用內容：\n"
        "- [全部場景] 禁止現代用語：不可出現手機\n"
        "作者修改學習範例（只學修改方向，不複製句子）：\n"
        "- [戰鬥／文字修整] 打鬥修改\n"
        "  AI 原文：他打了\n"
        "  作者修改：他揮劍\n"
        "- [全部場景／對話調整] 對話\n"
        "  AI 原文：「走。」\n"
        "  作者修改：「快走。」\n\n"
        "【必要人物】\n"
        "人物：林凡\n別名：小凡\n年齡：18\n定位：主角\n性格：冷靜\n自訂欄位－性別：男\n自訂欄位－門派：未設定\n\n"
        "人物：周青\n定位：配角\n\n"
        "【目前狀態】\n"
        "林凡：\n- 年齡：18 歲\n- 生命狀態：存活\n- 目前位置：青石鎮\n- 持有物品：玄鐵甲\n"
        "周青：\n- 生命狀態：存活\n- 目前位置：王城\n- 曾使用技能：雷光斬\n\n"
        "【上一章】\n"
        "第 1 章《第一章》\n地點：青石鎮\n人物：林凡\n事件：林凡來到青石鎮。他拿起玄鐵甲。\n物品：玄鐵甲\n伏筆：玄鐵甲之謎\n"
        "狀態變化：林凡 未知→青石鎮\n\n"
        "【目前選取章節】\n"
        "第 2 章《第二章》\n摘要：尚未填寫\n字數：11\n事件：周青在王城施展雷光斬。\n正文片段：\n周青在王城施展雷光斬。\n\n"
        "【相關章節事件索引】\n"
        "第 3 章《第三章》\n地點：北境\n人物：林凡、蘇雪\n事件：北境相遇\n\n"
        "【相關設定】\n"
        "【裝備】玄鐵甲\n目前使用者／持有者：林凡\n\n"
        "【地圖／地點】王城\n所屬區域：中原\n\n"
        "【能力／技能】雷光斬\n\n"
        "【地點】\n"
        "城市：青石鎮｜隸屬：青石會｜說明：邊境小鎮\n"
        "地區：北境｜隸屬：未設定｜說明：無\n\n"
        "【人物與資料關係】\n"
        "林凡 —同門→ 周青｜無說明\n"
        "蘇雪 —敵對→ 周青｜舊怨\n"
        "聯動：character:fan —持有→ world:equipment:w1｜無說明\n\n"
        "【必須延續的伏筆】\n"
        "北境之約｜已回收｜埋設：未指定｜回收：未指定｜計畫：終章兌現\n"
        "玄鐵甲之謎｜已埋下｜埋設：第一章｜回收：未指定｜計畫：未設定\n\n"
        "【本次動態文風規則】\n"
        "敘事視角：第三人稱\n語調：冷峻\n速度：快\n\n"
        "【小說文章資料庫｜本次自動調閱技巧卡】\n"
        "主要風格模板應優先維持高層節奏、視角與章法；高層技巧仿寫可融合伏筆、鉤子、敘事及人物塑造方法。"
        "只採用高層技巧，不複製來源句子、專有表達或冒充其他作者。\n\n"
        "來源：自己的小說｜我《霧城》\n創作使用方式：主要風格模板\n分類：武俠\n高層寫作指紋：短句\n伏筆方式：埋線三次\n\n"
        "【禁止衝突／能力限制】\n"
        "時間線規則：三日內完成\n全書限制：不得復活\n玄鐵甲：owner=林凡");
    // Prints the actual packet on a mismatch so the whole text can be compared by eye.
    if (packet.text() != expected) std::fprintf(stderr, "%s\n", qPrintable(packet.text()));
    EXPECT_EQ(packet.text(), expected);
    // packet_chars is counted with text::length, so the check uses the same measure rather than
    // QString::size.
    EXPECT_EQ(packet.packet_chars(), text::length(expected));
    // The first build on a fresh book rebuilds all ten segments, reported in this fixed order.
    EXPECT_EQ(packet.rebuilt_segments(), (QStringList{"character", "chapter", "world", "map", "relationship", "timeline",
                                                      "foreshadow", "style", "article_style", "event"}));
    // Every quoted training record counts once.
    EXPECT_EQ(book.usage(), (QMap<QString, qint64>{{"r1", 1}, {"r2", 1}, {"r3", 0}, {"f1", 1}, {"v1", 1}, {"v2", 1}}));
    // The same request again rebuilds nothing, yet the text is identical and each shown record is
    // counted once more, so r1 reaches 2.
    const EvidencePacket again = builder.build(REQUEST, dispatch_of(55000), "c2");
    EXPECT_EQ(again.text(), expected);
    EXPECT_TRUE(again.rebuilt_segments().isEmpty());
    EXPECT_TRUE(again.status_summary().endsWith("｜全部命中快取"));
    EXPECT_EQ(book.usage()["r1"], 2);
}

// Each case is source chars, packet chars and expected percent, where the percent is 1 −
// packet/source. For example, 8/1 gives 87.5 → 88 and 8/3 gives 62.5 → 62, with halves going to
// the even neighbour. A zero source gives 0, a packet larger than its source clamps to 0, 200/1
// gives 99.5 → 100, and 3/1 gives 66.67 → 67.
TEST(NovelEvidencePacketBuilderTest, StatusLineRoundsHalvesToEven) {
    const struct {
        qsizetype source;
        qsizetype packet;
        int percent;
    } cases[] = {{8, 1, 88}, {8, 3, 62}, {8, 5, 38}, {0, 5, 0}, {10, 20, 0}, {200, 1, 100}, {3, 1, 67}};
    for (const auto& c : cases) {
        const EvidencePacket packet({.text = "x", .source_chars = c.source, .packet_chars = c.packet});
        EXPECT_EQ(packet.compression_percent(), c.percent) << c.source << "/" << c.packet;
    }
    // 1 − 12345/100000 = 87.655%, shown as 88. The packet size is printed with thousands
    // separators, and rebuilt segment names are joined with 、.
    const EvidencePacket rebuilt({.text = "x", .source_chars = 100000, .packet_chars = 12345,
                                  .rebuilt_segments = {"chapter", "event"}});
    EXPECT_EQ(rebuilt.status_summary(), "證據包 12,345 字｜來源縮減約 88%｜更新 chapter、event");
}

// Pads the request so that the packet text up to the "- [戰" inside the second rule line is exactly
// limit characters long.
TEST(NovelEvidencePacketBuilderTest, TheCutKeepsTheLimitAndCountsOnlyWholeRecords) {
    PacketBook book;
    NovelEvidencePacketBuilder builder(book.root);
    // The request fills the packet up to the middle of the second rule's line.
    const QString head = QStringLiteral("【本章必要資料／證據包】\n\n【任務】\n");
    const QString templates = SharedRecognitionTemplateLibrary(book.root).ai_context(REQUEST + "。");
    const QString first_rule = QStringLiteral("【AI 養成｜作者已確認偏好】\n作者已核准規則：\n- [全部場景] 短句：多用短句\n- [戰");
    const int limit = 3000;
    // The sum counts the header, two blank-line separators, the template block and the partial
    // rule block. Subtracting the base request length leaves the number of 文 characters to append.
    const int filler = limit - int(text::length(head) + 2 + text::length(templates) + 2 + text::length(first_rule)) -
                       int(text::length(REQUEST + "。"));
    ASSERT_GT(filler, 0);
    const QString request = REQUEST + "。" + QStringLiteral("文").repeated(filler);
    const EvidencePacket packet = builder.build(request, dispatch_of(limit), "c2");
    // The cut keeps the partial line, then adds a blank line and the reminder.
    EXPECT_TRUE(packet.text().endsWith(QStringLiteral("- [戰\n\n") + NovelEvidencePacketBuilder::CUT_REMINDER));
    // The limit bounds the body only. The separator of two line feeds and the reminder come on top
    // of it.
    EXPECT_EQ(packet.packet_chars(), limit + 2 + text::length(NovelEvidencePacketBuilder::CUT_REMINDER));
    EXPECT_EQ(packet.packet_chars(), text::length(packet.text()));
    // Only r1's line survives whole, so only r1 is counted. r2, cut in its scene tag, counts
    // nothing, and neither do the records after it.
    EXPECT_EQ(book.usage(), (QMap<QString, qint64>{{"r1", 1}, {"r2", 0}, {"r3", 0}, {"f1", 0}, {"v1", 0}, {"v2", 0}}));
    // One character short of the limit is not cut.
    const EvidencePacket short_one = builder.build(REQUEST, dispatch_of(int(builder.build(REQUEST, dispatch_of(55000), "c2").packet_chars())), "c2");
    EXPECT_FALSE(short_one.text().contains(NovelEvidencePacketBuilder::CUT_REMINDER));
}

// A records list holding a number cannot be read as training records. The block is dropped, the
// rest of the packet is still built, and the file is left byte for byte as written.
TEST(NovelEvidencePacketBuilderTest, AnUnreadableTrainingStoreLeavesItsBlockOutAndCountsNothing) {
    PacketBook book;
    testenv::write_file(book.paths().ai_training(), "{\"records\": [1]}");
    NovelEvidencePacketBuilder builder(book.root);
    const EvidencePacket packet = builder.build(REQUEST, dispatch_of(55000), "c2");
    EXPECT_FALSE(packet.text().contains("【AI 養成｜作者已確認偏好】"));
    EXPECT_TRUE(packet.text().contains("【必要人物】"));
    EXPECT_EQ(testenv::read_file(book.paths().ai_training()), "{\"records\": [1]}");
}

// Fight, chase and move requests all pull in the 戰鬥 record. Everyday chat and an empty request do
// not. The 全部場景 rule shows every time and the 感情 rule never does.
TEST(NovelEvidencePacketBuilderTest, TrainingRecordsFollowTheirScene) {
    PacketBook book;
    NovelEvidencePacketBuilder builder(book.root);
    const struct {
        const char* request;
        bool fight;
    } cases[] = {{"寫一段打鬥", true}, {"追逐戲", true}, {"使出招式", true}, {"日常閒聊", false}, {"", false}};
    for (const auto& c : cases) {
        const QString text = builder.build(c.request, dispatch_of(55000), "c2").text();
        EXPECT_EQ(text.contains("- [戰鬥] 招式"), c.fight) << c.request;
        EXPECT_TRUE(text.contains("- [全部場景] 短句")) << c.request;
        EXPECT_FALSE(text.contains("情話")) << c.request;
    }
}

// Requests split at punctuation and spaces, and an ASCII run breaks away from the Chinese run
// after it. The words 修改, 分析 and 小說 are dropped, as is the single character 林 (the single digit 2
// stays). A repeated 林凡 is kept once.
TEST(NovelEvidencePacketBuilderTest, RequestTerms) {
    const struct {
        const char* text;
        QStringList terms;
    } cases[] = {
        {"主角，地圖", {"主角", "地圖"}},
        {"請幫我續寫第三章", {"請幫我續寫第三章"}},
        {"修改 分析 小說", {}},
        {"time 2 林 A_b林凡 林凡", {"time", "2", "A_b", "林凡"}},
    };
    for (const auto& c : cases) EXPECT_EQ(NovelEvidencePacketBuilder::request_terms(c.text), c.terms) << c.text;
}

// A book with no stores gives the header, the 未提供任務 placeholder for an empty task, and the
// template block. The first build still rebuilds segments, and a second one is served wholly from
// cache.
TEST(NovelEvidencePacketBuilderTest, AnEmptyBookGivesTheFirstThreeBlocks) {
    ContextBook book;
    NovelEvidencePacketBuilder builder(book.root);
    const AITaskDispatch dispatch = AITaskOrchestrator().dispatch(QString());
    const EvidencePacket first = builder.build(QString(), dispatch);
    EXPECT_EQ(first.text(), "【本章必要資料／證據包】\n\n【任務】\n未提供任務\n\n" +
                                SharedRecognitionTemplateLibrary(book.root).ai_context(QString()));
    EXPECT_FALSE(first.rebuilt_segments().isEmpty());
    EXPECT_TRUE(builder.build(QString(), dispatch).status_summary().endsWith("｜全部命中快取"));
}

TEST(NovelEvidencePacketBuilderTest, AnchorsFollowTheSelectedChapter) {
    PacketBook book;
    NovelEvidencePacketBuilder builder(book.root);
    // An id that names no chapter: the last chapter without its event line, the one before it.
    const QString unknown = builder.build(QString(), dispatch_of(55000), "gone").text();
    // The summary line shows the chapter's summary 北境相遇. Unlike the golden c2 block, no 事件 line is
    // printed.
    EXPECT_TRUE(unknown.contains("【目前選取章節】\n第 3 章《第三章》\n摘要：北境相遇\n字數：11\n正文片段："));
    EXPECT_TRUE(unknown.contains("【上一章】\n第 2 章《第二章》"));
    // The first chapter has no previous one.
    const QString first = builder.build(QString(), dispatch_of(55000), "c1").text();
    EXPECT_FALSE(first.contains("【上一章】"));
    EXPECT_TRUE(first.contains("【目前選取章節】\n第 1 章《第一章》"));
    // In mode location the states of everyone are shown and the relationship block is absent.
    AITaskDispatch location = AITaskOrchestrator().dispatch(QString(), "location", "high");
    const QString places = builder.build(QString(), location, "c2").text();
    EXPECT_TRUE(places.contains("蘇雪："));
    EXPECT_FALSE(places.contains("【人物與資料關係】"));
    EXPECT_FALSE(places.contains("【必要人物】"));
}

}  // namespace novel_evidence_packet_builder_test
