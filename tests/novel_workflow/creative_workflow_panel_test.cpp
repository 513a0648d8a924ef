/*
 * Drives the creative workflow panel through its numbered steps against a scripted model
 * (StepProvider) and scripted confirmation answers, and checks four things: that the novel file
 * and stores stay untouched until the final accept, which controls each state enables, that a
 * stopped or failed job leaves the flow where it was, and that book edits made under the flow make
 * later steps refuse. The fixture builds a two-chapter book and a panel aimed at chapter c2 with
 * two scenes. run_to advances through the steps in their required order, and each confirmation
 * consumes one queued answer. Jobs run off the test thread, and wait_idle polls until the panel
 * drops its worker. A last test checks the worker's outcome signals on their own.
 */
#include "app/auto_writer/proposal_applier.h"
#include "app/chapters/novel_version_manager.h"
#include "app/common/errors.h"
#include "app/novel_ai/workflow/creative_workflow_panel.h"
#include "app/novel_ai/novel_provider.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workflow/creative_workflow_worker.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"

#include "tests/common/qstring_printer.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace creative_workflow_panel_test {

using namespace context_book;

namespace {

// A sentence that brings an unknown person and an unknown item into a polished scene.
const QString NEW_FACTS = QStringLiteral("他從懷中取出青冥鏡，又遇見一位名叫趙無極的老人。");

// A model that answers each workflow step by the kind of its prompt: a two-scene plan, a scene of
// 520 counted characters, a polish that keeps its scene (adding NEW_FACTS when asked), empty
// scoring (warnings, which never block), a repair that drops NEW_FACTS. One call of a chosen kind
// can be made to wait for the stop or to fail.
class StepProvider : public NovelProvider {
public:
    // Other doubles as the "nothing armed" value: hold and fail store a kind, and generate resets
    // it to Other after one use, so each arming affects exactly one call. Supplement has no branch
    // of its own and falls to the default reply.
    enum Kind { Plan, Scene, Supplement, Polish, Scoring, Repair, Other };

    // Atomic because generate reads it on the worker thread while the test thread sets it.
    std::atomic<bool> polish_adds_facts{false};
    // The number of filler characters after the numbered scene header. Setting 400, as the gates
    // test does, shortens each scene and so the assembled draft.
    std::atomic<int> scene_length{510};

    // Arms the next call of this kind to block until the caller's cancel check turns true, then
    // throw GenerationCancelledError. A second hold before that call replaces the first.
    void hold(Kind kind) {
        QMutexLocker lock(&mutex_);
        held_ = kind;
    }
    // Arms the next call of this kind to throw RuntimeError with this message. An empty message
    // arms nothing, because generate only throws when the stored failure is non-empty.
    void fail(Kind kind, const QString& message) {
        QMutexLocker lock(&mutex_);
        failing_ = kind;
        failure_ = message;
    }
    // Becomes true once a held call has started waiting and is never cleared, which is why the
    // stop tests make a fresh provider for each case.
    bool waiting() const {
        QMutexLocker lock(&mutex_);
        return waiting_;
    }
    // Counts every call of the kind, including held and failed ones, because generate records the
    // kind before either branch.
    int calls(Kind kind) const {
        QMutexLocker lock(&mutex_);
        return int(kinds_.count(kind));
    }

    // Records the kind and consumes any hold or failure in one locked block, then waits or answers
    // outside the lock, so the test thread can call waiting() while a held call is still polling.
    QString generate(const QString& prompt, int, int, double, const std::function<bool()>& cancel_check) override {
        const Kind kind = kind_of(prompt);
        bool hold_this = false;
        QString failure;
        {
            QMutexLocker lock(&mutex_);
            kinds_.append(kind);
            if (held_ == kind) {
                held_ = Other;
                hold_this = true;
                waiting_ = true;
            }
            if (failing_ == kind) {
                failing_ = Other;
                failure = failure_;
            }
        }
        // Polls every 2 ms until the panel's stop makes cancel_check return true. The hold is
        // checked before the failure, so if both are armed for the same kind, the call ends as a
        // stop.
        if (hold_this) {
            while (!(cancel_check && cancel_check())) QThread::msleep(2);
            throw GenerationCancelledError(QStringLiteral("AI 回答已停止"));
        }
        if (!failure.isEmpty()) throw RuntimeError(failure);
        switch (kind) {
        // Two scenes, which matches the two-scene count that make_page picks.
        case Plan:
            return QStringLiteral(R"({"objective":"進塔找鑰匙","emotion_curve":"緊張到釋然","chapter_hook":"門後有人",)"
                                  R"("scenes":[{"title":"入塔","goal":"進入白塔"},{"title":"守塔人","goal":"遇見守塔人"}]})");
        case Scene: {
            // scenes_ only grows on calls that return a scene, so a held or failed scene call does
            // not use up a number; the next scene still starts with "第1場".
            const int number = ++scenes_;
            return QStringLiteral("第%1場，林夜踏上石階。").arg(number) + QString(scene_length.load(), u'行');
        }
        case Polish: {
            // Echoes the scene being polished: the text after the first "】\n" that follows the
            // last scene marker. If that marker is missing, lastIndexOf gives -1 and after clamps
            // the start to 0.
            const QString source = after(prompt, QStringLiteral("】\n"), prompt.lastIndexOf(QStringLiteral("【待修整場景")));
            return polish_adds_facts ? source + NEW_FACTS : source;
        }
        case Scoring:
            return QStringLiteral(R"({"checks": []})");
        case Repair:
            // Echoes the candidate draft from the prompt with every copy of NEW_FACTS removed, so
            // one repair turns the facts-laden draft back into the plain one.
            return after(prompt, QStringLiteral("【目前候選正文】\n"), 0).remove(NEW_FACTS);
        default:
            // Supplement prompts and unrecognised prompts get 100 filler characters.
            return QString(100, u'補');
        }
    }

private:
    // Classifies only by fixed prompt prefixes, tried in order; a prompt with none of them is
    // Other.
    static Kind kind_of(const QString& prompt) {
        if (prompt.startsWith(QStringLiteral("你是 Solvane Novel 的章節規劃引擎"))) return Plan;
        if (prompt.startsWith(QStringLiteral("你是 Solvane Novel 的分場景正文引擎"))) return Scene;
        if (prompt.startsWith(QStringLiteral("你是 Solvane Novel 的場景補寫引擎"))) return Supplement;
        if (prompt.startsWith(QStringLiteral("你是 Solvane Novel 第三階段"))) return Polish;
        if (prompt.startsWith(QStringLiteral("你是 Solvane Novel 引擎監督器"))) return Scoring;
        if (prompt.startsWith(QStringLiteral("你是 Solvane Novel 的局部修正總引擎"))) return Repair;
        return Other;
    }
    // Returns everything after the first marker found at or after from, or an empty string when
    // the marker is absent. A negative from, such as -1, searches from 0.
    static QString after(const QString& text, const QString& marker, qsizetype from) {
        const qsizetype at = text.indexOf(marker, std::max<qsizetype>(from, 0));
        return at < 0 ? QString() : text.mid(at + marker.size());
    }

    // Mutable so the const accessors can lock it. It guards the call log and the hold and failure
    // settings shared between the test thread and the worker thread.
    mutable QMutex mutex_;
    QList<Kind> kinds_;
    Kind held_ = Other;
    Kind failing_ = Other;
    QString failure_;
    bool waiting_ = false;
    int scenes_ = 0;
};

// The enabled state of the gated controls, as a string of names for readable failures.
QStringList enabled_flow_controls(const CreativeWorkflowPanel& page) {
    // The labels are step numbers or short names. The result keeps this order, so the expected
    // lists in the tests must follow it too, for example {"1", "3", "4", "reject", "organizer"}.
    const QList<QPair<const char*, QWidget*>> controls = {
        {"1", page.read_button()},          {"3", page.plan_button()},        {"4", page.confirm_plan_button()},
        {"5", page.scene_button()},         {"scene_ok", page.confirm_scene_button()}, {"7", page.polish_button()},
        {"8", page.facts_button()},         {"9", page.supervise_button()},   {"repair", page.repair_button()},
        {"10", page.review_button()},       {"override", page.override_button()}, {"reject", page.reject_button()},
        {"11", page.accept_button()},       {"organizer", page.organizer_combo()}, {"stop", page.stop_button()},
    };
    QStringList names;
    for (const auto& [name, control] : controls)
        if (control->isEnabled()) names.append(QString::fromLatin1(name));
    return names;
}

// Each test gets a fresh book, prompter and provider. Answers queued in prompts are consumed by
// the panel's confirmations in order, and every dialog shown is recorded in prompts.shown.
class CreativeWorkflowPanelTest : public ::testing::Test {
protected:
    ContextBook book;
    ScriptedPrompter prompts;
    ScopedPrompter scoped{prompts};
    // Replaced inside the case loops. make_page hands the panel the provider current at that
    // moment, so each reassignment must come before make_page.
    std::shared_ptr<StepProvider> provider = std::make_shared<StepProvider>();
    // The panel receives a lambda that calls this member at call time, so a test can swap flush
    // after the page exists and the panel still picks up the new behaviour.
    std::function<bool()> flush = [] { return true; };

    void SetUp() override {
        // c2 is the working chapter, and its text opens the assembled draft; c1 lets the tests
        // check that other chapters stay as they were.
        book.novel({chapter("c1", "第一章", "林夜出城。"), chapter("c2", "第二章", "雨夜，林夜來到白塔前。")});
        book.characters({Character({.name = "林夜"})});
    }

    std::unique_ptr<CreativeWorkflowPanel> make_page() {
        auto page = std::make_unique<CreativeWorkflowPanel>(book.root, nullptr, [this] { return flush(); }, provider);
        // Chooses by stored data rather than position, so the choice still holds when chapter
        // order changes.
        page->chapter_combo()->setCurrentIndex(page->chapter_combo()->findData(QStringLiteral("c2")));
        page->scene_count_combo()->setCurrentIndex(page->scene_count_combo()->findData(2));
        // The padding is deliberate: the plan and the research signal are expected to carry the
        // trimmed text, while the edit itself keeps the spaces.
        page->requirement_edit()->setPlainText(QStringLiteral("  進塔找鑰匙  "));
        return page;
    }
    // ASSERT_TRUE inside this void helper only returns from the helper, so the calling test goes
    // on and its next checks report the failure.
    static void wait_idle(CreativeWorkflowPanel& page) { ASSERT_TRUE(testenv::wait_until([&] { return page.worker() == nullptr; })); }
    QByteArray novel_bytes() const { return testenv::read_file(book.paths().novel()); }
    void yes(int count = 1) {
        for (int i = 0; i < count; ++i) prompts.answers.append(true);
    }

    // Runs the flow up to and including the named stage: 1, 3 (plan), 4, 6 (both scenes), 7 or 8
    // (polish), 9, 10.
    void run_to(CreativeWorkflowPanel& page, int stage) {
        // Stages 7 and 8 both stop right after the polish. Going past them confirms the new facts
        // only when the polish did not already mark them confirmed, since that confirmation uses
        // up a queued answer.
        page.read_context();
        if (stage <= 1) return;
        page.start_discussion();
        wait_idle(page);
        if (stage <= 3) return;
        yes();
        page.confirm_plan();
        if (stage <= 4) return;
        // Two rounds, one per planned scene, and each round needs its own Yes.
        for (int scene = 0; scene < 2; ++scene) {
            page.start_draft();
            wait_idle(page);
            yes();
            page.confirm_scene();
        }
        if (stage <= 6) return;
        page.start_polish();
        wait_idle(page);
        if (stage <= 8) return;
        if (!page.facts_confirmed()) {
            yes();
            page.confirm_new_facts();
        }
        page.start_supervision();
        wait_idle(page);
        if (stage <= 9) return;
        page.run_review();
    }
};

}  // namespace

// ① to ⑪ through the page: nothing reaches novel.json or any store before the author's last Yes;
// then the chapter holds the draft and an "auto_write" snapshot holds the book as it was.
TEST_F(CreativeWorkflowPanelTest, WholeFlowWritesOnlyAtTheEnd) {
    const auto page = make_page();
    // The spy shows that novel_changed fires exactly once, and only after the final accepted
    // write.
    QSignalSpy changed(page.get(), &CreativeWorkflowPanel::novel_changed);
    // Snapshot of every store, compared at the review and after a declined accept to prove that
    // nothing was written.
    const testenv::Files before = book.stores();
    EXPECT_EQ(page->status_label()->text(), CreativeWorkflowPanel::START_STATUS);
    EXPECT_FALSE(page->is_busy());

    page->read_context();
    EXPECT_EQ(page->stage(), 1);
    EXPECT_TRUE(page->context_view()->toPlainText().startsWith(CanonicalLock::HEADER));
    EXPECT_TRUE(page->status_label()->text().startsWith("智慧調度完成｜算力："));
    EXPECT_TRUE(page->status_label()->text().contains("｜已核准研究 0 筆｜"));

    page->start_discussion();
    EXPECT_TRUE(page->stop_button()->isEnabled());
    wait_idle(*page);
    ASSERT_TRUE(page->plan());
    EXPECT_EQ(page->stage(), 3);
    EXPECT_EQ(page->plan()->scenes().size(), 2);
    EXPECT_EQ(page->plan()->requirement(), "進塔找鑰匙");
    EXPECT_EQ(page->plan_view()->toPlainText(), page->plan()->to_text());
    EXPECT_EQ(page->tabs()->currentWidget(), page->plan_view());
    // busy here means the flow is waiting on a decision, not that a job is running; the next
    // answer clears it.
    EXPECT_TRUE(page->is_busy()) << "an unconfirmed plan waits for the author";

    yes();
    page->confirm_plan();
    EXPECT_EQ(prompts.shown.last().title, "確認章節 Planning");
    EXPECT_EQ(prompts.shown.last().text, "即將確認《第二章》的 2 個場景。\n\n確認後會依順序逐場景寫作；Planning 與場景仍不會直接收入正文。\n"
                                         "確定採用這份 Planning 嗎？");
    EXPECT_EQ(page->stage(), 4);
    EXPECT_EQ(page->status_label()->text(), "Planning 已由作者確認｜共 2 個場景｜可以開始寫 Scene 1。");
    EXPECT_FALSE(page->is_busy());

    page->start_draft();
    wait_idle(*page);
    ASSERT_TRUE(page->pending_scene());
    EXPECT_EQ(page->stage(), 5);
    EXPECT_TRUE(page->is_busy()) << "a waiting scene waits for the author";
    EXPECT_TRUE(page->scene_view()->toPlainText().startsWith("第1場"));
    yes();
    page->confirm_scene();
    EXPECT_TRUE(prompts.shown.last().text.startsWith("即將採用 Scene 1《入塔》。\n規則檢查新增問題："));
    EXPECT_TRUE(prompts.shown.last().text.endsWith("這只會加入本次記憶中的候選草稿，不會修改小說正文。\n確定嗎？"));
    EXPECT_EQ(page->status_label()->text(), "Scene 1 已確認｜下一步：撰寫 Scene 2／2。");
    EXPECT_TRUE(page->scene_view()->toPlainText().isEmpty());

    page->start_draft();
    wait_idle(*page);
    yes();
    page->confirm_scene();
    ASSERT_TRUE(page->proposal());
    EXPECT_EQ(page->stage(), 6);
    EXPECT_EQ(page->accepted_scenes().size(), 2);
    // The current view shows only the untouched chapter text, and the draft is that text followed
    // by the confirmed scenes.
    EXPECT_EQ(page->current_view()->toPlainText(), "雨夜，林夜來到白塔前。");
    EXPECT_TRUE(page->draft_view()->toPlainText().startsWith("雨夜，林夜來到白塔前。\n\n第1場"));
    EXPECT_EQ(page->status_label()->text(), "全部場景已逐一確認；請執行第三階段伏筆、鉤子與文風修整。");

    page->start_polish();
    wait_idle(*page);
    EXPECT_EQ(page->stage(), 8) << "a polish without new facts goes straight on";
    EXPECT_TRUE(page->facts_confirmed());
    EXPECT_FALSE(page->facts_button()->isEnabled());
    EXPECT_TRUE(page->facts_view()->toPlainText().contains("\n\n【小說總引擎第三階段調度】\nScene 1"));
    EXPECT_EQ(page->status_label()->text(), "第三階段修整完成；程式未發現待確認的新事實，可以進行引擎監督驗收。");

    page->start_supervision();
    wait_idle(*page);
    ASSERT_TRUE(page->supervision_report());
    EXPECT_TRUE(page->supervision_report()->passed()) << page->supervision_view()->toPlainText().toStdString();
    EXPECT_EQ(page->stage(), 9);
    EXPECT_EQ(page->supervision_view()->toPlainText(), page->supervision_report()->to_text());

    page->run_review();
    EXPECT_EQ(page->stage(), 10);
    const QString report = page->review_view()->toPlainText();
    // The diff shows one original line becoming five: the chapter line, a blank line, then the
    // scenes.
    EXPECT_TRUE(report.startsWith("【修改差異】\n--- 目前正文\n+++ AI 草稿\n@@ -1 +1,5 @@\n 雨夜，林夜來到白塔前。\n+\n+第1場")) << report.toStdString();
    EXPECT_TRUE(report.contains("\n\n【候選正文一致性檢查】\n" + page->final_length_check()->summary() + "\n\n完成 "));
    EXPECT_TRUE(report.endsWith("\n\n沒有偵測到由這份草稿新增的一致性問題。"));
    EXPECT_EQ(page->status_label()->text(), "檢查完成；請閱讀差異與報告，再決定是否收入正文。");
    EXPECT_EQ(book.stores(), before) << "no store changes before the last confirmation";

    const QString drafted = page->proposal()->proposed_content();
    // The first answer is No, so accept must show its question and then write nothing.
    prompts.answers.append(false);
    page->accept();
    EXPECT_EQ(prompts.shown.last().title, "確認收入正文");
    EXPECT_TRUE(prompts.shown.last().text.startsWith("即將更新《第二章》。\n本草稿新增的一致性問題：0 項。\n\n整章新增正文"));
    EXPECT_TRUE(prompts.shown.last().text.endsWith("\n\n系統會先建立版本備份；確定要收入正文嗎？"));
    EXPECT_EQ(book.stores(), before) << "No writes nothing";
    EXPECT_EQ(page->stage(), 10);

    // The file as it stands before the approved write; the auto_write snapshot must match it byte
    // for byte.
    const QByteArray stored = novel_bytes();
    yes();
    page->accept();
    EXPECT_EQ(prompts.shown.last().title, "已收入正文");
    const NovelDocument after = NovelRepository(book.paths().novel()).load();
    EXPECT_EQ(after.chapters[1].content, drafted);
    EXPECT_EQ(after.chapters[0].content, "林夜出城。");
    const QList<NovelSnapshotEntry> snapshots = ProposalApplier(book.root).versions().list_snapshots();
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ(snapshots[0].prefix, "auto_write");
    EXPECT_EQ(testenv::read_file(snapshots[0].path), stored);
    EXPECT_TRUE(prompts.shown.last().text.endsWith("版本備份：\n" + snapshots[0].path));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toString(), "c2");
    EXPECT_EQ(page->stage(), 11);
    // One check mark per step, eleven in all, once the flow completes.
    EXPECT_EQ(page->progress_label()->text().count("✓"), 11);
    EXPECT_FALSE(page->proposal());
    EXPECT_FALSE(page->context());
    EXPECT_TRUE(page->draft_view()->toPlainText().isEmpty());
    EXPECT_EQ(page->status_label()->text(), "草稿已收入正文並完成版本核對。");
    EXPECT_FALSE(page->is_busy());
}

// The gates after each step, the route through new facts, a failed supervision and its repair, and
// the length override.
TEST_F(CreativeWorkflowPanelTest, GatesInEveryState) {
    const auto page = make_page();
    // Makes the polish add NEW_FACTS, which forces the new-facts confirmation at step 8 and a
    // failed supervision at step 9.
    provider->polish_adds_facts = true;
    // Scenes of about 410 characters against a 1,000-character chapter: enough for the loosest
    // length rule, under which the draft is supervised, but short of the strict one, set (in code:
    // the picker is locked by then) before ⑩ so that the override can be exercised.
    provider->scene_length = 400;
    // The policy is chosen here, before step 1, and changed later in code only.
    page->length_policy_combo()->setCurrentIndex(page->length_policy_combo()->findData(QStringLiteral("approximate")));
    struct Step {
        const char* state;
        std::function<void()> run;
        int stage;
        QStringList enabled;
    };
    // Each step runs its action, then checks the stage and the enabled controls in
    // enabled_flow_controls order. Steps build on one another, so their order matters: "scene
    // confirmed" stays at stage 5 because only one of the two scenes is in, and "repaired" goes
    // back to 8 because a repaired draft must be supervised again.
    const QList<Step> steps = {
        {"empty", [] {}, 0, {"1", "organizer"}},
        {"read", [&] { page->read_context(); }, 1, {"1", "3", "reject", "organizer"}},
        {"planned", [&] { page->start_discussion(); wait_idle(*page); }, 3, {"1", "3", "4", "reject", "organizer"}},
        {"confirmed", [&] { yes(); page->confirm_plan(); }, 4, {"1", "5", "reject"}},
        {"scene waiting", [&] { page->start_draft(); wait_idle(*page); }, 5, {"1", "scene_ok", "reject"}},
        {"scene confirmed", [&] { yes(); page->confirm_scene(); }, 5, {"1", "5", "reject"}},
        {"assembled", [&] { page->start_draft(); wait_idle(*page); yes(); page->confirm_scene(); }, 6, {"1", "7", "reject"}},
        {"polished with facts", [&] { page->start_polish(); wait_idle(*page); }, 7, {"1", "8", "reject"}},
        {"facts confirmed", [&] { yes(); page->confirm_new_facts(); }, 8, {"1", "9", "reject"}},
        {"supervision failed", [&] { page->start_supervision(); wait_idle(*page); }, 9, {"1", "9", "repair", "reject"}},
        {"repaired", [&] { page->start_targeted_repair(); wait_idle(*page); }, 8, {"1", "9", "reject"}},
        {"supervision passed", [&] { page->start_supervision(); wait_idle(*page); }, 9, {"1", "9", "10", "reject"}},
        {"reviewed short",
         [&] {
             // Switching to the strict rule just before the review makes the short draft fail its
             // length check, which enables the override control.
             page->length_policy_combo()->setCurrentIndex(page->length_policy_combo()->findData(QStringLiteral("strict")));
             page->run_review();
         },
         10, {"1", "9", "10", "override", "reject"}},
        {"overridden", [&] { yes(); page->confirm_length_override(); }, 10, {"1", "9", "10", "reject", "11"}},
        {"supervised again",
         [&] {
             // Supervising again clears the review and the override, so the accept control goes
             // off and stage drops back to 9.
             page->length_policy_combo()->setCurrentIndex(page->length_policy_combo()->findData(QStringLiteral("approximate")));
             page->start_supervision();
             wait_idle(*page);
         },
         9, {"1", "9", "10", "reject"}},
    };
    // The research button and the compute picker stay enabled in every state checked here.
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(page->stage(), step.stage) << step.state;
        EXPECT_EQ(enabled_flow_controls(*page), step.enabled) << step.state << ": " << page->status_label()->text().toStdString();
        EXPECT_TRUE(page->research_button()->isEnabled()) << step.state;
        EXPECT_TRUE(page->compute_combo()->isEnabled()) << step.state;
    }
    // Exactly one repair call is made across the whole run.
    EXPECT_EQ(provider->calls(StepProvider::Repair), 1);
    const QStringList titles = prompts.titles();
    EXPECT_TRUE(titles.contains("確認新事實"));
    EXPECT_TRUE(titles.contains("例外接受篇幅不足"));
    EXPECT_EQ(page->supervision_view()->toPlainText(), page->supervision_report()->to_text());

    // Clearing keeps the requirement and every picker.
    page->reject();
    // reject clears the flow and its check marks but keeps what the author typed and picked.
    EXPECT_EQ(page->stage(), 0);
    EXPECT_EQ(page->status_label()->text(), "本次流程已清除，小說沒有變更。");
    EXPECT_EQ(enabled_flow_controls(*page), QStringList({"1", "organizer"}));
    EXPECT_EQ(page->requirement_edit()->toPlainText(), "  進塔找鑰匙  ");
    EXPECT_EQ(page->chapter_combo()->currentData().toString(), "c2");
    EXPECT_TRUE(page->progress_label()->text().indexOf("✓") < 0);
}

TEST_F(CreativeWorkflowPanelTest, NewFactsAndRepairTexts) {
    const auto page = make_page();
    provider->polish_adds_facts = true;
    run_to(*page, 7);
    ASSERT_TRUE(page->fact_report());
    // Takes the number of candidates from the report rather than fixing it, so the status and
    // question texts are checked against that count.
    const int found = int(page->fact_report()->candidates.size());
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("第三階段修整完成｜發現 %1 項疑似新事實｜請作者逐項閱讀並確認。").arg(found));
    EXPECT_EQ(page->tabs()->currentWidget(), page->facts_view());
    EXPECT_TRUE(page->facts_view()->toPlainText().startsWith(page->fact_report()->to_text() + "\n\n【小說總引擎第三階段調度】\n"));
    EXPECT_TRUE(page->draft_view()->toPlainText().contains(NEW_FACTS));

    // A No leaves the facts unconfirmed and the question can be asked again; the Yes after it
    // confirms them.
    prompts.answers.append(false);
    page->confirm_new_facts();
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("程式偵測到 %1 項疑似新事實。\n\n確認代表你允許它們保留在本次候選正文；系統不會自動改寫人物庫或設定庫。\n"
                                                        "請先閱讀『新事實掃描』頁。確定已人工確認嗎？").arg(found));
    EXPECT_FALSE(page->facts_confirmed());
    yes();
    page->confirm_new_facts();
    EXPECT_EQ(page->status_label()->text(), "新事實已由作者確認；下一步執行引擎監督驗收。");

    page->start_supervision();
    wait_idle(*page);
    ASSERT_TRUE(page->supervision_report());
    const int failed = int(page->supervision_report()->failed_checks().size());
    EXPECT_GT(failed, 0);
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("引擎驗收有 %1 項失敗；可以只修正失敗引擎，修正後必須重新驗收。").arg(failed));

    // The repair must keep the same active engines, so the re-supervision scores the same checks.
    const QStringList engines = page->active_engines();
    page->start_targeted_repair();
    wait_idle(*page);
    // The repair discards the failed report, so supervision has to run again before review.
    EXPECT_FALSE(page->supervision_report());
    EXPECT_EQ(page->active_engines(), engines);
    EXPECT_FALSE(page->draft_view()->toPlainText().contains(NEW_FACTS));
    EXPECT_TRUE(page->supervision_view()->toPlainText().startsWith("【失敗引擎局部修正】"));
    EXPECT_TRUE(page->supervision_view()->toPlainText().endsWith("\n\n修正稿尚未重新驗收。"));
    EXPECT_EQ(page->tabs()->currentWidget(), page->supervision_view());
    EXPECT_EQ(page->status_label()->text(), "局部修正完成；請重新執行引擎監督驗收。");
}

// Each job stopped while its model call runs, and each failed: the flow stays exactly where it was
// and the same step can start again. A stop during the supervisor's scoring (which otherwise turns
// a failed call into warnings) is still a stop.
TEST_F(CreativeWorkflowPanelTest, StoppedOrFailedJobChangesNothing) {
    struct Case {
        const char* name;
        // The stage run_to reaches before the job under test starts.
        int ready_at;  // the stage run_to reaches first
        StepProvider::Kind kind;
        std::function<void(CreativeWorkflowPanel&)> start;
    };
    const QList<Case> cases = {
        {"planning", 1, StepProvider::Plan, [](CreativeWorkflowPanel& p) { p.start_discussion(); }},
        {"scene", 4, StepProvider::Scene, [](CreativeWorkflowPanel& p) { p.start_draft(); }},
        {"polish", 6, StepProvider::Polish, [](CreativeWorkflowPanel& p) { p.start_polish(); }},
        {"supervise", 8, StepProvider::Scoring, [](CreativeWorkflowPanel& p) { p.start_supervision(); }},
    };
    for (const Case& c : cases) {
        for (const bool stop : {true, false}) {
            // A failed scoring call turns into warnings, so only the stop case applies to
            // supervision.
            if (!stop && c.kind == StepProvider::Scoring) continue;  // a failed scoring is a warning, not a failure
            SCOPED_TRACE(std::string(c.name) + (stop ? " stopped" : " failed"));
            // A fresh provider per case, so no hold, failure, call count or scene number carries
            // over. The page is made after this, so it uses the new provider.
            provider = std::make_shared<StepProvider>();
            // Clearing the record lets message_boxes() count only this case's dialogs.
            prompts.shown.clear();
            const auto page = make_page();
            run_to(*page, c.ready_at);
            const int stage = page->stage();
            const QStringList gates = enabled_flow_controls(*page);
            // Captured before the job starts; after the stop or failure the draft must be exactly
            // this, or still absent.
            const QString drafted = page->proposal() ? page->proposal()->proposed_content() : QString();
            const bool had_plan = page->plan().has_value();
            // Only the call this job makes is armed; the earlier steps in run_to have already used
            // the provider normally.
            if (stop) provider->hold(c.kind);
            else provider->fail(c.kind, QStringLiteral("模型連線中斷"));
            c.start(*page);
            if (stop) {
                // Waits until the held call is really inside the model, so the stop lands during
                // generation and not before it.
                ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
                EXPECT_TRUE(page->is_busy());
                for (QWidget* control : page->job_locked_controls()) EXPECT_FALSE(control->isEnabled());
                // While a job runs, 27 controls are locked, each of them disabled, yet the
                // requirement text stays editable.
                EXPECT_EQ(page->job_locked_controls().size(), 27);
                EXPECT_TRUE(page->requirement_edit()->isEnabled());
                page->stop_generation();
                EXPECT_FALSE(page->stop_button()->isEnabled());
                EXPECT_EQ(page->status_label()->text(), "正在停止 AI... ");
            }
            // A stopped or failed job must restore the stage, the gates, any plan and any draft,
            // and leave no pending scene or report.
            wait_idle(*page);
            EXPECT_EQ(page->stage(), stage);
            EXPECT_EQ(enabled_flow_controls(*page), gates);
            EXPECT_EQ(page->plan().has_value(), had_plan);
            EXPECT_FALSE(page->pending_scene());
            EXPECT_FALSE(page->supervision_report());
            EXPECT_EQ(page->proposal() ? page->proposal()->proposed_content() : QString(), drafted);
            if (stop) {
                EXPECT_EQ(page->status_label()->text(), CreativeWorkflowPanel::STOPPED_STATUS);
                EXPECT_TRUE(prompts.message_boxes().isEmpty());
            } else {
                EXPECT_EQ(page->status_label()->text(), CreativeWorkflowPanel::FAILED_STATUS);
                ASSERT_EQ(prompts.message_boxes().size(), 1);
                EXPECT_EQ(prompts.message_boxes()[0].title, "AI 處理失敗");
                EXPECT_EQ(prompts.message_boxes()[0].text, "模型連線中斷");
            }
        }
    }
}

// The repair job stopped: the failed report stays, so the repair can be asked again.
TEST_F(CreativeWorkflowPanelTest, StoppedRepairKeepsTheReport) {
    const auto page = make_page();
    provider->polish_adds_facts = true;
    run_to(*page, 9);
    ASSERT_TRUE(page->supervision_report());
    ASSERT_FALSE(page->supervision_report()->passed());
    const QString drafted = page->proposal()->proposed_content();
    // Stops the repair at its model call; the failed report and the unrepaired draft must both
    // survive.
    provider->hold(StepProvider::Repair);
    page->start_targeted_repair();
    ASSERT_TRUE(testenv::wait_until([&] { return provider->waiting(); }));
    page->stop_generation();
    wait_idle(*page);
    EXPECT_EQ(page->status_label()->text(), CreativeWorkflowPanel::STOPPED_STATUS);
    EXPECT_TRUE(page->supervision_report());
    EXPECT_EQ(page->proposal()->proposed_content(), drafted);
    EXPECT_EQ(page->stage(), 9);
    EXPECT_TRUE(page->repair_button()->isEnabled());
}

// What the author may do to the book while the flow waits, and what the page then says.
TEST_F(CreativeWorkflowPanelTest, BookChangedUnderTheFlow) {
    struct Case {
        const char* name;
        int ready_at;
        std::function<void(ContextBook&)> change;
        std::function<void(CreativeWorkflowPanel&)> next;
        QString title;
        QString message;
    };
    const QList<Case> cases = {
        {"character edited after ①", 4,
         [](ContextBook& b) { b.characters({Character({.name = "林夜"}), Character({.name = "蘇雪"})}); },
         [](CreativeWorkflowPanel& p) { p.start_draft(); }, "AI 處理失敗",
         "人物、設定、地圖或時間線在寫作期間已有變更，請重新讀取並建立正典鎖"},
        {"novel.json saved after planning", 4,
         [](ContextBook& b) { b.novel({chapter("c1", "第一章", "林夜出城！"), chapter("c2", "第二章", "雨夜，林夜來到白塔前。")}); },
         // The lock was taken over the chapters too, so its check is the first to refuse.
         [](CreativeWorkflowPanel& p) { p.start_draft(); }, "AI 處理失敗", "人物、設定、地圖或時間線在寫作期間已有變更，請重新讀取並建立正典鎖"},
        {"a later chapter added after planning", 4,
         [](ContextBook& b) {
             b.novel({chapter("c1", "第一章", "林夜出城。"), chapter("c2", "第二章", "雨夜，林夜來到白塔前。"), chapter("c3", "第三章", "")});
         },
         [](CreativeWorkflowPanel& p) { p.start_draft(); }, "AI 處理失敗", "Planning 產生後小說資料已有變更，請重新讀取並規劃"},
        {"novel.json saved after the draft", 9,
         [](ContextBook& b) { b.novel({chapter("c1", "第一章", "林夜出城！"), chapter("c2", "第二章", "雨夜，林夜來到白塔前。")}); },
         [](CreativeWorkflowPanel& p) { p.run_review(); }, "一致性檢查失敗", "草稿產生後小說資料已有變更，請重新讀取並產生草稿"},
        {"the chapter deleted after ①", 4, [](ContextBook& b) { b.novel({chapter("c1", "第一章", "林夜出城。")}); },
         [](CreativeWorkflowPanel& p) { p.start_draft(); }, "AI 處理失敗", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider = std::make_shared<StepProvider>();
        prompts.shown.clear();
        // Restores the book because the previous case's change is still on disk.
        SetUp();
        const auto page = make_page();
        run_to(*page, c.ready_at);
        const int stage = page->stage();
        c.change(book);
        // A refresh keeps the flow even when it loses the chapter being worked on.
        page->refresh_chapters();
        EXPECT_EQ(page->stage(), stage);
        EXPECT_TRUE(page->context());
        // Taken after the change, so the check below shows that the refusing step writes nothing
        // more.
        const QByteArray stored = novel_bytes();
        c.next(*page);
        wait_idle(*page);
        ASSERT_EQ(prompts.message_boxes().size(), 1);
        EXPECT_EQ(prompts.message_boxes()[0].title, c.title);
        // An empty expected message means only the title is checked, as for the deleted chapter.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(prompts.message_boxes()[0].text, c.message);
        }
        EXPECT_EQ(page->stage(), stage);
        EXPECT_EQ(novel_bytes(), stored);
    }
}

// An edit that the editor's flush saves at ⑪ makes the apply refuse: the document hash no longer
// matches the draft's, and the author's text stays as saved.
TEST_F(CreativeWorkflowPanelTest, EditorFlushAtApplyMakesItRefuse) {
    const auto page = make_page();
    run_to(*page, 10);
    ASSERT_EQ(page->stage(), 10);
    ASSERT_TRUE(page->accept_button()->isEnabled());
    const NovelDocument edited("測試書", {chapter("c1", "第一章", "林夜出城。作者剛補的一句。"), chapter("c2", "第二章", "雨夜，林夜來到白塔前。")});
    // From now on the flush saves a document with an edited c1, as an editor flush would, before
    // accept asks its question.
    flush = [&] {
        NovelRepository(book.paths().novel()).save(edited);
        return true;
    };
    // The Yes answers accept's question; the write is still refused because the file changed after
    // the draft was made.
    yes();
    page->accept();
    const QByteArray saved = novel_bytes();
    ASSERT_EQ(prompts.message_boxes().size(), 1);
    EXPECT_EQ(prompts.message_boxes()[0].title, "草稿未寫入");
    EXPECT_TRUE(prompts.message_boxes()[0].text.contains("草稿產生後小說資料已有變更；為避免覆蓋，請重新產生草稿"));
    EXPECT_EQ(NovelRepository(book.paths().novel()).load().chapters[0].content, "林夜出城。作者剛補的一句。");
    EXPECT_EQ(NovelRepository(book.paths().novel()).load().chapters[1].content, "雨夜，林夜來到白塔前。");
    EXPECT_EQ(page->stage(), 10) << "the flow keeps its state";
    EXPECT_TRUE(page->proposal());

    // A failed flush stops ⑪ before its question.
    flush = [] { return false; };
    // The number of dialogs shown so far; a failed flush must add none, showing that accept ended
    // before its question.
    const qsizetype shown = prompts.shown.size();
    page->accept();
    EXPECT_EQ(prompts.shown.size(), shown);
    EXPECT_EQ(novel_bytes(), saved);
}

// Reading fails: no chapters, unreadable custom categories (the page is still built), novel.json
// unreadable at a refresh (the flow stays), a failed flush at ①.
TEST_F(CreativeWorkflowPanelTest, ReadFailures) {
    {
        book.novel({});
        // A book with no chapters: reading and the speed test both refuse with the same dialog and
        // start no worker.
        CreativeWorkflowPanel page(book.root, nullptr, {}, provider);
        EXPECT_FALSE(page.read_button()->isEnabled());
        page.read_context();
        page.small_model_edit()->setText("qwen2.5:3b");
        page.start_organizer_benchmark();
        // One dialog from read_context and one from the speed test.
        ASSERT_EQ(prompts.message_boxes().size(), 2);
        for (const auto& box : prompts.message_boxes()) {
            EXPECT_EQ(box.title, "沒有章節");
            EXPECT_EQ(box.text, "請先建立並選擇章節。");
        }
        EXPECT_FALSE(page.worker());
        // Restores the two-chapter book for the cases that follow.
        SetUp();
    }
    prompts.shown.clear();
    {
        // An unreadable custom-categories file makes step 1 refuse, yet the page still lists both
        // chapters.
        testenv::write_file(book.paths().custom_categories(), "{壞掉");
        const auto page = make_page();
        EXPECT_EQ(page->chapter_combo()->count(), 2);
        page->read_context();
        ASSERT_EQ(prompts.message_boxes().size(), 1);
        EXPECT_EQ(prompts.message_boxes()[0].title, "讀取失敗");
        EXPECT_EQ(page->stage(), 0);
        page->small_model_edit()->setText("qwen2.5:3b");
        page->start_organizer_benchmark();
        ASSERT_EQ(prompts.message_boxes().size(), 2);
        EXPECT_EQ(prompts.message_boxes()[1].title, "AI 處理失敗");
        EXPECT_EQ(page->status_label()->text(), CreativeWorkflowPanel::FAILED_STATUS);
        QFile::remove(book.paths().custom_categories());
        page->read_context();
        EXPECT_EQ(page->stage(), 1) << "the engine is made at the next step that needs it";
    }
    prompts.shown.clear();
    {
        const auto page = make_page();
        run_to(*page, 3);
        // A broken novel.json makes the refresh empty the chapter list, while the plan and its
        // confirm control stay as they were.
        const QByteArray broken = "{不是 JSON";
        testenv::write_file(book.paths().novel(), broken);
        page->refresh_chapters();
        ASSERT_EQ(prompts.message_boxes().size(), 1);
        EXPECT_EQ(prompts.message_boxes()[0].title, "讀取失敗");
        EXPECT_EQ(page->chapter_combo()->count(), 0);
        EXPECT_FALSE(page->read_button()->isEnabled());
        EXPECT_EQ(page->stage(), 3);
        EXPECT_TRUE(page->plan());
        EXPECT_TRUE(page->confirm_plan_button()->isEnabled());
        EXPECT_EQ(novel_bytes(), broken);
    }
    prompts.shown.clear();
    {
        SetUp();
        // A failing flush stops step 1 quietly: no stage change and no dialog.
        flush = [] { return false; };
        const auto page = make_page();
        page->read_context();
        EXPECT_EQ(page->stage(), 0);
        EXPECT_TRUE(prompts.shown.isEmpty());
    }
}

// A chapter or action change clears a flow under way; a refresh keeps it; other pickers clear nothing.
TEST_F(CreativeWorkflowPanelTest, PickerChangesAndRefresh) {
    const auto page = make_page();
    run_to(*page, 3);
    // Changing the length and compute pickers leaves the flow at stage 3.
    page->length_combo()->setCurrentIndex(0);
    page->compute_combo()->setCurrentIndex(3);
    EXPECT_EQ(page->stage(), 3);
    // A chapter inserted before the others shifts every position; the refresh keeps c2 by its data
    // and renumbers the labels.
    book.novel({chapter("c0", "序章", ""), chapter("c1", "第一章", "林夜出城。"), chapter("c2", "第二章", "雨夜，林夜來到白塔前。")});
    page->refresh_chapters();
    EXPECT_EQ(page->chapter_combo()->currentData().toString(), "c2");
    EXPECT_EQ(page->chapter_combo()->itemText(0), "1. 序章");
    EXPECT_EQ(page->stage(), 3);
    EXPECT_TRUE(page->plan());

    // Changing the action clears the plan, the context and the views, but keeps the requirement
    // text.
    page->action_combo()->setCurrentIndex(1);
    EXPECT_EQ(page->stage(), 0);
    EXPECT_FALSE(page->plan());
    EXPECT_FALSE(page->context());
    EXPECT_TRUE(page->plan_view()->toPlainText().isEmpty());
    EXPECT_EQ(page->status_label()->text(), "章節或動作已變更，請重新從第 1 步讀取資料。");
    EXPECT_EQ(page->requirement_edit()->toPlainText(), "  進塔找鑰匙  ");

    // ② hands on the trimmed requirement and changes nothing.
    QSignalSpy research(page.get(), &CreativeWorkflowPanel::research_requested);
    // The research signal carries the trimmed requirement, and the flow stays cleared.
    page->open_research();
    ASSERT_EQ(research.size(), 1);
    EXPECT_EQ(research[0][0].toString(), "進塔找鑰匙");

    // The larger editor applies its text, or changes nothing when cancelled.
    page->open_requirement_editor();
    // The dialog is found by its object name.
    auto* dialog = page->findChild<QDialog*>("requirement_editor");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "放大編輯本章創作要求");
    dialog->findChild<QPlainTextEdit*>()->setPlainText("新的要求");
    // Clicks the apply button by its label, so the new text replaces the requirement.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "套用") button->click();
    EXPECT_EQ(page->requirement_edit()->toPlainText(), "新的要求");
}

// The speed test against a local Ollama server holding the small model: it needs no step ①,
// replaces the context view and switches the organiser to the automatic choice; stopped while the
// small model answers, it changes nothing.
TEST_F(CreativeWorkflowPanelTest, SpeedTestAndItsStop) {
    FakeHttpServer server;
    // The tags reply lists the small model, and /api/generate answers every request with one
    // canned response.
    server.route("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"qwen2.5:3b"},{"name":"main:14b"}]})"));
    server.route("POST", "/api/generate", FakeReply::json(R"({"response": "【整理】林夜來到白塔。", "done": true})"));
    // The provider's main model differs from the small model under test; both appear in the tags
    // reply.
    const auto ollama = std::make_shared<OllamaNovelProvider>("main:14b", server.url("/api/generate"));
    CreativeWorkflowPanel page(book.root, nullptr, {}, ollama);
    // A name of only spaces is refused before any request, as an empty name.
    page.small_model_edit()->setText("  ");
    page.start_organizer_benchmark();
    ASSERT_EQ(prompts.message_boxes().size(), 1);
    EXPECT_EQ(prompts.message_boxes()[0].title, "尚未指定小模型");
    EXPECT_EQ(prompts.message_boxes()[0].text, "請輸入已安裝的 3B～7B Ollama 模型名稱。Solvane 不會自動下載。");

    // A padded name is accepted, and the context view then names it without the spaces.
    page.small_model_edit()->setText(" qwen2.5:3b ");
    page.start_organizer_benchmark();
    EXPECT_EQ(page.status_label()->text(), "正在實測規則引擎、小模型載入與整理速度...");
    wait_idle(page);
    EXPECT_TRUE(page.status_label()->text().startsWith("整理速度實測完成｜自動模式將採用：")) << page.status_label()->text().toStdString();
    EXPECT_TRUE(page.context_view()->toPlainText().contains("qwen2.5:3b"));
    EXPECT_EQ(page.organizer_combo()->currentData().toString(), "auto");
    EXPECT_EQ(page.stage(), 0);

    // Index 0 is the "rules" choice, as the check at the end confirms; a stopped test must leave
    // it selected.
    page.organizer_combo()->setCurrentIndex(0);
    const QString shown = page.context_view()->toPlainText();
    FakeReply slow = FakeReply::json(R"({"response": "太慢了", "done": true})");
    // An 8-second delay keeps the small model's answer pending long enough for the stop to land
    // inside the request.
    slow.delay_ms = 8000;
    server.route("POST", "/api/generate", slow);
    // Requests made so far, so the wait below can tell when the new test has reached the server.
    const qsizetype asked = server.request_count();
    page.start_organizer_benchmark();
    ASSERT_TRUE(testenv::wait_until([&] { return server.request_count() > asked; }));
    page.stop_generation();
    wait_idle(page);
    EXPECT_EQ(page.status_label()->text(), CreativeWorkflowPanel::STOPPED_STATUS);
    EXPECT_EQ(page.organizer_combo()->currentData().toString(), "rules");
    EXPECT_EQ(page.context_view()->toPlainText(), shown);
    // The stop adds no dialog; the only one is still the earlier missing-model box.
    EXPECT_EQ(prompts.message_boxes().size(), 1);
}

TEST(CreativeWorkflowWorkerTest, OutcomesAndTheStop) {
    struct Case {
        const char* name;
        CreativeWorkflowWorker::Job job;
        bool stop;
        QString outcome;
    };
    // Each case runs its own worker; the expected outcome is the last signal the handlers record.
    const QList<Case> cases = {
        {"result", [](const std::function<bool()>&) { return QVariant(7); }, false, "result planning 7"},
        {"error", [](const std::function<bool()>&) -> QVariant { throw RuntimeError("壞了"); }, false, "error 壞了"},
        {"cancelled", [](const std::function<bool()>&) -> QVariant { throw GenerationCancelledError("停"); }, false, "cancelled"},
        // A job that ignores its stop and returns: the result is dropped.
        {"result after a stop",
         [](const std::function<bool()>& cancel_check) {
             while (!cancel_check()) QThread::msleep(1);
             // This result comes after cancel(), so the worker must report a cancellation instead
             // of the value.
             return QVariant(8);
         },
         true, "cancelled"},
    };
    for (const Case& c : cases) {
        // The action is PLANNING, and result_ready reports it as "planning", as in "result
        // planning 7".
        CreativeWorkflowWorker worker(CreativeWorkflowWorker::PLANNING, c.job);
        QString outcome;
        QObject::connect(&worker, &CreativeWorkflowWorker::result_ready,
                         [&](const QString& action, const QVariant& value) { outcome = "result " + action + " " + value.toString(); });
        QObject::connect(&worker, &CreativeWorkflowWorker::error_occurred, [&](const QString& message) { outcome = "error " + message; });
        QObject::connect(&worker, &CreativeWorkflowWorker::generation_cancelled, [&] { outcome = "cancelled"; });
        QSignalSpy ended(&worker, &BackgroundJob::ended);
        // A second start while the first is running returns false.
        ASSERT_TRUE(worker.start()) << c.name;
        EXPECT_FALSE(worker.start()) << c.name;
        // Only the case that ignores its stop is cancelled; the other three end by themselves.
        if (c.stop) worker.cancel();
        // Waits up to 5 seconds for the ended signal, which each outcome must fire.
        ASSERT_TRUE(ended.wait(5000)) << c.name;
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

}  // namespace creative_workflow_panel_test
