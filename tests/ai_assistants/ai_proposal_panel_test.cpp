/*
 * Drives the AI proposal panel through its widgets against a scripted provider and a scripted
 * prompter, then checks the book's files on disk. The fixture builds a book with one chapter and
 * one character, and constructs the panel with a flush callback that counts its calls and returns
 * flush_result. Helpers click generate or apply, then poll is_busy until the background job ends.
 * The tests cover a full propose-and-apply round, requests rejected before any call, stopping,
 * refused or stale applies, a broken custom-categories file, and destroying the panel mid-request
 * or mid-apply, comparing book.stores() snapshots to show what was written.
 */
#include "app/characters/character_repository.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/assistants/ai_proposal_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/scripted_provider.h"
#include "app/common/background_job.h"
#include "app/common/path_lock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace ai_proposal_panel_test {

using namespace context_book;

// Scripted model answer with three items: two new records and a character whose name matches the
// fixture's existing person, so leaving that row ticked triggers the same-name refusal.
const QString PROPOSAL_ANSWER = QString::fromUtf8(
    R"({"items":[{"category":"character","data":{"name":"白鴉","role":"敵方刺客","goals":"奪回鑰匙"}},)"
    R"({"category":"faction","data":{"name":"白塔會","leader":"白鴉","notes":"控制白塔"}},)"
    R"({"category":"character","data":{"name":"林凡"}}]})");

class ProposalPanelTest : public ::testing::Test {
protected:
    ContextBook book;
    // Shared with the panel, so tests can still queue replies and read the recorded calls after
    // handing it over.
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    ScriptedPrompter prompter;
    ScopedPrompter scoped{prompter};
    // Value the flush callback returns; a test sets it false to check that the panel gives up
    // before calling the provider.
    bool flush_result = true;
    // One flush per request that passes the input checks and one per confirmed apply, so a propose
    // followed by an apply reads 2 when the write starts.
    int flushes = 0;
    // Held by pointer so build() can replace the panel and tests can destroy it with reset() while
    // a job still runs.
    std::unique_ptr<AIProposalPanel> panel;

    void SetUp() override {
        book.novel({chapter("c1", "第一章", "林凡走進白塔。")});
        book.characters({person("p1", "林凡")});
        build();
    }

    // The panel reads the book root here, so calling build() again after corrupting a file yields
    // a panel with no engine.
    void build() {
        panel = std::make_unique<AIProposalPanel>(book.root, provider, [this] { ++flushes; return flush_result; });
    }

    void request(const QString& text) {
        panel->request_box()->setPlainText(text);
        panel->generate_button()->click();
    }

    // Asks for a proposal and waits for its end.
    void propose(const QString& answer) {
        // The answer is queued before the click, so it is already waiting when the started job
        // calls the provider.
        provider->add(ScriptedProvider::answer(answer));
        request(QStringLiteral("新增敵方人物與勢力"));
        // These checks run right after the click, while the job is still running, to pin the
        // controls that must be off or on during a request.
        ASSERT_TRUE(panel->is_busy());
        EXPECT_EQ(panel->status_label()->text(), AIProposalPanel::WORKING_STATUS);
        EXPECT_FALSE(panel->generate_button()->isEnabled());
        EXPECT_FALSE(panel->request_box()->isEnabled());
        EXPECT_FALSE(panel->category_box("plot")->isEnabled());
        EXPECT_TRUE(panel->stop_button()->isEnabled());
        ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_busy(); }));
        EXPECT_TRUE(panel->generate_button()->isEnabled());
        EXPECT_FALSE(panel->stop_button()->isEnabled());
    }

    // Applies the ticked items with the question answered Yes: the page is busy applying, its
    // buttons off, until the job has ended.
    void apply_and_wait() {
        // A single Yes answers the confirmation question that apply shows before it starts the
        // job.
        prompter.answers = {true};
        panel->apply_button()->click();
        ASSERT_TRUE(panel->is_busy());
        expect_applying();
        ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_busy(); }));
        EXPECT_TRUE(panel->generate_button()->isEnabled());
        EXPECT_TRUE(panel->clear_button()->isEnabled());
    }

    // Every control that could start, stop or clear work must stay off for the whole apply.
    void expect_applying() const {
        EXPECT_EQ(panel->status_label()->text(), AIProposalPanel::APPLYING_STATUS);
        for (const QWidget* off : {static_cast<QWidget*>(panel->apply_button()), static_cast<QWidget*>(panel->generate_button()),
                                   static_cast<QWidget*>(panel->stop_button()), static_cast<QWidget*>(panel->clear_button()),
                                   static_cast<QWidget*>(panel->request_box())})
            EXPECT_FALSE(off->isEnabled());
    }

    // Encodes each row as tick|column 1|column 2|column 3, with ✓ for checked and · otherwise, so
    // a whole list compares in one assertion.
    QStringList row_texts() const {
        QStringList rows;
        for (int i = 0; i < panel->proposal_list()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = panel->proposal_list()->topLevelItem(i);
            rows << QString(row->checkState(0) == Qt::Checked ? "✓" : "·") + "|" + row->text(1) + "|" + row->text(2) +
                        "|" + row->text(3);
        }
        return rows;
    }
};

TEST_F(ProposalPanelTest, ProposesAndAddsTheTickedRecords) {
    EXPECT_EQ(panel->status_label()->text(), AIProposalPanel::IDLE_STATUS);
    EXPECT_FALSE(panel->stop_button()->isEnabled());
    EXPECT_FALSE(panel->apply_button()->isEnabled());
    EXPECT_EQ(panel->compute_combo()->currentData().toString(), "auto");
    // Leaves character and faction ticked, so the prompt must list only those categories and omit
    // plot.
    for (const char* key : {"item", "location", "monster", "pet", "plot"}) panel->category_box(key)->setChecked(false);
    // Index 1 is checked below through the provider's num_predict of 2000 and the compute label in
    // the status line.
    panel->compute_combo()->setCurrentIndex(1);
    propose(PROPOSAL_ANSWER);

    ASSERT_EQ(provider->calls().size(), 1);
    const QString prompt = provider->calls()[0].prompt;
    EXPECT_TRUE(prompt.contains(QStringLiteral("【允許分類與欄位】\ncharacter（人物）：")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\nfaction（勢力）：")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("plot（")));
    EXPECT_EQ(provider->calls()[0].num_predict, 2000);
    // One flush before the provider call of this single request.
    EXPECT_EQ(flushes, 1);

    // All rows start ticked; the third item has only a name, so its detail column shows the
    // placeholder text.
    EXPECT_EQ(row_texts(), (QStringList{QStringLiteral("✓|人物|白鴉|敵方刺客｜奪回鑰匙"), QStringLiteral("✓|勢力|白塔會|白鴉｜控制白塔"),
                                        QStringLiteral("✓|人物|林凡|尚無細節")}));
    ASSERT_TRUE(panel->proposal().has_value());
    EXPECT_EQ(panel->details_box()->toPlainText(), panel->proposal()->items[0].details());
    panel->proposal_list()->setCurrentItem(panel->proposal_list()->topLevelItem(1));
    EXPECT_EQ(panel->details_box()->toPlainText(), panel->proposal()->items[1].details());
    // The status line joins the item count, the compute label, the proposal's route_label and a
    // not-yet-written note.
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("提案完成 3 筆｜算力：低｜調閱：") +
                                                 panel->proposal()->route_label + QStringLiteral("｜尚未寫入"));
    EXPECT_TRUE(panel->apply_button()->isEnabled());

    // The clashing name stays unticked; the others are added, checked on disk.
    panel->proposal_list()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    QSignalSpy changed(panel.get(), &AIProposalPanel::data_changed);
    // The window's reactions start after the result's box, with the page idle.
    bool busy_when_changed = true;
    QObject::connect(panel.get(), &AIProposalPanel::data_changed, [&] { busy_when_changed = panel->is_busy(); });
    // The chapter editor is saved, then held from the job's start to its end.
    QStringList holds;
    QObject::connect(panel.get(), &AIProposalPanel::book_write_started, [&](const QString& operation) {
        holds << operation + QStringLiteral("｜flushes ") + QString::number(flushes);
    });
    QObject::connect(panel.get(), &AIProposalPanel::book_write_finished, [&] {
        holds << QStringLiteral("finished｜changed ") + QString::number(changed.count());
    });
    apply_and_wait();
    EXPECT_FALSE(busy_when_changed);
    // flushes 2 is one flush from propose plus one from apply, taken before book_write_started;
    // changed 1 shows data_changed fired before book_write_finished.
    EXPECT_EQ(holds, (QStringList{QStringLiteral("正在收入 AI 提案｜flushes 2"),
                                  QStringLiteral("finished｜changed 1")}));
    // Two prompts: the confirmation counting the 2 ticked rows, then the result box with
    // per-category counts followed by the backup path.
    ASSERT_EQ(prompter.shown.size(), 2);
    EXPECT_EQ(prompter.shown[0].title, QStringLiteral("確認收入 AI 提案"));
    EXPECT_EQ(prompter.shown[0].text,
              QStringLiteral("確定收入勾選的 2 筆資料嗎？\n\n系統會先建立完整新書備份；同名資料不會被覆蓋。"));
    EXPECT_EQ(prompter.shown[1].title, QStringLiteral("提案已安全收入"));
    EXPECT_TRUE(prompter.shown[1].text.startsWith(QStringLiteral("已新增：人物 1 筆、勢力 1 筆\n\n寫入前備份：\n")));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toString(), QString());

    QStringList names;
    // Read back from disk: the existing character comes first, then the new one; the faction lands
    // in the world file, and its leader field adds an entry link.
    for (const Character& character : CharacterRepository(book.paths().characters()).load_all()) names << character.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("林凡"), QStringLiteral("白鴉")}));
    const QByteArray world = testenv::read_file(book.paths().world());
    EXPECT_TRUE(world.contains("白塔會"));
    EXPECT_TRUE(testenv::read_file(book.paths().entity_links()).contains("領導"));
    // A successful apply empties the list and turns apply off.
    EXPECT_TRUE(row_texts().isEmpty());
    EXPECT_FALSE(panel->apply_button()->isEnabled());
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("提案已收入並完成跨頁連動更新。"));
}

// Three rejected requests: whitespace-only text, no category ticked, and a failed flush. Only the
// first two show a box, and none reaches the provider or the files.
TEST_F(ProposalPanelTest, RequestsThatStartNothing) {
    const testenv::Files before = book.stores();
    request(QStringLiteral("  \n"));
    // proposal_categories() yields every key, so this unticks them all.
    for (const ProposalCategory& category : proposal_categories()) panel->category_box(category.key)->setChecked(false);
    request(QStringLiteral("新增人物"));
    // Character is ticked again, so only the failing flush can stop this request.
    flush_result = false;
    panel->category_box("character")->setChecked(true);
    request(QStringLiteral("新增人物"));

    ASSERT_EQ(prompter.shown.size(), 2);
    EXPECT_EQ(prompter.shown[0].title, QStringLiteral("尚未輸入"));
    EXPECT_EQ(prompter.shown[0].text, QStringLiteral("請輸入希望 AI 建立的架構內容。"));
    EXPECT_EQ(prompter.shown[1].title, QStringLiteral("尚未選擇"));
    EXPECT_EQ(prompter.shown[1].text, QStringLiteral("請至少選擇一種提案分類。"));
    // The failed flush stops silently.
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(panel->is_busy());
    EXPECT_EQ(panel->status_label()->text(), AIProposalPanel::IDLE_STATUS);
    EXPECT_TRUE(provider->calls().isEmpty());
    EXPECT_EQ(book.stores(), before);
}

TEST_F(ProposalPanelTest, AStoppedRequestShowsTheFailure) {
    propose(PROPOSAL_ANSWER);
    ASSERT_TRUE(panel->proposal().has_value());
    const testenv::Files before = book.stores();
    // This reply keeps the provider call pending until it is cancelled, so the stop lands
    // mid-call.
    provider->add(ScriptedProvider::until_cancelled());
    request(QStringLiteral("再來一次"));
    ASSERT_TRUE(panel->is_busy());
    // The old proposal went when the request started.
    EXPECT_TRUE(row_texts().isEmpty());
    EXPECT_FALSE(panel->apply_button()->isEnabled());
    // Waiting for the provider to be inside the call makes the stop hit an in-flight request
    // rather than one not yet sent.
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    panel->stop_button()->click();
    // The stop button goes off at once and the status shows the stopping text while the job winds
    // down.
    EXPECT_FALSE(panel->stop_button()->isEnabled());
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("正在停止 AI..."));
    ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_busy(); }));

    // The stop ends as one warning box plus the failed status; no proposal remains, because it was
    // cleared when the request started.
    ASSERT_EQ(prompter.message_boxes().size(), 1);
    EXPECT_EQ(prompter.message_boxes()[0].kind, "warning");
    EXPECT_EQ(prompter.message_boxes()[0].title, QStringLiteral("AI 提案失敗"));
    EXPECT_EQ(prompter.message_boxes()[0].text, QStringLiteral("AI 回答已停止"));
    EXPECT_EQ(panel->status_label()->text(), AIProposalPanel::FAILED_STATUS);
    EXPECT_FALSE(panel->proposal().has_value());
    EXPECT_TRUE(panel->generate_button()->isEnabled());
    EXPECT_EQ(book.stores(), before);
}

TEST_F(ProposalPanelTest, RefusedAppliesKeepTheProposalAndItsTicks) {
    propose(PROPOSAL_ANSWER);
    const QStringList rows = row_texts();
    const testenv::Files before = book.stores();

    // Nothing ticked; a question answered No.
    for (int i = 0; i < 3; ++i) panel->proposal_list()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    // Nothing ticked: apply shows a box and asks no question, so the empty answers list is never
    // read.
    panel->apply();
    panel->proposal_list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    panel->proposal_list()->topLevelItem(2)->setCheckState(0, Qt::Checked);
    prompter.answers = {false};
    // The queued No refuses at the question, so no job starts and no file changes.
    panel->apply();
    EXPECT_FALSE(panel->is_busy());
    EXPECT_EQ(book.stores(), before);
    // A name already in the book.
    apply_and_wait();
    ASSERT_EQ(prompter.message_boxes().size(), 2);
    EXPECT_EQ(prompter.message_boxes()[0].title, QStringLiteral("沒有勾選"));
    EXPECT_EQ(prompter.message_boxes()[0].text, QStringLiteral("請勾選至少一筆要收入的資料。"));
    EXPECT_EQ(prompter.message_boxes()[1].kind, "critical");
    EXPECT_EQ(prompter.message_boxes()[1].title, QStringLiteral("提案未寫入"));
    EXPECT_EQ(prompter.message_boxes()[1].text, QStringLiteral("已有同名人物：林凡"));
    EXPECT_EQ(book.stores(), before);

    // Data changed since the proposal (an autosaved chapter).
    panel->proposal_list()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    // Rewriting the chapter changes the data taken when the proposal was made, so the apply is
    // refused as stale.
    book.novel({chapter("c1", "第一章", "林凡走進白塔，雨停了。")});
    const testenv::Files changed = book.stores();
    apply_and_wait();
    ASSERT_EQ(prompter.message_boxes().size(), 3);
    EXPECT_EQ(prompter.message_boxes()[2].text, QStringLiteral("提案產生後小說資料已有變更，請重新產生提案。"));
    EXPECT_EQ(book.stores(), changed);
    // Refusals keep rows and ticks: row 0 stays ticked, row 1 has been unticked since the loop
    // above and row 2 since the last step, so their leading ✓ becomes ·.
    EXPECT_EQ(row_texts(), (QStringList{rows[0], QString(rows[1]).replace(0, 1, "·"), QString(rows[2]).replace(0, 1, "·")}));
    EXPECT_TRUE(panel->apply_button()->isEnabled());
    EXPECT_TRUE(panel->proposal().has_value());
    EXPECT_EQ(panel->status_label()->text().left(4), QStringLiteral("提案完成"));

    // Clearing drops the rows and details without touching the book's data.
    panel->clear();
    EXPECT_TRUE(row_texts().isEmpty());
    EXPECT_TRUE(panel->details_box()->toPlainText().isEmpty());
    EXPECT_EQ(panel->status_label()->text(), QStringLiteral("提案已清除，小說資料沒有變更。"));
}

TEST_F(ProposalPanelTest, APageWithoutEngineBuildsItAtTheNextRequest) {
    // Invalid JSON in the custom categories file makes engine construction fail, yet the panel is
    // still built with a null engine.
    testenv::write_file(book.paths().custom_categories(), "{broken");
    build();
    EXPECT_EQ(panel->engine(), nullptr);
    request(QStringLiteral("新增人物"));
    EXPECT_FALSE(panel->is_busy());
    ASSERT_EQ(prompter.message_boxes().size(), 1);
    EXPECT_EQ(prompter.message_boxes()[0].title, QStringLiteral("AI 提案失敗"));
    // Only a non-empty text is checked, as the message depends on the parse failure.
    EXPECT_FALSE(prompter.message_boxes()[0].text.isEmpty());
    EXPECT_EQ(panel->status_label()->text(), AIProposalPanel::FAILED_STATUS);
    EXPECT_TRUE(provider->calls().isEmpty());

    // With the file gone, the next request builds the engine and runs normally.
    QFile::remove(book.paths().custom_categories());
    propose(PROPOSAL_ANSWER);
    EXPECT_NE(panel->engine(), nullptr);
    EXPECT_EQ(row_texts().size(), 3);
}

TEST_F(ProposalPanelTest, ClosingThePageDuringARequestIsSafe) {
    provider->add(ScriptedProvider::until_cancelled());
    request(QStringLiteral("新增人物"));
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    const testenv::Files before = book.stores();
    // Destroying the panel during a pending call; the thread count reaching zero shows the job
    // ended, with no writes and no boxes.
    panel.reset();
    ASSERT_TRUE(testenv::wait_until([] { return BackgroundJob::active_threads() == 0; }));
    EXPECT_EQ(book.stores(), before);
    EXPECT_TRUE(prompter.message_boxes().isEmpty());
}

TEST_F(ProposalPanelTest, ClosingThePageWhileApplyingWritesNothing) {
    propose(PROPOSAL_ANSWER);
    panel->proposal_list()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    const testenv::Files before = book.stores();
    {
        // The job waits for the stores' lock, held here, as behind another writer of the process.
        const PathLockGuard held(book.paths().characters());
        prompter.answers = {true};
        panel->apply_button()->click();
        ASSERT_TRUE(panel->is_busy());
        expect_applying();
        panel->stop();  // an apply is not stopped half-way
        EXPECT_TRUE(panel->is_busy());
        // As the window does on a book switch once the author let it go ahead.
        panel.reset();
    }
    // Once the guard is released at scope end, the job can take the lock, yet it writes nothing
    // and does not even create the backups folder.
    ASSERT_TRUE(testenv::wait_until([] { return BackgroundJob::active_threads() == 0; }));
    EXPECT_EQ(book.stores(), before);
    EXPECT_FALSE(QFileInfo::exists(book.paths().book_backups_dir())) << "not even a backup";
    EXPECT_EQ(prompter.message_boxes().size(), 0);
}

}  // namespace ai_proposal_panel_test
