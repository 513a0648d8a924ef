/*
 * Drives the AI creation panel through its own widgets, using a scripted prompter and a local
 * model server, then checks the conversation text, the status line, the draft area and the files
 * written to the book. Each test builds a fresh WorkspaceBook and a Page. The Page owns the
 * prompter, its scope, the server, the panel and a spy on novel_changed. Requests go in through
 * the request box and the send button, and Page::wait polls job_running until the job ends.
 * Chapter text and training records are read back from disk through the repositories, so a test
 * sees what was stored rather than what the panel holds.
 */
#include "app/ai_training/author_training_repository.h"
#include "app/chapters/novel_repository.h"
#include "app/novel_ai/workspace/unified_ai_creation_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/novel_workspace/model_server.h"
#include "tests/novel_workspace/workspace_book.h"
#include "tests/support/scripted_prompter.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace unified_ai_creation_panel_test {

using namespace workspace_book;

namespace {

// Members are built in declaration order, and the initialiser list relies on that order. The scope
// takes the prompter, the panel takes the server's provider, and the spy needs the panel. Moving a
// member above the one it uses would hand it an object not yet built.
struct Page {
    // prepare is moved into the panel as given, and an empty function is the default.
    // DirectWriteKeepsTheDraftOnShowUntilTheNewOneArrives makes it return false to show that a
    // false result stops direct writes, requests and accepts.
    explicit Page(const WorkspaceBook& book, std::function<bool()> prepare = {})
        : scope(prompts), panel(book.root, std::move(prepare), server.provider()), changed(&panel,
                                                                                   &UnifiedAICreationPanel::novel_changed) {}

    // Types a request, sends it and waits for its job to end.
    void ask(const QString& request) {
        panel.request_edit()->setPlainText(request);
        panel.send_button()->click();
        wait();
    }
    // Polls until no job runs; the ASSERT fails the test if testenv::wait_until gives up. A draft
    // left on show is not a running job: ask returns while is_busy is still true.
    void wait() { ASSERT_TRUE(testenv::wait_until([&] { return !panel.job_running(); })); }
    // Every entry opens with a 【 heading (【你】, 【Solvane AI】 or 【系統】), so cutting at the last one
    // keeps only the newest entry. After the chapter 2 query this gives "【Solvane AI】\n第 2 章《出城》：7
    // 字", without the request or the dashed rule before it.
    QString last_entry() const {
        const QString all = panel.conversation_edit()->toPlainText();
        return all.mid(all.lastIndexOf(QStringLiteral("【")));
    }
    // isVisibleTo asks whether a widget would be visible once the panel is, so this works on a
    // panel that is never shown. All four draft widgets must agree.
    bool draft_shown() const {
        return panel.draft_edit()->isVisibleTo(&panel) && panel.draft_label()->isVisibleTo(&panel) &&
               panel.accept_button()->isVisibleTo(&panel) && panel.reject_button()->isVisibleTo(&panel);
    }

    ScriptedPrompter prompts;
    ScopedPrompter scope;
    ModelServer server;
    UnifiedAICreationPanel panel;
    QSignalSpy changed;
};

// Reloads the novel store on each call and indexes chapters from zero, so chapter_text(book, 1) is
// the stored text of k2 (出城).
QString chapter_text(const WorkspaceBook& book, int index) {
    return NovelRepository(book.paths().novel()).load().chapters[index].content;
}

// Counts the records on disk. This is how the tests tell an accepted, unedited draft (no record)
// from an edited one (one record).
qsizetype training_records(const WorkspaceBook& book) {
    return AuthorTrainingRepository(book.paths().ai_training()).load_all().size();
}

}  // namespace

TEST(UnifiedAICreationPanelTest, AnswersDataQuestionsWithoutAModel) {
    WorkspaceBook book;
    Page page(book);
    EXPECT_EQ(page.panel.status_label()->text(), UnifiedAICreationPanel::READY_STATUS);
    EXPECT_FALSE(page.draft_shown());

    // Blanks do nothing and show nothing.
    page.panel.request_edit()->setPlainText(" \u3000\n");
    page.panel.send_button()->click();
    EXPECT_TRUE(page.prompts.shown.isEmpty());
    EXPECT_TRUE(page.panel.conversation_edit()->toPlainText().isEmpty());

    // Answered from the book's data. k2 holds 蘇晴等在城外。, which is seven characters counting the full
    // stop, hence 7 字. The request and the answer are separated by 36 box-drawing dashes.
    page.ask(QStringLiteral("第 2 章字數"));
    EXPECT_EQ(page.panel.conversation_edit()->toPlainText(),
              "【你】\n第 2 章字數\n\n" + QString(36, QChar(u'─')) + "\n\n【Solvane AI】\n第 2 章《出城》：7 字");
    const QString status = page.panel.status_label()->text();
    // The status names the route and its steps and says the data was rebuilt, then gives the
    // elapsed milliseconds and that no model was called. Only its fixed ends are checked because
    // the time varies.
    EXPECT_TRUE(status.startsWith("理解為：小說資料直接查詢｜章節索引 → 字數統計｜資料已更新｜")) << status.toStdString();
    EXPECT_TRUE(status.endsWith(" ms｜不需呼叫模型"));
    // After a handled request the box is emptied and the send button is enabled again.
    EXPECT_TRUE(page.panel.request_edit()->toPlainText().isEmpty());
    EXPECT_TRUE(page.panel.send_button()->isEnabled());

    // A number past the last chapter gets an answer, not a failure. The stores are unchanged, so
    // this second query uses the cache. Neither query reaches the model server.
    page.ask(QStringLiteral("第 9 章字數"));
    EXPECT_EQ(page.last_entry(), "【Solvane AI】\n找不到第 9 章；目前共有 3 章。");
    EXPECT_TRUE(page.panel.status_label()->text().contains("｜使用快取｜"));
    EXPECT_TRUE(page.server.server.requests().isEmpty());

    // A store that cannot be read during the rebuild is the request's failure.
    testenv::write_file(book.paths().characters(), "[");
    page.ask(QStringLiteral("列出人物"));
    EXPECT_TRUE(page.last_entry().startsWith("【Solvane AI】\n處理失敗：無法讀取人物資料："));
    EXPECT_EQ(page.panel.status_label()->text(), UnifiedAICreationPanel::FAILED_STATUS);
}

TEST(UnifiedAICreationPanelTest, CreativeAnswerAndTheBusyRefusal) {
    WorkspaceBook book;
    Page page(book);
    // held keeps the server from answering until release(), so the checks below run while the job
    // is still in flight.
    page.server.held = true;
    page.server.answer(QStringLiteral("三個轉折：一、斷劍重鑄。"));
    page.panel.request_edit()->setPlainText(QStringLiteral("幫我規劃下一章的劇情轉折。"));
    page.panel.send_button()->click();
    EXPECT_TRUE(page.panel.is_busy());
    EXPECT_FALSE(page.panel.send_button()->isEnabled());
    EXPECT_FALSE(page.panel.request_edit()->isEnabled());
    // While in flight, the status shows the route label (劇情推演) and that data is being gathered for
    // the AI.
    EXPECT_EQ(page.panel.status_label()->text(), "理解為：劇情推演｜正在整理資料並交給 AI...");

    // A second request or a direct write while the job runs is refused with a box.
    page.panel.request_edit()->setPlainText(QStringLiteral("林夜幾歲"));
    // send_request is called directly because the disabled button would ignore a click. Both
    // refusals show the same busy box, and the direct write also reports its refusal by returning
    // false.
    page.panel.send_request();
    EXPECT_FALSE(page.panel.start_direct_write("continue", "k1"));
    EXPECT_EQ(page.prompts.titles(), QStringList({"AI 正在工作", "AI 正在工作"}));
    EXPECT_EQ(page.prompts.shown[0].text, "請先等待目前工作完成。");

    page.server.release();
    page.wait();
    // Once released, the model's answer becomes the newest entry word for word. The status begins
    // with 回答完成, followed by the compute and consulted-data sections.
    EXPECT_EQ(page.last_entry(), "【Solvane AI】\n三個轉折：一、斷劍重鑄。");
    EXPECT_TRUE(page.panel.status_label()->text().startsWith("回答完成｜自動算力：")) << page.panel.status_label()->text().toStdString();
    EXPECT_TRUE(page.panel.status_label()->text().contains("｜已調閱："));
    EXPECT_FALSE(page.panel.is_busy());
    EXPECT_TRUE(page.panel.send_button()->isEnabled());
    // A creative answer writes nothing, so novel_changed never fires.
    EXPECT_EQ(page.changed.size(), 0);
}

TEST(UnifiedAICreationPanelTest, AcceptsUneditedAndEditedDraftsRejectsAndRefuses) {
    WorkspaceBook book;
    Page page(book);

    page.server.answer(QStringLiteral("林夜收劍。"));
    // A continuation of chapter 2 proposes the chapter's existing text, a blank line and the
    // model's answer. The entry is headed as a draft not yet written, and the panel stays busy
    // until the author accepts or rejects.
    page.ask(QStringLiteral("請續寫第 2 章，約 1,500 字"));
    ASSERT_TRUE(page.panel.pending_proposal());
    EXPECT_TRUE(page.draft_shown());
    EXPECT_TRUE(page.panel.is_busy());  // a draft on show waits for the author's answer
    EXPECT_EQ(page.panel.draft_edit()->toPlainText(), "蘇晴等在城外。\n\n林夜收劍。");
    EXPECT_EQ(page.last_entry(), "【Solvane AI（草稿，尚未寫入）】\n蘇晴等在城外。\n\n林夜收劍。");
    EXPECT_TRUE(page.panel.status_label()->text().startsWith("草稿完成"));

    // No to the question, then an emptied box: the draft stays and nothing is written.
    page.prompts.answers = {false};
    page.panel.accept_button()->click();
    const QString kept = page.panel.draft_edit()->toPlainText();
    page.panel.draft_edit()->setPlainText(" \u3000\n");
    // Each question takes one answer from prompts.answers, so the list is set again before every
    // accept.
    page.prompts.answers = {true};
    page.panel.accept_proposal();
    // The confirmation is asked even for the blank draft, and only after a yes is the blank
    // refused. That is why the confirm title appears twice before the blank-draft box.
    EXPECT_EQ(page.prompts.titles(), QStringList({"確認寫入正文", "確認寫入正文", "草稿不可空白"}));
    EXPECT_EQ(page.prompts.shown[0].text, "即將寫入《出城》。\n\n系統會先建立版本備份。確定接受這份草稿嗎？");
    EXPECT_EQ(page.prompts.shown[2].text, "請保留草稿內容，或按「不要這份草稿」。");
    EXPECT_TRUE(page.draft_shown());
    EXPECT_EQ(chapter_text(book, 1), "蘇晴等在城外。");

    // Unedited: written, no training record.
    page.panel.draft_edit()->setPlainText(kept);
    page.prompts.answers = {true};
    // Accepting the text exactly as proposed writes it, emits novel_changed once with k2, hides
    // the draft and frees the panel. With no difference between draft and proposal, no training
    // record is stored.
    page.panel.accept_proposal();
    EXPECT_EQ(chapter_text(book, 1), "蘇晴等在城外。\n\n林夜收劍。");
    EXPECT_EQ(training_records(book), 0);
    ASSERT_EQ(page.changed.size(), 1);
    EXPECT_EQ(page.changed[0][0].toString(), "k2");
    EXPECT_FALSE(page.draft_shown());
    EXPECT_FALSE(page.panel.is_busy());
    EXPECT_EQ(page.panel.status_label()->text(), "草稿已安全寫入正文，並建立版本備份。");
    EXPECT_EQ(page.last_entry(), "【系統】\n已寫入《出城》。");

    // Edited: written as edited, one approved revision record.
    page.server.answer(QStringLiteral("新的第三章。"));
    // A rewrite proposes only the model's text, not the old chapter plus it. Replacing the box's
    // text makes the accepted draft differ from the proposal. That stores one approved, enabled
    // revision record, which pairs the proposal with the author's version and quotes the request.
    page.ask(QStringLiteral("重寫第 3 章"));
    page.panel.draft_edit()->setPlainText(QStringLiteral("作者改過的第三章。"));
    page.prompts.answers = {true};
    page.panel.accept_proposal();
    EXPECT_EQ(chapter_text(book, 2), "作者改過的第三章。");
    const QList<TrainingRecord> records = AuthorTrainingRepository(book.paths().ai_training()).load_all();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].category, "revision");
    EXPECT_EQ(records[0].title, "《決戰》作者修改");
    EXPECT_EQ(records[0].original_text, "新的第三章。");
    EXPECT_EQ(records[0].revised_text, "作者改過的第三章。");
    EXPECT_EQ(records[0].evidence, "AI 創作中心｜需求：重寫第 3 章");
    EXPECT_EQ(records[0].status, "approved");
    EXPECT_TRUE(records[0].enabled);

    // Rejected: nothing written.
    page.server.answer(QStringLiteral("不要的草稿。"));
    page.ask(QStringLiteral("重寫第 1 章"));
    // The novel file's bytes are taken before rejecting, so the check below compares bytes and not
    // just chapter text.
    const QByteArray novel = testenv::read_file(book.paths().novel());
    page.panel.reject_button()->click();
    EXPECT_FALSE(page.draft_shown());
    EXPECT_FALSE(page.panel.pending_proposal());
    EXPECT_EQ(page.panel.status_label()->text(), "草稿已捨棄，正文沒有變更。");
    EXPECT_EQ(testenv::read_file(book.paths().novel()), novel);

    // A new chapter's draft reports the new chapter's id, not the one it started from.
    page.server.answer(QStringLiteral("第四章的正文。"));
    // 寫下一章 makes a new chapter: the proposal is titled 第 4 章, and accepting appends a fourth
    // chapter. The signal carries that new chapter's stored id rather than k3's. The draft is
    // unedited, so the record count stays at 1.
    page.ask(QStringLiteral("寫下一章"));
    EXPECT_EQ(page.panel.pending_proposal()->title(), "第 4 章");
    page.prompts.answers = {true};
    page.panel.accept_proposal();
    const NovelDocument written = NovelRepository(book.paths().novel()).load();
    ASSERT_EQ(written.chapters.size(), 4);
    EXPECT_EQ(page.changed.last()[0].toString(), written.chapters[3].chapter_id);
    EXPECT_EQ(training_records(book), 1);
}

TEST(UnifiedAICreationPanelTest, AChapterOpeningWithBlanksKeepsThemAndIsNotAnEdit) {
    WorkspaceBook book;
    book.novel({chapter("k1", "雨夜", "\u3000\u3000林夜走進城門。")});
    Page page(book);
    // Leading ideographic spaces pass through the draft box unchanged. The accepted text therefore
    // equals the proposal and counts as unedited: the opening keeps its spaces and no training
    // record is made.
    page.server.answer(QStringLiteral("雨停了。"));
    page.ask(QStringLiteral("續寫"));
    EXPECT_EQ(page.panel.draft_edit()->toPlainText(), "\u3000\u3000林夜走進城門。\n\n雨停了。");
    page.prompts.answers = {true};
    page.panel.accept_proposal();
    EXPECT_EQ(chapter_text(book, 0), "\u3000\u3000林夜走進城門。\n\n雨停了。");
    EXPECT_EQ(training_records(book), 0);
}

// The draft box gives back a no-break space as a space and CR, CR LF, U+2028 and U+2029 as LF: a
// draft holding one is written as proposed when accepted untouched, and an edit elsewhere keeps it.
TEST(UnifiedAICreationPanelTest, CharactersTheBoxNormalisesAreWrittenAsProposed) {
    // Five characters, each run untouched and edited, make ten runs. Each run gets a fresh book
    // and Page, so records and signals from one run cannot leak into the next.
    const struct {
        const char* name;
        QString character;
    } cases[] = {
        {"no-break space", QStringLiteral("\u00a0")}, {"CR", QStringLiteral("\r")},
        {"CR LF", QStringLiteral("\r\n")},          {"line separator", QStringLiteral("\u2028")},
        {"paragraph separator", QStringLiteral("\u2029")},
    };
    for (const auto& c : cases) {
        for (const bool edit : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (edit ? " / edited" : " / untouched"));
            WorkspaceBook book;
            const QString opening = QStringLiteral("林夜走進城門。") + c.character + QStringLiteral("雨還在下。");
            book.novel({chapter("k1", "雨夜", opening)});
            Page page(book);
            page.server.answer(QStringLiteral("雨停了。"));
            page.ask(QStringLiteral("續寫"));
            ASSERT_TRUE(page.panel.pending_proposal());
            const QString proposed = page.panel.pending_proposal()->proposed_content();
            ASSERT_TRUE(proposed.startsWith(opening)) << proposed.toStdString();
            // Guards the premise: if the box stopped changing the character, the untouched run
            // would pass without testing anything.
            ASSERT_NE(page.panel.draft_edit()->toPlainText(), proposed) << "the box does change this character";
            // The edit appends at the end, away from the changed character.
            if (edit) {
                page.panel.draft_edit()->moveCursor(QTextCursor::End);
                page.panel.draft_edit()->insertPlainText(QStringLiteral("風也停了。"));
            }
            page.prompts.answers = {true};
            page.panel.accept_proposal();
            const QString written = chapter_text(book, 0);
            const QList<TrainingRecord> records = AuthorTrainingRepository(book.paths().ai_training()).load_all();
            // Untouched, the stored text is the proposal with its original character, not the
            // box's version, and no record is made. Edited, the stored text is the proposal plus
            // the addition, so the character is still kept, and the record's original is the
            // proposal.
            if (!edit) {
                EXPECT_EQ(written, proposed);
                EXPECT_TRUE(records.isEmpty());
            } else {
                EXPECT_EQ(written, proposed + QStringLiteral("風也停了。"));
                ASSERT_EQ(records.size(), 1);
                EXPECT_EQ(records[0].original_text, proposed);
                EXPECT_EQ(records[0].revised_text, written);
            }
            EXPECT_EQ(page.changed.size(), 1);
        }
    }
}

TEST(UnifiedAICreationPanelTest, ReportsFailuresWithoutWriting) {
    WorkspaceBook book;
    Page page(book);
    const testenv::Files stores = book.stores();
    struct Case {
        const char* request;
        const char* message;
    };
    // A number outside the book is refused for a continuation or a rewrite, never moved to the last chapter.
    const Case cases[] = {
        {"重寫第 99 章", "處理失敗：找不到第 99 章；目前共有 3 章。"},
        {"續寫第0章", "處理失敗：找不到第 0 章；目前共有 3 章。"},
        {"續寫第 1234567890123456789012345678901234567890 章",
         "處理失敗：找不到第 1234567890123456789012345678901234567890 章；目前共有 3 章。"},
    };
    // One Page serves every case. Each case fails before any model call, as the empty request list
    // after the loop confirms, and the 40-digit number is echoed whole in its message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        page.ask(QString::fromUtf8(c.request));
        EXPECT_EQ(page.last_entry(), "【Solvane AI】\n" + QString::fromUtf8(c.message));
        EXPECT_EQ(page.panel.status_label()->text(), UnifiedAICreationPanel::FAILED_STATUS);
    }
    EXPECT_TRUE(page.server.server.requests().isEmpty());

    // An unreadable novel when a job starts is that request's failure, not a crash.
    testenv::write_file(book.paths().novel(), "{");
    // Both a chapter write and a creative request read the novel first, so both fail with the
    // novel read-error prefix, and nothing is signalled as changed.
    for (const char* request : {"續寫", "幫我規劃劇情"}) {
        page.ask(QString::fromUtf8(request));
        EXPECT_TRUE(page.last_entry().startsWith("【Solvane AI】\n處理失敗：無法讀取小說資料：")) << page.last_entry().toStdString();
    }
    EXPECT_EQ(page.changed.size(), 0);

    // A book without chapters has nothing to continue.
    book.novel({});
    page.ask(QStringLiteral("續寫"));
    // An empty chapter list ends in a failure entry and leaves the panel free for the next
    // request.
    EXPECT_EQ(page.last_entry(), "【Solvane AI】\n處理失敗：目前沒有可續寫或重寫的章節。");
    EXPECT_FALSE(page.panel.is_busy());
}

TEST(UnifiedAICreationPanelTest, AnEngineThatCannotBeBuiltFailsItsRequestOnly) {
    WorkspaceBook book;
    // The broken custom-categories store is written before the Page exists, so the panel is built
    // on top of it. Only building the engine for a request fails: once for a creative request and
    // once for a continuation. The panel is not left busy.
    testenv::write_file(book.paths().custom_categories(), "{");
    Page page(book);
    page.ask(QStringLiteral("幫我規劃劇情"));
    EXPECT_TRUE(page.last_entry().startsWith("【Solvane AI】\n處理失敗：")) << page.last_entry().toStdString();
    page.ask(QStringLiteral("續寫"));
    EXPECT_TRUE(page.last_entry().startsWith("【Solvane AI】\n處理失敗："));
    EXPECT_FALSE(page.panel.is_busy());
}

TEST(UnifiedAICreationPanelTest, DirectWriteKeepsTheDraftOnShowUntilTheNewOneArrives) {
    WorkspaceBook book;
    bool ready = true;
    // ready is captured by reference, so flipping it later changes what the panel's prepare call
    // returns.
    Page page(book, [&] { return ready; });
    page.server.answer(QStringLiteral("舊草稿。"));
    page.ask(QStringLiteral("重寫第 1 章"));
    ASSERT_EQ(page.panel.pending_proposal()->proposed_content(), "舊草稿。");

    page.server.held = true;
    page.server.answer(QStringLiteral("新草稿。"));
    // Given a blank fourth argument, the conversation shows a stock rewrite request. The direct
    // write of k2 starts while the k1 draft still stands, and that draft stays in the box until
    // the new answer arrives. After that the proposal points at k2.
    EXPECT_TRUE(page.panel.start_direct_write("rewrite", "k2", QString(), QStringLiteral("  ")));
    EXPECT_TRUE(page.panel.conversation_edit()->toPlainText().endsWith("【你】\n請保留既定事實並重寫這一章"));
    EXPECT_EQ(page.panel.status_label()->text(), "理解為：章節 AI 寫作｜正在依正典資料產生安全草稿...");
    EXPECT_EQ(page.panel.draft_edit()->toPlainText(), "舊草稿。");
    EXPECT_TRUE(page.draft_shown());
    page.server.release();
    page.wait();
    EXPECT_EQ(page.panel.pending_proposal()->proposed_content(), "新草稿。");
    EXPECT_EQ(page.panel.pending_proposal()->chapter_id(), QString("k2"));

    // A flush that fails stops a direct write, a request and an accept without a box of the page.
    ready = false;
    // With prepare returning false, each action stops silently: no box appears, the request text
    // stays in its box, and the draft remains on show.
    EXPECT_FALSE(page.panel.start_direct_write("continue", "k1"));
    page.panel.request_edit()->setPlainText(QStringLiteral("林夜幾歲"));
    page.panel.send_request();
    page.panel.accept_proposal();
    EXPECT_TRUE(page.prompts.shown.isEmpty());
    EXPECT_EQ(page.panel.request_edit()->toPlainText(), "林夜幾歲");
    EXPECT_TRUE(page.draft_shown());
}

}  // namespace unified_ai_creation_panel_test
