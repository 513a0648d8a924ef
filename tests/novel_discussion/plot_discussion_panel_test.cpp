/*
 * Drives PlotDiscussionPanel through its widgets and public slots: filling its combos from the
 * engine's topics and the book's chapters, sending, stopping, adding and clearing research,
 * copying, and starting a new discussion. A ScriptedPrompter, installed by ScopedPrompter, records
 * each message box the panel shows and supplies scripted answers, while ScriptedProvider holds or
 * fails answers on cue so tests can look at the panel mid-call. While a call runs, the seven
 * controls in locked_controls are disabled while Stop, the input and Copy stay enabled; tests wait
 * on is_busy to see the answer land. One test points the real provider at a fake HTTP server to
 * check that a stop ends a streaming request quickly.
 */
#include "app/novel_ai/discussion/plot_discussion_panel.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/scripted_provider.h"

#include "tests/common/qstring_printer.h"

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace plot_discussion_panel_test {

using namespace context_book;

namespace {

// Collects the item texts in display order, for whole-list comparison.
QStringList items(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts.append(combo->itemText(i));
    return texts;
}

// A two-chapter book, so the chapter combo shows the whole book plus two entries.
struct Fixture : ContextBook {
    Fixture() { novel({chapter("c1", "第一章", "林凡出發。"), chapter("c2", "第二章", "雨夜。")}); }
};

// Every control that a running call disables, and whether each is enabled.
QList<bool> locked_controls(const PlotDiscussionPanel& page) {
    // The order is fixed so the result compares against ALL_ENABLED or ALL_DISABLED in one check;
    // Stop is left out because its state is always the opposite.
    return {page.send_button()->isEnabled(),   page.new_button()->isEnabled(),     page.refresh_button()->isEnabled(),
            page.topic_combo()->isEnabled(),   page.chapter_combo()->isEnabled(), page.compute_combo()->isEnabled(),
            page.clear_research_button()->isEnabled()};
}
// One entry for each of the seven controls returned above.
const QList<bool> ALL_ENABLED(7, true);
const QList<bool> ALL_DISABLED(7, false);

// Returns wait_until's result, so callers can assert that the call really finished.
bool wait_idle(const PlotDiscussionPanel& page) {
    return testenv::wait_until([&] { return !page.is_busy(); });
}

// The provider failure text, checked again after the panel adds its error prefix.
const QString OLLAMA_DOWN = "無法連線到 Ollama。請確認 Ollama 已啟動，模型也已安裝。";

}  // namespace

TEST(PlotDiscussionPanelTest, BuildsItsControlsAndReadsTheChapters) {
    Fixture book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    PlotDiscussionPanel page(book.root, std::make_shared<ScriptedProvider>());
    ASSERT_NE(page.engine(), nullptr);
    EXPECT_EQ(items(page.topic_combo()),
              QStringList({"自由討論", "後續發展", "衝突與抉擇", "伏筆設計", "人物動機", "節奏檢查", "結局規劃"}));
    // Each topic item's data holds the key; ending is the last of the seven.
    EXPECT_EQ(page.topic_combo()->itemData(6).toString(), "ending");
    EXPECT_EQ(items(page.compute_combo()), QStringList({"自動", "低", "中", "高"}));
    EXPECT_EQ(page.compute_combo()->currentData().toString(), "auto");
    // The first entry stands for the whole book; chapters follow, numbered by position and
    // carrying their id as item data.
    EXPECT_EQ(items(page.chapter_combo()), QStringList({"全書資料", "1. 第一章", "2. 第二章"}));
    EXPECT_EQ(page.chapter_combo()->itemData(2).toString(), "c2");
    EXPECT_EQ(page.status_label()->text(), "已讀取 2 個章節，可開始討論");
    EXPECT_EQ(page.research_label()->text(), "已核准網路來源：0 組");
    EXPECT_EQ(locked_controls(page), ALL_ENABLED);
    EXPECT_FALSE(page.stop_button()->isEnabled());
    EXPECT_TRUE(page.transcript_edit()->isReadOnly());
    EXPECT_EQ(page.input_edit()->maximumHeight(), 115);

    // The chosen chapter stays chosen while it exists; deleted, the list falls back to the book.
    page.chapter_combo()->setCurrentIndex(2);
    book.novel({chapter("c0", "序章", ""), chapter("c1", "第一章", ""), chapter("c2", "第二章", "")});
    page.refresh_button()->click();
    EXPECT_EQ(page.chapter_combo()->currentText(), "3. 第二章");
    // Once c2 is gone, the selection falls back to the whole book.
    book.novel({chapter("c1", "第一章", "")});
    page.refresh_chapters();
    EXPECT_EQ(page.chapter_combo()->currentIndex(), 0);
    EXPECT_EQ(page.status_label()->text(), "已讀取 1 個章節，可開始討論");
    EXPECT_TRUE(prompts.shown.isEmpty());

    // An unreadable novel: the box, and only the whole book to choose.
    testenv::write_file(book.paths().novel(), "{");
    page.refresh_chapters();
    EXPECT_EQ(prompts.titles(), QStringList({"讀取失敗"}));
    EXPECT_TRUE(prompts.shown[0].text.startsWith("無法讀取小說資料："));
    EXPECT_EQ(items(page.chapter_combo()), QStringList({"全書資料"}));
    // A panel built on the unreadable book shows the same box and falls back to READY_STATUS in
    // place of a chapter count.
    PlotDiscussionPanel broken(book.root);
    EXPECT_EQ(prompts.titles(), QStringList({"讀取失敗", "讀取失敗"}));
    EXPECT_EQ(broken.status_label()->text(), PlotDiscussionPanel::READY_STATUS);
    EXPECT_EQ(items(broken.chapter_combo()), QStringList({"全書資料"}));
}

TEST(PlotDiscussionPanelTest, ConversationWithResearchHistoryAndCopy) {
    Fixture book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    // The held answer blocks until release, so the test can act while the first call is running.
    auto provider = std::make_shared<ScriptedProvider>(
        QList<ScriptedProvider::Step>{ScriptedProvider::held_answer("一、提前揭露。"), ScriptedProvider::answer("二、延後。")});
    PlotDiscussionPanel page(book.root, provider);
    const testenv::Files before = book.stores();

    // Blanks are refused with a box before anything starts.
    page.input_edit()->setPlainText(" \u3000\n");
    page.send_message();
    EXPECT_EQ(prompts.titles(), QStringList({"尚未輸入"}));
    EXPECT_EQ(prompts.shown[0].text, "請先輸入劇情問題。");
    EXPECT_FALSE(page.is_busy());
    EXPECT_TRUE(page.messages().isEmpty());

    // Each approved research text adds a system line to the transcript; a whitespace-only text is
    // ignored.
    page.add_research_context("來源甲：史料。");
    page.add_research_context(" \u3000");  // ignored
    page.input_edit()->setPlainText("  反派身分會不會太早？ ");
    // These select topic development, chapter c1 and compute low.
    page.topic_combo()->setCurrentIndex(1);
    page.chapter_combo()->setCurrentIndex(1);
    page.compute_combo()->setCurrentIndex(1);
    page.send_button()->click();
    ASSERT_TRUE(page.is_busy());
    EXPECT_EQ(locked_controls(page), ALL_DISABLED);
    EXPECT_TRUE(page.stop_button()->isEnabled());
    EXPECT_TRUE(page.input_edit()->isEnabled());
    EXPECT_TRUE(page.copy_button()->isEnabled());
    EXPECT_EQ(page.status_label()->text(), PlotDiscussionPanel::BUSY_STATUS);
    EXPECT_TRUE(page.input_edit()->toPlainText().isEmpty());
    EXPECT_EQ(page.transcript_edit()->toPlainText(),
              "ℹ 系統\n" + PlotDiscussionPanel::RESEARCH_ADDED + "\n\n👤 你\n反派身分會不會太早？");
    // After each append, the transcript cursor sits at the end of the text.
    EXPECT_EQ(page.transcript_edit()->textCursor().position(), page.transcript_edit()->toPlainText().size());

    // While the call runs: another message waits in the box; research may be added but not cleared.
    page.input_edit()->setPlainText("下一個問題");
    page.send_message();
    EXPECT_EQ(page.input_edit()->toPlainText(), "下一個問題");
    page.add_research_context("來源乙：新聞。");
    EXPECT_EQ(page.research_label()->text(), "已核准網路來源：2 組");
    EXPECT_EQ(page.status_label()->text(), "網路研究資料已加入討論");
    // Clearing is refused while busy, so both texts remain.
    page.clear_research_context();
    EXPECT_EQ(page.research_contexts().size(), 2);
    page.new_discussion();
    EXPECT_EQ(prompts.titles(), QStringList({"尚未輸入", "AI 正在回答"}));
    EXPECT_EQ(prompts.shown[1].text, "請先停止或等待目前回答完成。");
    // Release is sent only once the provider is blocked on the held step, so it cannot arrive too
    // early.
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    provider->release();
    ASSERT_TRUE(wait_idle(page));
    EXPECT_EQ(locked_controls(page), ALL_ENABLED);
    EXPECT_FALSE(page.stop_button()->isEnabled());

    const PlotDiscussionEngine& engine = *page.engine();
    // The finished status joins the compute actually used, the route label and the evidence
    // summary.
    EXPECT_EQ(page.status_label()->text(), "討論完成｜實際算力：低｜調閱：" + engine.last_dispatch()->route_label() + "｜" +
                                               engine.last_evidence_status());
    EXPECT_TRUE(engine.last_evidence_status().startsWith("證據包 "));
    // The first prompt carries only the first research text: the research is taken at send time.
    const QString first = provider->calls()[0].prompt;
    // The running call kept the research it was given; the chosen topic and chapter reached it.
    EXPECT_TRUE(first.contains("【使用者核准的網路研究】\n來源甲：史料。\n\n【本次討論的先前對話】\n（這是本次討論的第一則訊息）"));
    EXPECT_TRUE(first.contains("本次討論重點：聚焦後續發展，提出有因果關係且能延續現有設定的選項。\n"));
    EXPECT_TRUE(selected_block(first).contains("第一章"));
    // The low profile gives num_ctx 8192.
    EXPECT_EQ(provider->calls()[0].num_ctx, 8192);
    EXPECT_TRUE(provider->calls()[0].had_cancel_check);

    // The waiting message goes with Ctrl+Return; the earlier turns and both research texts go too.
    QTest::keyClick(page.input_edit(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(wait_idle(page));
    ASSERT_EQ(provider->calls().size(), 2);
    const QString second = provider->calls()[1].prompt;
    // The second prompt holds both research texts and the earlier turns, without the system lines.
    EXPECT_TRUE(second.contains("【使用者核准的網路研究】\n來源甲：史料。\n\n來源乙：新聞。\n\n【本次討論的先前對話】\n"
                                "作者：反派身分會不會太早？\n\nAI：一、提前揭露。\n\n【作者的新訊息】\n下一個問題\n\n"));
    // The second research line sits between the question and the answer because it was added while
    // the call ran.
    const QString transcript = "ℹ 系統\n" + PlotDiscussionPanel::RESEARCH_ADDED +
                               "\n\n👤 你\n反派身分會不會太早？\n\nℹ 系統\n" + PlotDiscussionPanel::RESEARCH_ADDED +
                               "\n\n🤖 Solvane AI\n一、提前揭露。\n\n👤 你\n下一個問題\n\n🤖 Solvane AI\n二、延後。";
    EXPECT_EQ(page.transcript_edit()->toPlainText(), transcript);
    page.copy_button()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), transcript);
    EXPECT_EQ(page.status_label()->text(), "討論紀錄已複製");

    // Clearing the research leaves the transcript as it is.
    page.clear_research_button()->click();
    EXPECT_TRUE(page.research_contexts().isEmpty());
    EXPECT_EQ(page.research_label()->text(), "已核准網路來源：0 組");
    EXPECT_EQ(page.status_label()->text(), "已清除本次討論的網路研究資料");
    EXPECT_EQ(page.transcript_edit()->toPlainText(), transcript);
    // Nothing of the book changed.
    EXPECT_EQ(book.stores(), before);
}

TEST(PlotDiscussionPanelTest, StopsMidStreamAndDropsALateAnswer) {
    Fixture book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    // A real provider streaming slowly from the fake server: one line every 200 ms for 20 s.
    FakeHttpServer server;
    QList<QByteArray> lines(100, R"({"response": "字"})");
    server.route("POST", "/api/generate", FakeReply::ndjson(lines, 200));
    PlotDiscussionPanel page(book.root, std::make_shared<OllamaNovelProvider>("qwen-test", server.url("/api/generate")));

    page.input_edit()->setPlainText("第一問");
    page.send_message();
    // The test waits for the request to arrive so the stop lands mid-stream.
    ASSERT_TRUE(testenv::wait_until([&] { return server.request_count() == 1; }));
    EXPECT_TRUE(server.requests()[0].body.contains(R"("stream": true)"));
    QElapsedTimer clock;
    clock.start();
    // Stop disables itself at once and shows the stopping status until the call unwinds.
    page.stop_button()->click();
    EXPECT_FALSE(page.stop_button()->isEnabled());
    EXPECT_EQ(page.status_label()->text(), "正在停止 AI 回答...");
    ASSERT_TRUE(wait_idle(page));
    // Idle well within the 20 seconds the stream would need shows the stop cut the request short.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(page.status_label()->text(), "已停止本次回答");
    // Partially streamed text is discarded; only the question and a stopped line remain.
    EXPECT_EQ(page.messages(), (QList<DiscussionMessage>{{"user", "第一問"}, {"system", "本次 AI 回答已停止。"}}));
    EXPECT_EQ(locked_controls(page), ALL_ENABLED);
    EXPECT_FALSE(page.stop_button()->isEnabled());
    // Stopping when idle does nothing.
    page.stop_generation();
    EXPECT_EQ(page.status_label()->text(), "已停止本次回答");

    // A provider that answers after the stop: the answer is dropped.
    Fixture other;
    // One step for each of the three sends: a held answer, a failure, then a plain answer.
    auto provider = std::make_shared<ScriptedProvider>(QList<ScriptedProvider::Step>{
        ScriptedProvider::held_answer("遲到的回答"), ScriptedProvider::failure(OLLAMA_DOWN), ScriptedProvider::answer("好")});
    PlotDiscussionPanel late(other.root, provider);
    late.input_edit()->setPlainText("第一問");
    late.send_message();
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    // Stopping before the release means the answer that then arrives is dropped.
    late.stop_generation();
    provider->release();
    ASSERT_TRUE(wait_idle(late));
    EXPECT_EQ(late.messages(), (QList<DiscussionMessage>{{"user", "第一問"}, {"system", "本次 AI 回答已停止。"}}));

    // A failure: its line; the stopped and the failed messages go on as unanswered history.
    late.input_edit()->setPlainText("第二問");
    late.send_message();
    ASSERT_TRUE(wait_idle(late));
    EXPECT_EQ(late.messages().last(), (DiscussionMessage{"system", "AI 錯誤：" + OLLAMA_DOWN}));
    EXPECT_EQ(late.status_label()->text(), "劇情討論失敗");
    late.input_edit()->setPlainText("第三問");
    late.send_message();
    ASSERT_TRUE(wait_idle(late));
    // Both earlier questions appear as unanswered turns; the stopped and error system lines are
    // left out.
    EXPECT_TRUE(provider->calls()[2].prompt.contains("【本次討論的先前對話】\n作者：第一問\n\n作者：第二問\n\n【作者的新訊息】\n第三問"));
    EXPECT_EQ(late.messages().last(), (DiscussionMessage{"assistant", "好"}));
    // Neither a stop nor a failure shows a box; both are reported in the transcript and status.
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST(PlotDiscussionPanelTest, BuildsTheEngineAtTheNextMessageWhenItCouldNotAtFirst) {
    Fixture book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    auto provider = std::make_shared<ScriptedProvider>(QList<ScriptedProvider::Step>{ScriptedProvider::answer("好")});
    // Broken custom categories stop the engine from being built, but the chapters are still read.
    testenv::write_file(book.paths().custom_categories(), "{broken");
    PlotDiscussionPanel page(book.root, provider);
    EXPECT_EQ(page.engine(), nullptr);
    EXPECT_EQ(page.status_label()->text(), "已讀取 2 個章節，可開始討論");

    page.input_edit()->setPlainText("點子");
    // Sending with no engine retries the build; the failure is reported at once as an error line,
    // and no call starts.
    page.send_message();
    EXPECT_FALSE(page.is_busy());
    ASSERT_EQ(page.messages().size(), 2);
    EXPECT_EQ(page.messages()[0], (DiscussionMessage{"user", "點子"}));
    EXPECT_TRUE(page.messages()[1].content.startsWith("AI 錯誤：無法讀取自訂分類：")) << page.messages()[1].content.toStdString();
    EXPECT_EQ(page.status_label()->text(), "劇情討論失敗");
    EXPECT_EQ(locked_controls(page), ALL_ENABLED);
    EXPECT_TRUE(provider->calls().isEmpty());

    // Mended, the next message builds it and is answered with the failed one as history.
    QFile::remove(book.paths().custom_categories());
    page.input_edit()->setPlainText("再試一次");
    page.send_message();
    ASSERT_NE(page.engine(), nullptr);
    ASSERT_TRUE(wait_idle(page));
    EXPECT_EQ(page.messages().last(), (DiscussionMessage{"assistant", "好"}));
    // The failed question goes along as history, without its error line.
    EXPECT_TRUE(provider->calls()[0].prompt.contains("【本次討論的先前對話】\n作者：點子\n\n【作者的新訊息】\n再試一次"));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST(PlotDiscussionPanelTest, ResearchTextsAndNewDiscussion) {
    Fixture book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    PlotDiscussionPanel page(book.root, std::make_shared<ScriptedProvider>());

    // A new discussion on an empty transcript asks nothing; nothing to copy either.
    page.new_discussion();
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(page.status_label()->text(), "新的劇情討論已開始");
    QGuiApplication::clipboard()->setText("原本的剪貼簿");
    // Copying an empty discussion leaves the clipboard untouched.
    page.copy_discussion();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "原本的剪貼簿");

    // A sixth text pushes out the oldest.
    for (int i = 1; i <= 6; ++i) page.add_research_context("來源" + QString::number(i));
    EXPECT_EQ(page.research_contexts(), QStringList({"來源2", "來源3", "來源4", "來源5", "來源6"}));
    EXPECT_EQ(page.research_label()->text(), "已核准網路來源：5 組");
    EXPECT_EQ(page.messages().size(), 6);

    // Any answer but Yes keeps everything; Yes clears the messages and the research.
    prompts.answers = {false, true};
    page.new_button()->click();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "question");
    EXPECT_EQ(prompts.shown[0].title, "開始新的討論");
    EXPECT_EQ(prompts.shown[0].text, "確定要清除目前的劇情討論紀錄嗎？");
    EXPECT_EQ(page.messages().size(), 6);
    EXPECT_EQ(page.research_contexts().size(), 5);
    // Yes clears the messages, the research and the transcript together.
    page.new_button()->click();
    EXPECT_TRUE(page.messages().isEmpty());
    EXPECT_TRUE(page.research_contexts().isEmpty());
    EXPECT_TRUE(page.transcript_edit()->toPlainText().isEmpty());
    EXPECT_EQ(page.research_label()->text(), "已核准網路來源：0 組");
    EXPECT_EQ(page.status_label()->text(), "新的劇情討論已開始");
}

}  // namespace plot_discussion_panel_test
