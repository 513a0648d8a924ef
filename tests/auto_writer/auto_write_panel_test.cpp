/*
 * Drives the auto-write panel through its Qt widgets against a two-chapter test book. A scripted
 * provider returns queued answers and a scripted prompter answers and records every message box.
 * Each test builds the panel with make_panel, sets the form through the exposed combos and edits,
 * and starts work. It then waits until the generate button is enabled again and checks the
 * preview, the status text, the box titles, the novel file bytes, the version snapshots and the
 * novel_changed signal. The flush callback counts its calls and returns flush_ok, so a test can
 * make the editor refuse to save before a generation.
 */
#include "app/auto_writer/auto_write_panel.h"
#include "app/auto_writer/proposal_applier.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/scripted_provider.h"

#include "tests/common/qstring_printer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace auto_write_panel_test {

using namespace context_book;

// A book of two chapters, the page on it with a scripted provider and prompter, and the editor's
// flush answered by `flush_ok`.
class AutoWritePanelTest : public ::testing::Test {
protected:
    ContextBook book;
    ScriptedPrompter prompts;
    ScopedPrompter scoped{prompts};
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    // The panel reads this at each flush call, so changing it in mid-test affects the next
    // generation or accept.
    bool flush_ok = true;
    // Counts every flush request the panel makes: one per generation and one per accept attempt,
    // declined attempts included.
    int flushes = 0;

    // Runs before each test; tests that need another book call book.novel again, which replaces
    // the stored chapters.
    void SetUp() override { book.novel({chapter("c1", "第一章", "林夜出城。"), chapter("c2", "第二章", "雨夜。")}); }

    std::unique_ptr<AutoWritePanel> make_panel() {
        // The lambda captures this, so the panel must not outlive the fixture; every test keeps it
        // in a local unique_ptr.
        return std::make_unique<AutoWritePanel>(book.root, [this] {
            ++flushes;
            return flush_ok;
        }, provider);
    }
    // findData returns -1 for an unknown key, and setCurrentIndex(-1) clears the selection instead
    // of failing.
    static void choose(QComboBox* combo, const QString& key) { combo->setCurrentIndex(combo->findData(key)); }
    static bool wait_idle(AutoWritePanel& panel) {
        // The generate button is off while a generation runs, so its return to enabled marks the
        // end of the work; the result tells whether that happened before the wait gave up.
        return testenv::wait_until([&] { return panel.generate_button()->isEnabled(); });
    }
    // Raw bytes let tests check that a declined or refused write left the file unchanged byte for
    // byte.
    QByteArray novel_bytes() const { return testenv::read_file(book.paths().novel()); }
    QStringList snapshot_prefixes() const {
        QStringList prefixes;
        // Only each snapshot's prefix is collected, so tests can check that exactly one
        // "auto_write" snapshot, or none, was made.
        for (const NovelSnapshotEntry& entry : ProposalApplier(book.root).versions().list_snapshots()) prefixes.append(entry.prefix);
        return prefixes;
    }
    // A continuation of chapter 2 at 500 characters and compute "高", drafted with `answer`.
    void draft_continuation(AutoWritePanel& panel, const QString& answer) {
        // The answer is queued before the form is set, so the single provider call this helper
        // triggers receives it.
        provider->add(ScriptedProvider::answer(answer));
        choose(panel.action_combo(), "continue");
        choose(panel.chapter_combo(), "c2");
        // Index 0 of the length list is the 500-character option, while the panel's default
        // selection is the 1000 entry.
        panel.length_combo()->setCurrentIndex(0);
        choose(panel.compute_combo(), "high");
        panel.start_generation();
        // An ASSERT in a void helper only returns from the helper, so the calling test keeps
        // running after a timeout.
        ASSERT_TRUE(wait_idle(panel));
    }
};

TEST_F(AutoWritePanelTest, FormAndActionStates) {
    const auto panel = make_panel();
    EXPECT_EQ(panel->length_combo()->currentText(), "約 1,000 字");
    EXPECT_EQ(panel->length_combo()->currentData().toInt(), 1000);
    EXPECT_EQ(panel->chapter_combo()->count(), 2);
    EXPECT_EQ(panel->chapter_combo()->itemText(1), "2. 第二章");
    // The default new-chapter title is the chapter count plus one: two chapters give 第 3 章, and
    // after the three-chapter refresh below a blank title becomes 第 4 章.
    EXPECT_EQ(panel->title_edit()->text(), "第 3 章");
    EXPECT_EQ(panel->status_label()->text(), "草稿必須由你接受後才會寫入");
    EXPECT_FALSE(panel->accept_button()->isEnabled());
    EXPECT_FALSE(panel->reject_button()->isEnabled());
    EXPECT_TRUE(panel->preview_edit()->isReadOnly());
    EXPECT_FALSE(panel->is_busy());

    // new: chapter list off, title on; continue: the reverse.
    EXPECT_FALSE(panel->chapter_combo()->isEnabled());
    EXPECT_TRUE(panel->title_edit()->isEnabled());
    choose(panel->action_combo(), "continue");
    EXPECT_TRUE(panel->chapter_combo()->isEnabled());
    EXPECT_FALSE(panel->title_edit()->isEnabled());
    EXPECT_FALSE(panel->title_label()->isEnabled());

    // A refresh keeps the chosen chapter and a typed title; a blank title is refilled.
    choose(panel->chapter_combo(), "c2");
    panel->title_edit()->setText("雨夜");
    // A prologue now comes before c1, so c2 moves from index 1 to index 2; the check reads
    // currentData, so it passes only if the selection follows the id and not the position.
    book.novel({chapter("c0", "序章", "序。"), chapter("c1", "第一章", "林夜出城。"), chapter("c2", "第二章", "雨夜。")});
    panel->refresh_chapters();
    EXPECT_EQ(panel->chapter_combo()->currentData().toString(), "c2");
    EXPECT_EQ(panel->title_edit()->text(), "雨夜");
    // A title of only white space counts as blank, so the next refresh refills it.
    panel->title_edit()->setText(" ");
    panel->refresh_chapters();
    EXPECT_EQ(panel->title_edit()->text(), "第 4 章");
}

TEST_F(AutoWritePanelTest, EmptyNovelHasNoChapterToContinue) {
    // With no chapters, continue has nothing to select, so start_generation stops at a message box
    // and the provider is never called.
    book.novel({});
    const auto panel = make_panel();
    EXPECT_EQ(panel->title_edit()->text(), "第 1 章");
    choose(panel->action_combo(), "continue");
    EXPECT_FALSE(panel->chapter_combo()->isEnabled());
    panel->start_generation();
    ASSERT_EQ(prompts.titles(), QStringList{"沒有章節"});
    EXPECT_EQ(prompts.shown[0].text, "請先建立並選擇一個章節。");
    EXPECT_TRUE(provider->calls().isEmpty());
    EXPECT_FALSE(panel->is_busy());
}

TEST_F(AutoWritePanelTest, DraftAcceptedIsWrittenWithSnapshotAndSignal) {
    const auto panel = make_panel();
    // Seven characters times 40 is 280, above 40% of the 500 target, so the status shows
    // completion and not the short-draft reminder.
    const QString addition = QStringLiteral("雷聲壓過城頭。").repeated(40);
    draft_continuation(*panel, addition);

    ASSERT_EQ(provider->calls().size(), 1);
    EXPECT_TRUE(provider->calls()[0].prompt.contains("額外要求：承接目前章節最後情節自然續寫"));
    EXPECT_EQ(panel->preview_title()->text(), "續寫章節｜第二章｜算力：高");
    // A continuation preview shows the whole chapter: the old text, a blank line, then the
    // addition.
    EXPECT_EQ(panel->preview_edit()->toPlainText(), "雨夜。\n\n" + addition);
    EXPECT_EQ(panel->status_label()->text(), "草稿已完成，等待你接受或拒絕");
    EXPECT_TRUE(panel->accept_button()->isEnabled());
    EXPECT_TRUE(panel->is_busy());  // the draft awaits the author's answer

    // No: nothing is written, the draft stays.
    const QByteArray before = novel_bytes();
    // Each entry answers one confirmation box in order; false declines the write, and the flush
    // for that attempt still counts.
    prompts.answers = {false};
    panel->accept_proposal();
    EXPECT_EQ(novel_bytes(), before);
    EXPECT_TRUE(panel->pending_proposal().has_value());

    QSignalSpy changed(panel.get(), &AutoWritePanel::novel_changed);
    prompts.shown.clear();
    prompts.answers = {true};
    panel->accept_proposal();
    ASSERT_EQ(prompts.titles(), (QStringList{"確認接受自動寫作草稿", "自動寫作完成"}));
    EXPECT_EQ(prompts.shown[0].text, "即將更新章節：第二章\n\n系統會先建立小說版本備份，再寫入 JSON。\n確定要接受這份草稿嗎？");
    EXPECT_TRUE(prompts.shown[1].text.startsWith("已寫入：第二章\n\n版本備份：\n" + ProposalApplier(book.root).versions().history_root))
        << qPrintable(prompts.shown[1].text);
    const NovelDocument stored = NovelRepository(book.paths().novel()).load();
    EXPECT_EQ(stored.chapters[1].content, "雨夜。\n\n" + addition);
    EXPECT_EQ(stored.chapters[0].content, "林夜出城。");
    // Exactly one snapshot, taken before the JSON is written.
    EXPECT_EQ(snapshot_prefixes(), QStringList{"auto_write"});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toString(), "c2");
    EXPECT_FALSE(panel->pending_proposal().has_value());
    EXPECT_FALSE(panel->is_busy());
    EXPECT_EQ(panel->preview_title()->text(), "草稿預覽（尚未寫入）");
    EXPECT_EQ(panel->status_label()->text(), "草稿已安全寫入並完成核對");
    EXPECT_EQ(flushes, 3);  // before the generation and before each accept
}

TEST_F(AutoWritePanelTest, NewChapterDraftAddsAChapter) {
    const auto panel = make_panel();
    provider->add(ScriptedProvider::answer("短短一段。"));
    // The stored title is trimmed, but the edit keeps the typed spaces, as the last check shows.
    panel->title_edit()->setText("  風起  ");
    panel->start_generation();
    ASSERT_TRUE(wait_idle(*panel));
    // Five characters against a 1000 target is below 40%, so the status shows the shortfall
    // reminder instead of the completion text.
    EXPECT_EQ(panel->status_label()->text(), "提醒：草稿約 5 字，明顯少於目標 1000 字");
    prompts.answers = {true};
    QSignalSpy changed(panel.get(), &AutoWritePanel::novel_changed);
    panel->accept_proposal();
    ASSERT_EQ(prompts.titles().value(0), "確認接受自動寫作草稿");
    EXPECT_TRUE(prompts.shown[0].text.startsWith("即將新增章節：風起\n")) << qPrintable(prompts.shown[0].text);
    const NovelDocument stored = NovelRepository(book.paths().novel()).load();
    ASSERT_EQ(stored.chapters.size(), 3);
    EXPECT_EQ(stored.chapters[2].title, "風起");
    EXPECT_EQ(stored.chapters[2].content, "短短一段。");
    ASSERT_EQ(changed.size(), 1);
    // The signal carries the id of the newly created chapter, which exists only after the write.
    EXPECT_EQ(changed[0][0].toString(), stored.chapters[2].chapter_id);
    // The title line keeps its text after the write.
    EXPECT_EQ(panel->title_edit()->text(), "  風起  ");
}

TEST_F(AutoWritePanelTest, RejectAndRefusedApplyLeaveTheNovel) {
    const auto panel = make_panel();
    draft_continuation(*panel, "雷聲。");
    const QByteArray before = novel_bytes();
    // Rejecting clears the preview and the pending draft with no box and no file access.
    panel->reject_proposal();
    EXPECT_FALSE(panel->pending_proposal().has_value());
    EXPECT_TRUE(panel->preview_edit()->toPlainText().isEmpty());
    EXPECT_FALSE(panel->accept_button()->isEnabled());
    EXPECT_EQ(panel->status_label()->text(), "草稿已拒絕，小說沒有變更");
    EXPECT_EQ(novel_bytes(), before);

    // The novel changes after the draft: the apply refuses, the draft stays on show.
    draft_continuation(*panel, "雷聲。");
    // Rewriting the file after drafting makes the stored novel differ from the one the draft was
    // built from, so the apply is refused after the author confirms.
    book.novel({chapter("c1", "第一章", "林夜出城。"), chapter("c2", "第二章", "作者改過的雨夜。")});
    const QByteArray edited = novel_bytes();
    prompts.answers = {true};
    panel->accept_proposal();
    ASSERT_EQ(prompts.titles(), (QStringList{"確認接受自動寫作草稿", "草稿未寫入"}));
    EXPECT_TRUE(prompts.shown[1].text.contains("草稿產生後小說資料已有變更")) << qPrintable(prompts.shown[1].text);
    EXPECT_EQ(panel->status_label()->text(), "安全檢查未通過，沒有修改小說");
    EXPECT_TRUE(panel->pending_proposal().has_value());
    EXPECT_EQ(novel_bytes(), edited);
    // The refusal comes before any snapshot is taken.
    EXPECT_TRUE(snapshot_prefixes().isEmpty());

    // An unreadable novel at the apply: the box "寫入失敗", nothing written.
    testenv::write_file(book.paths().novel(), "{");
    prompts.shown.clear();
    prompts.answers = {true};
    panel->accept_proposal();
    ASSERT_EQ(prompts.titles().value(1), "寫入失敗");
    EXPECT_EQ(testenv::read_file(book.paths().novel()), "{");
}

TEST_F(AutoWritePanelTest, FailuresShowInThePreview) {
    const auto panel = make_panel();
    // A provider failure is turned into preview text; the novel is untouched and the panel returns
    // to idle.
    provider->add(ScriptedProvider::failure("模型離線"));
    panel->start_generation();
    ASSERT_TRUE(wait_idle(*panel));
    EXPECT_EQ(panel->preview_edit()->toPlainText(), "自動寫作失敗：\n模型離線");
    EXPECT_EQ(panel->status_label()->text(), "自動寫作失敗，沒有修改小說");
    EXPECT_FALSE(panel->is_busy());

    // The editor's flush refusing: nothing starts and nothing is asked.
    flush_ok = false;
    // No wait is needed: with the flush refused, nothing runs, so the call count stays at the
    // earlier one.
    panel->start_generation();
    EXPECT_EQ(provider->calls().size(), 1);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(AutoWritePanelTest, UnreadableCategoriesFailTheGenerationNotThePage) {
    // A broken categories file does not stop the chapter list from loading. Only generation reads
    // it, and it fails synchronously before the provider is reached, so no wait is needed.
    testenv::write_file(book.paths().custom_categories(), "{broken");
    const auto panel = make_panel();
    EXPECT_EQ(panel->chapter_combo()->count(), 2);
    panel->start_generation();
    EXPECT_TRUE(panel->preview_edit()->toPlainText().startsWith("自動寫作失敗：\n無法讀取自訂分類："))
        << qPrintable(panel->preview_edit()->toPlainText());
    EXPECT_TRUE(provider->calls().isEmpty());
    EXPECT_FALSE(panel->is_busy());
}

TEST_F(AutoWritePanelTest, BusyStateAndDirectWrites) {
    const auto panel = make_panel();
    // A direct write checks the action, then the chapter, showing a box and returning false for
    // each; neither check reaches the provider.
    EXPECT_FALSE(panel->start_direct_write("plan", "c1", "", ""));
    EXPECT_FALSE(panel->start_direct_write("rewrite", "gone", "", ""));
    ASSERT_EQ(prompts.titles(), (QStringList{"無法開始", "找不到章節"}));
    EXPECT_EQ(prompts.shown[0].text, "不支援這個 AI 寫作方式。");
    EXPECT_EQ(prompts.shown[1].text, "請重新選擇要寫作的章節。");

    // held_answer keeps the provider waiting until release, so the busy state can be inspected in
    // mid-generation.
    provider->add(ScriptedProvider::held_answer("重寫後的雨夜。"));
    // For a rewrite the title argument is unused, and the requirement is trimmed before it reaches
    // both the prompt and the requirement edit.
    ASSERT_TRUE(panel->start_direct_write("rewrite", "c1", "忽略", "  加強懸疑  "));
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    EXPECT_TRUE(panel->is_busy());
    EXPECT_EQ(panel->status_label()->text(), "AI 正在自動寫作...");
    EXPECT_EQ(panel->preview_edit()->toPlainText(), "正在分析人物、章節與世界設定，請稍候...");
    for (QWidget* control : {static_cast<QWidget*>(panel->action_combo()), static_cast<QWidget*>(panel->chapter_combo()),
                             static_cast<QWidget*>(panel->length_combo()), static_cast<QWidget*>(panel->compute_combo()),
                             static_cast<QWidget*>(panel->title_edit()), static_cast<QWidget*>(panel->refresh_button()),
                             static_cast<QWidget*>(panel->generate_button())})
        EXPECT_FALSE(control->isEnabled());
    panel->refresh_chapters();  // a refresh while busy keeps the controls off
    EXPECT_FALSE(panel->chapter_combo()->isEnabled());

    prompts.shown.clear();
    // A direct write while busy is refused with a box and is not queued.
    EXPECT_FALSE(panel->start_direct_write("new", "", "新章", ""));
    ASSERT_EQ(prompts.titles(), QStringList{"AI 正在工作"});
    panel->start_generation();  // ignored while busy
    provider->release();
    ASSERT_TRUE(wait_idle(*panel));
    // A single call in all: the start_generation made during the busy period issued none.
    ASSERT_EQ(provider->calls().size(), 1);
    EXPECT_TRUE(provider->calls()[0].prompt.contains("額外要求：加強懸疑\n"));
    EXPECT_EQ(panel->requirement_edit()->toPlainText(), "加強懸疑");
    EXPECT_EQ(panel->preview_title()->text().section("｜", 0, 1), "重寫章節｜第一章");
    // The form stays on the action the direct write used: chapter list on, title off.
    EXPECT_TRUE(panel->chapter_combo()->isEnabled());
    EXPECT_FALSE(panel->title_edit()->isEnabled());

    // A new generation discards the draft on show without asking.
    provider->add(ScriptedProvider::answer("第二版。"));
    panel->start_generation();
    ASSERT_TRUE(wait_idle(*panel));
    EXPECT_EQ(panel->preview_edit()->toPlainText(), "第二版。");
}

TEST_F(AutoWritePanelTest, UnreadableNovelEmptiesTheChapterList) {
    const auto panel = make_panel();
    // On a read failure the refresh empties the chapter combo instead of keeping the old entries,
    // and it leaves the file as it was.
    testenv::write_file(book.paths().novel(), "not json");
    panel->refresh_chapters();
    ASSERT_EQ(prompts.titles(), QStringList{"讀取失敗"});
    EXPECT_EQ(panel->chapter_combo()->count(), 0);
    EXPECT_EQ(testenv::read_file(book.paths().novel()), "not json");
}

}  // namespace auto_write_panel_test
