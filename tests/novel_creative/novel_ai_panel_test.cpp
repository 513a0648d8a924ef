#include "app/novel_ai/creative/novel_ai_panel.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"

#include "tests/common/qstring_printer.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace novel_ai_panel_test {

using namespace context_book;

namespace {

QByteArray ollama_answer(const QString& text) {
    return QJsonDocument(QJsonObject{{"response", text}, {"done", true}}).toJson(QJsonDocument::Compact);
}

QJsonObject body_of(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

QStringList items(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts.append(combo->itemText(i));
    return texts;
}

// A fake Ollama server whose answer waits until release() (bounded), so a test sees the page busy.
struct HeldServer {
    HeldServer() {
        server.route("POST", "/api/generate", [this](const RecordedRequest&) {
            for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return reply;
        });
    }
    std::shared_ptr<NovelProvider> provider() const {
        return std::make_shared<OllamaNovelProvider>("qwen-test", server.url("/api/generate"));
    }
    FakeHttpServer server;
    std::atomic<bool> released{false};
    FakeReply reply = FakeReply::json(ollama_answer("三種衝突：一、雨夜。"));
};

struct Fixture : ContextBook {
    Fixture() { novel({chapter("c1", "第一章", "林凡出發。"), chapter("c2", "第二章", "雨夜。")}); }
};

bool controls_enabled(const NovelAIPanel& panel) {
    return panel.generate_button()->isEnabled() && panel.refresh_button()->isEnabled() &&
           panel.mode_combo()->isEnabled() && panel.chapter_combo()->isEnabled() && panel.compute_combo()->isEnabled();
}
bool controls_disabled(const NovelAIPanel& panel) {
    return !panel.generate_button()->isEnabled() && !panel.refresh_button()->isEnabled() &&
           !panel.mode_combo()->isEnabled() && !panel.chapter_combo()->isEnabled() && !panel.compute_combo()->isEnabled();
}

}  // namespace

TEST(NovelAIPanelTest, BuildsItsPickersAndReadsTheChapters) {
    Fixture book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    NovelAIPanel panel(book.root);
    EXPECT_EQ(panel.status_label()->text(), "已讀取 2 個章節；回答不會自動寫入");
    EXPECT_EQ(items(panel.chapter_combo()), QStringList({"全書資料", "1. 第一章", "2. 第二章"}));
    EXPECT_EQ(items(panel.mode_combo()), QStringList({"靈感發想", "劇情走向", "續寫正文", "潤稿改寫", "人物架構", "物品架構",
                                                      "勢力架構", "地區架構", "跨資料連動", "一致性檢查", "大綱規劃"}));
    EXPECT_EQ(panel.mode_combo()->itemData(10).toString(), "outline");
    EXPECT_EQ(items(panel.compute_combo()), QStringList({"自動", "低", "中", "高"}));
    EXPECT_EQ(panel.compute_combo()->currentData().toString(), "auto");
    EXPECT_TRUE(panel.answer_edit()->isReadOnly());

    // The chosen chapter stays chosen across a refresh while it exists.
    panel.chapter_combo()->setCurrentIndex(2);
    book.novel({chapter("c0", "序章", ""), chapter("c1", "第一章", ""), chapter("c2", "第二章", "")});
    panel.refresh_chapters();
    EXPECT_EQ(panel.chapter_combo()->currentText(), "3. 第二章");
    book.novel({chapter("c1", "第一章", "")});
    panel.refresh_chapters();
    EXPECT_EQ(panel.chapter_combo()->currentIndex(), 0);
    EXPECT_EQ(panel.status_label()->text(), "已讀取 1 個章節；回答不會自動寫入");
    EXPECT_TRUE(prompts.shown.isEmpty());

    // An unreadable novel: the box, and only the whole book to choose.
    testenv::write_file(book.paths().novel(), "{");
    NovelAIPanel broken(book.root);
    EXPECT_EQ(prompts.titles(), QStringList({"讀取失敗"}));
    EXPECT_TRUE(prompts.shown[0].text.startsWith("無法讀取小說資料："));
    EXPECT_EQ(broken.status_label()->text(), NovelAIPanel::READY_STATUS);
    EXPECT_EQ(items(broken.chapter_combo()), QStringList({"全書資料"}));
}

TEST(NovelAIPanelTest, AsksAnswersCopiesAndRefreshesWhileAsking) {
    Fixture book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    HeldServer server;
    NovelAIPanel panel(book.root, server.provider());

    // Blanks are refused with a box before anything starts.
    panel.request_edit()->setPlainText(" \u3000\n");
    panel.start_generation();
    EXPECT_EQ(prompts.titles(), QStringList({"尚未輸入"}));
    EXPECT_EQ(prompts.shown[0].text, "請先輸入創作需求。");
    EXPECT_FALSE(panel.is_busy());

    panel.request_edit()->setPlainText("  下一章的衝突？ ");
    panel.chapter_combo()->setCurrentIndex(1);
    panel.compute_combo()->setCurrentIndex(1);
    panel.generate_button()->click();
    EXPECT_TRUE(panel.is_busy());
    EXPECT_TRUE(controls_disabled(panel));
    EXPECT_EQ(panel.status_label()->text(), NovelAIPanel::THINKING_STATUS);
    EXPECT_EQ(panel.answer_edit()->toPlainText(), NovelAIPanel::WAITING_TEXT);

    // Copy takes what the box shows, the waiting text included.
    panel.copy_button()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), NovelAIPanel::WAITING_TEXT);
    EXPECT_EQ(panel.status_label()->text(), "回答已複製");

    // A second start while asking does nothing; a blank one is still refused first.
    panel.start_generation();
    panel.request_edit()->setPlainText("");
    panel.start_generation();
    EXPECT_EQ(prompts.titles(), QStringList({"尚未輸入", "尚未輸入"}));

    // A refresh while asking puts the chapter count in place of the thinking text.
    book.novel({chapter("c1", "第一章", "林凡出發。"), chapter("c2", "第二章", "雨夜。"), chapter("c3", "第三章", "")});
    const testenv::Files before = book.stores();
    panel.refresh_chapters();
    EXPECT_EQ(panel.status_label()->text(), "已讀取 3 個章節；回答不會自動寫入");
    EXPECT_EQ(panel.chapter_combo()->count(), 4);
    EXPECT_TRUE(controls_disabled(panel));

    server.released = true;
    ASSERT_TRUE(testenv::wait_until([&] { return !panel.is_busy(); }));
    EXPECT_TRUE(controls_enabled(panel));
    EXPECT_EQ(panel.answer_edit()->toPlainText(), "三種衝突：一、雨夜。");
    const NovelEngine& engine = *panel.engine();
    EXPECT_EQ(panel.status_label()->text(), "回答完成｜實際算力：低｜調閱：" + engine.last_dispatch()->route_label() + "｜" +
                                                engine.last_evidence_status());
    EXPECT_TRUE(engine.last_evidence_status().startsWith("證據包 "));

    ASSERT_EQ(server.server.request_count(), 1);
    const QJsonObject body = body_of(server.server.requests()[0]);
    const QString prompt = body["prompt"].toString();
    EXPECT_TRUE(prompt.endsWith("【使用者需求】\n下一章的衝突？\n\n請直接提供可用結果；若關鍵資料不足，清楚列出需要補充的內容。"));
    EXPECT_TRUE(prompt.contains("本次任務：提出具體、可發展且互相有差異的創作點子。\n"));
    // The chapter chosen at the start, not the list refilled during the call.
    EXPECT_TRUE(selected_block(prompt).contains("第一章"));
    EXPECT_EQ(body["options"].toObject()["num_ctx"].toInt(), 8192);
    EXPECT_EQ(body["options"].toObject()["num_predict"].toInt(), 1200);
    EXPECT_FALSE(body["stream"].toBool());

    panel.copy_answer();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "三種衝突：一、雨夜。");
    EXPECT_EQ(panel.status_label()->text(), "回答已複製");
    // Nothing of the book changed, the call log included.
    EXPECT_EQ(book.stores(), before);
}

TEST(NovelAIPanelTest, ShowsFailuresInTheAnswerBox) {
    Fixture book;
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    HeldServer server;
    server.released = true;
    server.reply = FakeReply::closed();
    // The custom categories cannot be read: the page is built all the same, without an engine.
    testenv::write_file(book.paths().custom_categories(), "{broken");
    NovelAIPanel panel(book.root, server.provider());
    EXPECT_EQ(panel.engine(), nullptr);
    EXPECT_EQ(panel.status_label()->text(), "已讀取 2 個章節；回答不會自動寫入");

    panel.request_edit()->setPlainText("點子");
    panel.start_generation();
    EXPECT_FALSE(panel.is_busy());
    EXPECT_TRUE(panel.answer_edit()->toPlainText().startsWith("AI 錯誤：\n無法讀取自訂分類："))
        << panel.answer_edit()->toPlainText().toStdString();
    EXPECT_EQ(panel.status_label()->text(), "小說引擎呼叫失敗");
    EXPECT_TRUE(controls_enabled(panel));
    EXPECT_EQ(server.server.request_count(), 0);

    // Mended, the next question builds the engine; the provider's failure is that question's.
    QFile::remove(book.paths().custom_categories());
    panel.start_generation();
    ASSERT_NE(panel.engine(), nullptr);
    ASSERT_TRUE(testenv::wait_until([&] { return !panel.is_busy(); }));
    EXPECT_EQ(panel.answer_edit()->toPlainText(), "AI 錯誤：\n無法連線到 Ollama。請確認 Ollama 已啟動，模型也已安裝。");
    EXPECT_EQ(panel.status_label()->text(), "小說引擎呼叫失敗");
    EXPECT_TRUE(controls_enabled(panel));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace novel_ai_panel_test
