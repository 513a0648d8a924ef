/*
 * Checks AITaskOrchestrator, which turns a request text, a mode and a compute choice into a
 * dispatch (profile, ordered section keys, reasons and context limit), then builds the AI context
 * from a NovelContextBuilder over a test book. build_context puts the dispatch summary and the
 * evidence packet status ahead of the packet text and remembers the last packet. It also keeps one
 * evidence builder per book root across calls. filter_context is a static helper that keeps only
 * the 【】 blocks named by section keys.
 */
#include "app/common/errors.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "tests/novel_context/context_book.h"

#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace ai_task_orchestrator_test {

namespace {

using namespace context_book;

// One dispatch row: the inputs, then the expected profile, section keys in order and reasons.
struct Expected {
    const char* name;
    QString request;
    QString mode;
    QString compute;
    QString profile;
    QStringList sections;
    QStringList reasons;
};

}  // namespace

TEST(AITaskOrchestratorTest, DispatchFollowsModeKeywordsAndLength) {
    const AITaskOrchestrator orchestrator;
    // 120 copies of one character, sitting exactly on the length step between low and medium in
    // plot mode.
    const QString plot_120 = QStringLiteral("寫").repeated(120);
    // Rows show the rules: an empty or unknown mode falls back to brainstorm; in plot mode 119
    // characters stay low, 120 reach medium and 501 reach high; keyword hits add sections such as
    // map or relations; a compute other than auto is kept with its own reason; reasons name at
    // most two hits, in the table's order rather than the text's (性格與主角的人物 reports 人物、主角).
    const Expected cases[] = {
        {"empty brainstorm", "", "brainstorm", "auto", "low", {"book", "characters", "world", "story", "outline", "chapters"},
         {"任務範圍集中，使用快速分析", "依目前功能自動選取必要資料"}},
        {"unknown mode behaves like brainstorm", "", "nonsense", "auto", "low",
         {"book", "characters", "world", "story", "outline", "chapters"}, {"任務範圍集中，使用快速分析", "依目前功能自動選取必要資料"}},
        {"continue with 續寫", "請續寫", "continue", "auto", "high",
         {"book", "characters", "world", "links", "story", "outline", "style", "state", "chapters", "selected"},
         {"任務涉及多頁交叉推理", "偵測關鍵內容：續寫"}},
        {"plot with a map word reaches eight sections", "看看地圖", "plot", "auto", "medium",
         {"book", "characters", "map", "story", "foreshadows", "outline", "state", "chapters"},
         {"任務需要平衡速度與完整度", "偵測關鍵內容：地圖"}},
        {"the same at 501 characters", "看看地圖" + QStringLiteral("。").repeated(497), "plot", "auto", "high",
         {"book", "characters", "map", "story", "foreshadows", "outline", "state", "chapters"},
         {"任務涉及多頁交叉推理", "偵測關鍵內容：地圖"}},
        {"plot at 120 characters", plot_120, "plot", "auto", "medium",
         {"book", "characters", "story", "foreshadows", "outline", "state", "chapters"},
         {"任務需要平衡速度與完整度", "依目前功能自動選取必要資料"}},
        {"plot at 119 characters", plot_120.left(119), "plot", "auto", "low",
         {"book", "characters", "story", "foreshadows", "outline", "state", "chapters"},
         {"任務範圍集中，使用快速分析", "依目前功能自動選取必要資料"}},
        {"three hits report the first two in table order", "性格與主角的人物", "brainstorm", "auto", "low",
         {"book", "characters", "world", "story", "outline", "chapters"}, {"任務範圍集中，使用快速分析", "偵測關鍵內容：人物、主角"}},
        {"關西 calls for the relationship section", "兩人的關西", "brainstorm", "auto", "low",
         {"book", "characters", "world", "relations", "story", "outline", "chapters"},
         {"任務範圍集中，使用快速分析", "偵測關鍵內容：關西"}},
        {"a chosen compute is kept", "", "consistency", "medium", "medium",
         {"book", "characters", "world", "map", "relations", "links", "story", "foreshadows", "outline", "style", "state",
          "chapters", "selected"},
         {"作者指定算力", "依目前功能自動選取必要資料"}},
        {"a chosen compute in item mode", "角色的角色設定", "item", "high", "high",
         {"book", "characters", "world", "links", "state", "chapters"}, {"作者指定算力", "偵測關鍵內容：角色、設定"}},
        // Research keeps its reason and its weight but is not listed: the packet carries none of it.
        {"research is weighed, not listed", "研究史實", "plot", "auto", "medium",
         {"book", "characters", "story", "foreshadows", "outline", "state", "chapters"},
         {"任務需要平衡速度與完整度", "偵測關鍵內容：研究、史實"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AITaskDispatch dispatch = orchestrator.dispatch(c.request, c.mode, c.compute);
        EXPECT_EQ(dispatch.profile_key(), c.profile);
        EXPECT_EQ(dispatch.section_keys(), c.sections);
        EXPECT_EQ(dispatch.reasons(), c.reasons);
        QStringList labels;
        // Labels are built from the expected keys, so section_labels() must follow section_keys()
        // one by one, in order.
        for (const QString& key : c.sections) labels.append(AITaskOrchestrator::section_label(key));
        EXPECT_EQ(dispatch.section_labels(), labels);
        // The context limit depends only on the profile: 10000 for low, 26000 for medium, 55000
        // for high.
        EXPECT_EQ(dispatch.context_limit(), c.profile == "low" ? 10000 : c.profile == "medium" ? 26000 : 55000);
    }
}

TEST(AITaskOrchestratorTest, BuildContextPutsTheDispatchAndStatusBeforeThePacket) {
    ContextBook book;
    book.novel({chapter("c1", "第一章", "林凡出發。")});
    const NovelContextBuilder builder(book.root);
    AITaskOrchestrator orchestrator;
    // No packet exists before the first build.
    EXPECT_FALSE(orchestrator.last_evidence_packet().has_value());
    // The dispatch comes back with the text; continue mode with 續寫 yields the high profile and ten
    // sections.
    const auto [context, dispatch] = orchestrator.build_context(builder, "請續寫下一段", "continue");
    const EvidencePacket& packet = *orchestrator.last_evidence_packet();
    // Layout: a dispatch block with the profile, section labels joined by 、 and reasons joined by
    // ；, a blank line, the status block with the packet's summary, a blank line, then the packet
    // text.
    EXPECT_EQ(context, "【AI 智慧調度】\n"
                       "算力配置：high\n"
                       "本次調閱：小說名稱、人物資料、世界設定資料庫、跨資料聯動、故事設計引擎、大綱落地與章節目標、"
                       "使用者啟用的小說文章資料庫風格證據、故事狀態時間軸、章節總覽、目前選取章節\n"
                       "調度依據：任務涉及多頁交叉推理；偵測關鍵內容：續寫\n\n"
                       "【證據包狀態】\n" +
                           packet.status_summary() + "\n\n" + packet.text());
    EXPECT_EQ(dispatch.route_label(), "小說名稱、人物資料、世界設定資料庫、跨資料聯動、故事設計引擎、大綱落地與章節目標、"
                                      "使用者啟用的小說文章資料庫風格證據、故事狀態時間軸、章節總覽、目前選取章節");
    // A first build on a fresh book rebuilds every segment and lists them after ｜.
    EXPECT_TRUE(packet.status_summary().endsWith("｜更新 character、chapter、world、relationship、timeline、style、"
                                                 "article_style、event"));
    // The second build finds every segment in the cache.
    orchestrator.build_context(builder, "請續寫下一段", "continue");
    EXPECT_TRUE(orchestrator.last_evidence_packet()->status_summary().endsWith("｜全部命中快取"));
}

TEST(AITaskOrchestratorTest, OneEvidenceBuilderPerBookReadsTheTemplatesOnce) {
    ContextBook first;
    ContextBook second;
    // Writes a story design with only the genre set into the book's files.
    const auto set_genre = [](const ContextBook& book, const QString& genre) {
        StoryDesignDocument design;
        design.blueprint.genre = genre;
        book.design(design);
    };
    set_genre(first, "武俠");
    AITaskOrchestrator orchestrator;
    EXPECT_TRUE(orchestrator.build_context(NovelContextBuilder(first.root), "").first.contains("武俠"));
    // The file changes only after the first build has run.
    set_genre(first, "科幻");
    // The builder of the book is kept: the genre read when it was made stays.
    const QString again = orchestrator.build_context(NovelContextBuilder(first.root), "").first;
    // A new NovelContextBuilder over the same root is passed, yet the orchestrator reuses the
    // evidence builder it made for that root, so the old genre is still read.
    EXPECT_TRUE(again.contains("武俠"));
    EXPECT_FALSE(again.contains("科幻"));
    // Another book gets a builder of its own; a new orchestrator reads the new genre.
    set_genre(second, "科幻");
    EXPECT_TRUE(orchestrator.build_context(NovelContextBuilder(second.root), "").first.contains("科幻"));
    AITaskOrchestrator fresh;
    // Same root as the first book, read afresh: the builder cache lives in each orchestrator, not
    // across them.
    EXPECT_TRUE(fresh.build_context(NovelContextBuilder(first.root), "").first.contains("科幻"));
}

TEST(AITaskOrchestratorTest, AFailedBuildKeepsTheLastPacketAndTriesAgainNextTime) {
    ContextBook book;
    const NovelContextBuilder builder(book.root);
    AITaskOrchestrator orchestrator;
    // One good build, so there is a packet to keep.
    orchestrator.build_context(builder, "");
    const EvidencePacket kept = *orchestrator.last_evidence_packet();
    const QByteArray novel = testenv::read_file(book.paths().novel());
    // chapters as a number makes the novel file unreadable, and the build raises RuntimeError.
    testenv::write_file(book.paths().novel(), "{\"chapters\": 3}");
    EXPECT_TRUE(message_of<RuntimeError>([&] { orchestrator.build_context(builder, "x"); }).startsWith("無法讀取小說資料："));
    // The failed build leaves the stored packet exactly as it was.
    EXPECT_EQ(*orchestrator.last_evidence_packet(), kept);
    // A book that cannot be validated makes no builder; once mended the next call makes one.
    ContextBook broken;
    const NovelContextBuilder broken_builder(broken.root);
    // A syntax error in world.json fails validation with a ValueError naming the file.
    testenv::write_file(broken.paths().world(), "{");
    EXPECT_TRUE(message_of<ValueError>([&] { orchestrator.build_context(broken_builder, ""); }).startsWith("資料檔無法讀取：world.json"));
    testenv::write_file(broken.paths().world(), "{\"entries\": []}");
    // No builder was cached for the broken book, so the mended file is read and the call succeeds.
    EXPECT_NO_THROW(orchestrator.build_context(broken_builder, ""));
}

TEST(AITaskOrchestratorTest, FilterContextKeepsTheNamedBlocks) {
    const QString context = "前言不屬於任何區塊\n【小說名稱】\n霧城\n  【人物資料】  \n林凡\n\n周青\n【其他】\n略\n【章節總覽】\n1. 第一章";
    // Text before the first block is dropped; an indented header still counts, losing its leading
    // spaces but keeping trailing ones; blocks come out in the context's order, not the keys'
    // order, joined by a blank line; blank lines inside a block stay; the unnamed 【其他】 block is
    // left out.
    EXPECT_EQ(AITaskOrchestrator::filter_context(context, {"characters", "book", "chapters"}),
              "【小說名稱】\n霧城\n\n【人物資料】  \n林凡\n\n周青\n\n【章節總覽】\n1. 第一章");
    // No keys gives an empty string.
    EXPECT_EQ(AITaskOrchestrator::filter_context(context, {}), "");
    // One unknown key fails the whole call, naming that key, even when the others are valid.
    EXPECT_EQ(message_of<ValueError>([&] { AITaskOrchestrator::filter_context(context, {"book", "nope"}); }),
              "不支援的資料分區：nope");
}

}  // namespace ai_task_orchestrator_test
