/*
 * Drives StoryDesignPanel through its two routes for analysing the book's own chapters. The fast
 * route is a rule-based scan that can import directly, and the AI route hands a rule-generated
 * evidence packet to the provider, previews the proposal and merges the chosen categories into the
 * story design. Each dialog is answered by a queue of author steps run from
 * on_analysis_dialog_shown, and each message box by a scripted prompter that records it. The tests
 * check which dialogs and boxes appear and in what order, what the provider receives, when
 * snapshots land in the analysis history folder, and that the stored design bytes stay unchanged
 * after a cancel or failure.
 */
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/story_design/article_fast_analyzer.h"
#include "app/story_design/story_analysis_dialog.h"
#include "app/story_design/story_design_panel.h"
#include "tests/story_design/story_design_fixtures.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/scripted_provider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

using story_design_test::beat;

namespace {

// A prompter that lets a test act at the moment a question is asked (before it is answered).
class AnalysisFlowPrompter : public ScriptedPrompter {
public:
    // on_question runs before the scripted answer is taken, so a test can change files between the
    // question and the write that follows it.
    std::function<void(const QString& title)> on_question;
    bool question(QWidget* parent, const QString& title, const QString& text, bool default_yes) override {
        // Every question on these routes must default to No, and this check fails the test
        // otherwise.
        EXPECT_FALSE(default_yes) << title.toStdString();
        if (on_question) on_question(title);
        return ScriptedPrompter::question(parent, title, text, default_yes);
    }
};

using AnalysisAuthorStep = std::function<void(QDialog&)>;

AnalysisAuthorStep accept_dialog() {
    return [](QDialog& dialog) { dialog.accept(); };
}
AnalysisAuthorStep reject_dialog() {
    return [](QDialog& dialog) { dialog.reject(); };
}
AnalysisAuthorStep go_deep() {
    // dynamic_cast on a reference throws std::bad_cast if the step meets another kind of dialog,
    // so a step queued in the wrong place fails the test.
    return [](QDialog& dialog) { dynamic_cast<FastAnalysisResultDialog&>(dialog).deep_analysis_button->click(); };
}
AnalysisAuthorStep import_directly() {
    return [](QDialog& dialog) { dynamic_cast<FastAnalysisResultDialog&>(dialog).direct_import_button->click(); };
}
// Ticks exactly the given categories (and the overwrite box as given), then confirms.
AnalysisAuthorStep confirm_preview(const QStringList& options, bool overwrite = false) {
    // The options are captured by value because the step runs later, when the panel shows the
    // preview. Every box in option_boxes is set, so boxes the preview ticks by default are cleared
    // unless they are listed.
    return [options, overwrite](QDialog& dialog) {
        auto& preview = dynamic_cast<StoryProposalPreviewDialog&>(dialog);
        for (const auto& [option, box] : preview.option_boxes) box->setChecked(options.contains(option));
        preview.overwrite_box->setChecked(overwrite);
        preview.confirm_button->click();
    };
}

// These are the keys of the preview's option boxes, in the order selected_options() returns them
// when all are ticked.
const QStringList ALL_ANALYSIS_OPTIONS{"blueprint", "style", "beats", "foreshadows"};
const QString ANALYSIS_CHAPTER_TEXT = QStringLiteral(
    "林霧走進港口。她發現了一把古老的鑰匙，那是母親留下的秘密。\n\n"
    "「我們必須在天亮前離開。」阿岳說。她決定相信他。");
// The AI's answer: one beat "出發" and one new beat "抵達", a foreshadow and a blueprint field.
const QString ANALYSIS_ANSWER = QStringLiteral(
    R"({"blueprint": {"premise": "港口少女尋找母親的秘密"}, "style": {"tone": "冷靜"},)"
    R"( "beats": [{"title": "出發", "order": 1, "purpose": "AI 的出發目的"}, {"title": "抵達", "order": 2, "purpose": "抵達霧港"}],)"
    R"( "foreshadows": [{"title": "古老的鑰匙", "status": "planted", "importance": 4}], "warnings": []})");

class StoryDesignAnalysisTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Members are initialised in declaration order: folder exists before book is created in it,
    // and paths reads book.
    QString book = BookManager::create_book(folder.path(), QStringLiteral("霧港"));
    BookPaths paths{book};
    AnalysisFlowPrompter prompts;
    // prompt_scope is declared after prompts, so it is built from a prompter that already exists
    // and is destroyed before it.
    ScopedPrompter prompt_scope{prompts};
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    // prepare_calls counts calls of the callback the panel gets as its chapter-editor save step.
    // Returning true lets the route go on.
    int prepare_calls = 0;
    std::unique_ptr<StoryDesignPanel> panel;
    // What the author does in each analysis dialog, in order, and the titles of those shown.
    QList<AnalysisAuthorStep> author;
    QStringList dialogs_shown;

    // Writes one chapter with text and a summary. The tests that loop over cases call SetUp again
    // to reset the chapters.
    void SetUp() override { write_chapters({Chapter(QStringLiteral("出發"), ANALYSIS_CHAPTER_TEXT, QStringLiteral("林霧離開家"))}); }

    void write_chapters(const QList<Chapter>& chapters) const {
        NovelRepository(paths.novel()).save(NovelDocument(QStringLiteral("霧港"), chapters));
    }
    void write_design(const StoryDesignDocument& design) const { StoryDesignRepository(paths.story_design()).save(design); }
    StoryDesignDocument stored_design() const { return StoryDesignRepository(paths.story_design()).load(); }
    // Raw bytes are compared so that even a rewrite with equal content counts as a change.
    QByteArray design_bytes() const { return testenv::read_file(paths.story_design()); }
    // Only files are listed, so the count is the number of snapshots written.
    QStringList snapshots() const { return QDir(paths.story_analysis_history_dir()).entryList(QDir::Files); }

    void open_page() {
        panel = std::make_unique<StoryDesignPanel>(StoryDesignRepository(paths.story_design()), book, provider, [this] {
            ++prepare_calls;
            return true;
        });
        // Every analysis dialog passes through here and is answered by the next queued step. An
        // unexpected dialog fails the test and is rejected, so the route ends instead of waiting
        // on it.
        panel->on_analysis_dialog_shown = [this](QDialog* dialog) {
            dialogs_shown << dialog->windowTitle();
            if (author.isEmpty()) {
                ADD_FAILURE() << "unexpected dialog " << dialog->windowTitle().toStdString();
                dialog->reject();
                return;
            }
            author.takeFirst()(*dialog);
        };
    }
    bool wait_idle() const {
        // qWaitFor spins the event loop, so the worker's signals are delivered while waiting for
        // the panel to go idle, for up to 10 s.
        return QTest::qWaitFor([this] { return !panel->is_busy(); }, 10000);
    }
    // Runs the AI route from the fast scan of the whole book up to the end of the result's handling.
    void run_deep_route(const QList<AnalysisAuthorStep>& after_handoff) {
        // The steps accept the fast scope dialog, choose deep analysis in the result dialog and
        // accept the handoff; after_handoff then answers the AI preview.
        author = QList<AnalysisAuthorStep>{accept_dialog(), go_deep(), accept_dialog()} + after_handoff;
        panel->fast_own_button->click();
        ASSERT_TRUE(wait_idle());
    }
    void run_fast_import(const QList<AnalysisAuthorStep>& at_preview) {
        // There is no wait here, and the tests read the results right after the click.
        author = QList<AnalysisAuthorStep>{accept_dialog(), import_directly()} + at_preview;
        panel->fast_own_button->click();
    }
    // Every box and status line shown, for the checks that no text claims what did not happen.
    QStringList every_text_shown() const {
        QStringList texts{panel->save_status->text()};
        for (const auto& shown : prompts.shown) texts << shown.title << shown.text;
        return texts;
    }
};

// A chapter holding only an ASCII space, a newline and a full-width space counts as having no
// text, and both own-text buttons show the same information box.
TEST_F(StoryDesignAnalysisTest, ABookWithoutTextOffersOnlyTheOutsideFile) {
    write_chapters({Chapter(QStringLiteral("空白章"), QStringLiteral(" \n　"))});
    open_page();
    panel->fast_own_button->click();
    panel->analyze_own_button->click();
    ASSERT_EQ(prompts.shown.size(), 2);
    for (const auto& shown : prompts.shown) {
        EXPECT_EQ(shown.kind, "information");
        EXPECT_EQ(shown.title, QStringLiteral("沒有可分析的文章"));
        EXPECT_EQ(shown.text, QStringLiteral("請先在章節頁面建立並儲存正文。"));
    }
    EXPECT_TRUE(dialogs_shown.isEmpty());
    // Only the AI route saves the chapter editor first.
    EXPECT_EQ(prepare_calls, 1);

    prompts.shown.clear();
    // The upper-case .TXT extension is accepted. The header below shows 1 unit re-analysed and 0
    // taken from the cache, and the design bytes stay as they were.
    const QString outside = folder.file(QStringLiteral("外部文章.TXT"));
    testenv::write_file(outside, QStringLiteral("第一章 海\n她看海。她看海很久很久。\n").toUtf8());
    const QByteArray design_before = design_bytes();
    // The queued answer is the path returned by the open-file box.
    prompts.answers << outside;
    author << [](QDialog& dialog) {
        auto& result = dynamic_cast<FastAnalysisResultDialog&>(dialog);
        EXPECT_EQ(result.direct_import_button, nullptr);
        EXPECT_EQ(result.deep_analysis_button, nullptr);
        EXPECT_TRUE(result.header_label->text().startsWith(QStringLiteral("外部文章.TXT｜重新分析 1｜沿用快取 0｜")));
        EXPECT_TRUE(result.notice_label->text().endsWith(QStringLiteral("外部文章只分析，不會收入目前新書。")));
        result.close_button->click();
    };
    // For an outside file the result dialog has no import or deep buttons, only close.
    panel->fast_external_button->click();
    EXPECT_EQ(dialogs_shown, QStringList{QStringLiteral("文章快速分析結果")});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "open");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("選擇外部文章（只分析，不收入目前新書）"));
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("外部文章快速分析完成｜重分析 1｜快取 0｜未寫入目前新書"));
    EXPECT_EQ(design_bytes(), design_before);

    // A file that cannot be scanned ends in the box, before any dialog.
    prompts.answers << folder.file(QStringLiteral("文件.docx"));
    panel->fast_external_button->click();
    EXPECT_EQ(prompts.shown.last().title, QStringLiteral("外部文章快速分析失敗"));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("外部快速分析目前支援 TXT 與 Markdown 檔案。"));
    EXPECT_EQ(dialogs_shown.size(), 1);
}

TEST_F(StoryDesignAnalysisTest, TheScansStopAtTheirErrorsBeforeAnyDialogOrCall) {
    open_page();
    // A form edit that cannot be saved stops both routes; the chapter editor is then not asked.
    qobject_cast<QPlainTextEdit*>(panel->style_editors.value("tone"))->setPlainText(QStringLiteral("冷"));
    {
        const ScopedWriteFailure full_disk(paths.story_design(), ENOSPC);
        panel->fast_own_button->click();
        panel->analyze_own_button->click();
    }
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("故事設計儲存失敗"), QStringLiteral("故事設計儲存失敗")}));
    EXPECT_EQ(prepare_calls, 0);
    // Once the failure scope ends, the pending edit can still be written, so the failed attempts
    // did not lose it.
    ASSERT_TRUE(panel->flush_pending());

    // The chapter editor's save failing stops the AI route silently (it has shown its box).
    prompts.shown.clear();
    // A save callback that returns false ends the AI route with no box and no dialog.
    panel = std::make_unique<StoryDesignPanel>(StoryDesignRepository(paths.story_design()), book, provider, [] { return false; });
    panel->on_analysis_dialog_shown = [this](QDialog* dialog) { dialogs_shown << dialog->windowTitle(); dialog->reject(); };
    panel->analyze_own_button->click();
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_TRUE(dialogs_shown.isEmpty());

    // The scan cannot keep its cache: the fast route shows it as a failure, the AI route as a warning.
    open_page();
    // A file standing where the cache folder should be makes the scan fail. Both routes carry the
    // same message, but the fast route shows it as critical and the AI route as a warning.
    testenv::write_file(paths.article_analysis_cache_dir(), "not a folder");
    // The selection dialog is the AI route's first dialog; pressing start lets the scan run and
    // hit the cache error.
    author = {accept_dialog(), [](QDialog& dialog) {
                  dynamic_cast<StoryAnalysisSelectionDialog&>(dialog).start_button->click();
              }};
    panel->fast_own_button->click();
    panel->analyze_own_button->click();
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].kind, "critical");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("快速分析失敗"));
    EXPECT_EQ(prompts.shown[1].kind, "warning");
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("無法開始分析"));
    EXPECT_EQ(prompts.shown[0].text, prompts.shown[1].text);
    EXPECT_FALSE(prompts.shown[0].text.isEmpty());

    // Unreadable chapters.
    prompts.shown.clear();
    dialogs_shown.clear();
    // With the chapter file broken, neither route reaches a dialog or the provider.
    testenv::write_file(paths.novel(), "{broken");
    panel->fast_own_button->click();
    panel->analyze_own_button->click();
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("無法讀取自己的文章"), QStringLiteral("無法讀取自己的文章")}));
    EXPECT_TRUE(dialogs_shown.isEmpty());
    EXPECT_TRUE(provider->calls().isEmpty());

    // A scan of an outside file is never taken in.
    const QString outside = folder.file(QStringLiteral("外部.md"));
    testenv::write_file(outside, QStringLiteral("# 海\n她看海很久很久。\n").toUtf8());
    // The cache file is removed first so the outside scan itself can run.
    QFile::remove(paths.article_analysis_cache_dir());
    prompts.shown.clear();
    // Feeds an outside-file scan straight into the fast import preview, which must refuse it with
    // a warning.
    panel->_preview_fast_story_import(ArticleFastAnalyzer(book).analyze_external_file(outside));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "warning");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("無法快速收錄"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("快速收錄只支援目前新書自己的文章。"));
}

TEST_F(StoryDesignAnalysisTest, TheScopeListsOfOneChapterHaveNoWholeBookItem) {
    // The blank chapter is left out of both combo boxes, and with one chapter left there is no
    // whole-book entry. The remaining chapter is five characters including a space, and it is
    // listed as about 4, so the space is not counted.
    write_chapters({Chapter(QStringLiteral("出發"), QStringLiteral("她 走了。")), Chapter(QStringLiteral("空白"), QStringLiteral("  "))});
    const NovelDocument novel = NovelRepository(paths.novel()).load();
    const auto items = [](const QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
        return texts;
    };
    FastAnalysisScopeDialog scope(novel);
    StoryAnalysisSelectionDialog selection(novel);
    for (const QComboBox* box : {scope.scope_box, selection.scope_box})
        EXPECT_EQ(items(box), QStringList{QStringLiteral("出發｜約 4 字")});
    EXPECT_EQ(scope.chapter_id(), novel.chapters[0].chapter_id);
    EXPECT_EQ(selection.author_edit->text(), QStringLiteral("自己"));
    EXPECT_EQ(selection.genre_edit->placeholderText(), QStringLiteral("可留白，由 AI 從文章分析"));

    // values() trims both ASCII and full-width spaces from the author and genre.
    selection.author_edit->setText(QStringLiteral("  林霧 "));
    selection.genre_edit->setText(QStringLiteral("　奇幻 "));
    const StoryAnalysisRequest request = selection.values();
    EXPECT_EQ(request.author, QStringLiteral("林霧"));
    EXPECT_EQ(request.genre, QStringLiteral("奇幻"));
    EXPECT_EQ(request.chapter_id, novel.chapters[0].chapter_id);
}

TEST_F(StoryDesignAnalysisTest, TheResultOfOwnChaptersEndsWith20Or21AndAnOutsideFileOnlyCloses) {
    const ArticleFastAnalysis analysis = ArticleFastAnalyzer(book).analyze_document(NovelRepository(paths.novel()).load());
    const struct {
        const char* button;
        QPushButton* FastAnalysisResultDialog::*member;
        int result;
    } cases[] = {
        {"direct", &FastAnalysisResultDialog::direct_import_button, FastAnalysisResultDialog::DIRECT_IMPORT},
        {"deep", &FastAnalysisResultDialog::deep_analysis_button, FastAnalysisResultDialog::DEEP_ANALYSIS},
        {"close", &FastAnalysisResultDialog::close_button, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        FastAnalysisResultDialog dialog(analysis, true);
        // The result is set to -1 first, so the 0 from close is known to come from the click and
        // not from the starting value.
        dialog.setResult(-1);
        (dialog.*c.member)->click();
        EXPECT_EQ(dialog.result(), c.result);
    }
    // 20 and 21 lie outside QDialog's Rejected (0) and Accepted (1), so the panel can tell both
    // buttons apart from a plain accept or reject.
    EXPECT_EQ(FastAnalysisResultDialog::DIRECT_IMPORT, 20);
    EXPECT_EQ(FastAnalysisResultDialog::DEEP_ANALYSIS, 21);
    FastAnalysisResultDialog own(analysis, true);
    EXPECT_EQ(own.direct_import_button->text(), QStringLiteral("只收錄確定資料（不使用 AI）"));
    EXPECT_EQ(own.deep_analysis_button->text(), QStringLiteral("交給 AI 深度分析後收錄"));
    EXPECT_EQ(own.text_view->toPlainText(), analysis.evidence_text());
    EXPECT_TRUE(own.text_view->isReadOnly());
    EXPECT_EQ(own.notice_label->text(),
              QStringLiteral("這是無 AI 的快速證據預覽；沒有修改任何正式小說資料。若要收錄，請按下方按鈕繼續 AI 深度分析；AI "
                             "結果仍會先預覽，只有再次確認後才會寫入故事設計。"));
}

TEST_F(StoryDesignAnalysisTest, TheHandoffHeaderCountsThePacketAndItsReduction) {
    ArticleFastAnalysis analysis;
    UnitAnalysis unit;
    unit.characters = 12345;
    analysis.units << unit;
    const QString packet(1000, QLatin1Char('x'));
    EvidenceHandoffDialog dialog(analysis, packet);
    // 1000 of 12345 characters is about 8.1%, so the reduction is 91.9%. Both counts are shown
    // with thousands separators.
    EXPECT_EQ(dialog.header_label->text(), QStringLiteral("第一階段已完成：原文約 12,345 字 → 證據包 1,000 字｜縮減約 91.9%"));
    EXPECT_EQ(dialog.text_view->toPlainText(), packet);
    const struct {
        qint64 characters, packet;
        double percent;
    } cases[] = {{0, 500, 0.0}, {400, 1000, 0.0}, {1000, 250, 75.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(EvidenceHandoffDialog::reduction_percent(c.characters, c.packet), c.percent);
}

TEST_F(StoryDesignAnalysisTest, TheDeepRouteFromTheFastResultGoesStraightToTheHandoff) {
    open_page();
    // A cancelled handoff makes no call.
    author = {accept_dialog(), go_deep(), reject_dialog()};
    panel->fast_own_button->click();
    EXPECT_EQ(dialogs_shown, (QStringList{QStringLiteral("自己的文章快速分析"), QStringLiteral("文章快速分析結果"),
                                          QStringLiteral("第一階段完成｜確認交給 AI 深度分析")}));
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("已取消第二階段，沒有呼叫 AI"));
    EXPECT_TRUE(provider->calls().isEmpty());
    EXPECT_FALSE(panel->is_busy());
    EXPECT_TRUE(prompts.shown.isEmpty());

    dialogs_shown.clear();
    provider->add(ScriptedProvider::answer(ANALYSIS_ANSWER));
    QString evidence_shown;
    run_deep_route({[&](QDialog& dialog) {
        // The preview is shown while the panel still counts as busy. Its counts match
        // ANALYSIS_ANSWER: two beats and one foreshadow, with all four categories ticked and
        // overwrite off.
        EXPECT_TRUE(panel->is_busy());
        auto& preview = dynamic_cast<StoryAnalysisPreviewDialog&>(dialog);
        EXPECT_EQ(preview.header_label->text(),
                  QStringLiteral("霧港｜出發｜出發｜故事藍圖 1｜文筆風格 1｜大綱節點 2｜伏筆 1"));
        EXPECT_EQ(preview.selected_options(), ALL_ANALYSIS_OPTIONS);
        EXPECT_FALSE(preview.overwrite_existing());
        preview.cancel_button->click();
    }});
    EXPECT_EQ(dialogs_shown.size(), 4);
    EXPECT_EQ(dialogs_shown.last(), QStringLiteral("故事引擎分析收入預覽"));
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("已取消加入，故事引擎沒有變更"));
    // The request of the fast route: the author "自己", no genre, the scope chosen in the scan.
    ASSERT_TRUE(panel->_analysis_request.has_value());
    EXPECT_EQ(panel->_analysis_request->author, QStringLiteral("自己"));
    EXPECT_EQ(panel->_analysis_request->genre, QString());
    ASSERT_EQ(provider->calls().size(), 1);
    // The prompt carries the rule-generated evidence packet, not the raw chapter text alone.
    EXPECT_TRUE(provider->calls()[0].prompt.contains(QStringLiteral("--- BEGIN RULE-GENERATED EVIDENCE PACKET ---")));
    // The chapter editor is not asked to save on this route.
    EXPECT_EQ(prepare_calls, 0);
    // A cancelled preview writes no snapshot and does not even create the history folder.
    EXPECT_FALSE(QFile::exists(paths.story_analysis_history_dir()));
    EXPECT_TRUE(panel->fast_own_button->isEnabled());
    EXPECT_FALSE(panel->stop_analysis_button->isEnabled());
}

TEST_F(StoryDesignAnalysisTest, ABlankAuthorStopsBeforeTheHandoff) {
    open_page();
    author = {[](QDialog& dialog) {
        auto& selection = dynamic_cast<StoryAnalysisSelectionDialog&>(dialog);
        // An author of only an ASCII space and a full-width space trims to empty. The check runs
        // after the chapter-editor save, so prepare_calls is 1 while the provider is never called.
        selection.author_edit->setText(QStringLiteral(" 　"));
        selection.start_button->click();
    }};
    panel->analyze_own_button->click();
    EXPECT_EQ(dialogs_shown, QStringList{QStringLiteral("分析自己的文章加入故事引擎")});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "warning");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("無法準備收錄"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請輸入作者名稱。"));
    EXPECT_EQ(prepare_calls, 1);
    EXPECT_TRUE(provider->calls().isEmpty());
    EXPECT_FALSE(panel->is_busy());
}

TEST_F(StoryDesignAnalysisTest, AResultWhoseChaptersChangedMeanwhileIsDropped) {
    const struct {
        const char* name;
        std::function<void(Chapter&)> edit;
        // stale tells whether the edit must invalidate the result: text and title edits do, a
        // summary edit does not.
        bool stale;
    } cases[] = {
        {"text", [](Chapter& chapter) { chapter.content += QStringLiteral("新的一句。"); }, true},
        {"title", [](Chapter& chapter) { chapter.title = QStringLiteral("啟程"); }, true},
        {"summary", [](Chapter& chapter) { chapter.summary = QStringLiteral("另一個摘要"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp rewrites the original chapter and open_page builds a new panel, so each case
        // starts afresh.
        SetUp();
        prompts.shown.clear();
        dialogs_shown.clear();
        open_page();
        const QByteArray design_before = design_bytes();
        // The held answer keeps the provider waiting, so the chapter edit lands between the
        // handoff and the answer.
        provider->add(ScriptedProvider::held_answer(ANALYSIS_ANSWER));
        author = {[](QDialog& dialog) {
                      auto& selection = dynamic_cast<StoryAnalysisSelectionDialog&>(dialog);
                      selection.author_edit->setText(QStringLiteral("林霧"));
                      selection.start_button->click();
                  },
                  accept_dialog()};
        // A case that is not stale reaches the preview, which is rejected so nothing is merged.
        if (!c.stale) author << reject_dialog();
        panel->analyze_own_button->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return provider->waiting(); }, 10000));
        EXPECT_TRUE(panel->is_busy());
        EXPECT_FALSE(panel->analyze_own_button->isEnabled());
        EXPECT_TRUE(panel->stop_analysis_button->isEnabled());
        // The author edits the chapter while the AI works.
        NovelDocument novel = NovelRepository(paths.novel()).load();
        c.edit(novel.chapters[0]);
        NovelRepository(paths.novel()).save(novel);
        provider->release();
        ASSERT_TRUE(wait_idle());
        if (c.stale) {
            ASSERT_EQ(prompts.shown.size(), 1);
            EXPECT_EQ(prompts.shown[0].kind, "warning");
            EXPECT_EQ(prompts.shown[0].title, QStringLiteral("文章已經變更"));
            EXPECT_EQ(prompts.shown[0].text,
                      QStringLiteral("第一階段整理後，選擇的文章內容又被修改。舊分析已作廢，請重新執行兩段式分析。"));
            EXPECT_EQ(panel->save_status->text(), QStringLiteral("文章已變更，AI 分析結果未收入"));
            EXPECT_EQ(dialogs_shown.size(), 2);
        } else {
            EXPECT_TRUE(prompts.shown.isEmpty());
            EXPECT_EQ(dialogs_shown.last(), QStringLiteral("故事引擎分析收入預覽"));
        }
        // Every queued author step must have been used.
        EXPECT_TRUE(author.isEmpty());
        EXPECT_EQ(design_bytes(), design_before);
    }
}

TEST_F(StoryDesignAnalysisTest, NoTickedBoxWritesNothingNotEvenASnapshot) {
    open_page();
    const QByteArray design_before = design_bytes();
    // The fast import runs first, so prompts.shown[0] is its box and [1] is the AI route's box;
    // each route words its message differently.
    run_fast_import({confirm_preview({})});
    provider->add(ScriptedProvider::answer(ANALYSIS_ANSWER));
    run_deep_route({confirm_preview({})});
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("尚未選擇"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請勾選要收錄的資料。"));
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("尚未選擇"));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("請至少勾選一種要加入故事引擎的資料。"));
    EXPECT_EQ(design_bytes(), design_before);
    // Nothing ticked writes no snapshot and does not create the history folder.
    EXPECT_FALSE(QFile::exists(paths.story_analysis_history_dir()));
}

TEST_F(StoryDesignAnalysisTest, TheFastImportPreviewOffersWhatTheProposalHas) {
    open_page();
    run_fast_import({[](QDialog& dialog) {
        auto& preview = dynamic_cast<FastStoryImportPreviewDialog&>(dialog);
        EXPECT_EQ(preview.windowTitle(), QStringLiteral("快速收錄預覽｜未使用 AI"));
        EXPECT_EQ(preview.header_label->text(), QStringLiteral("出發｜大綱 1｜統計文風 1｜伏筆候選 1"));
        // The fast preview offers beats, style and foreshadows, in that order, and no blueprint.
        EXPECT_EQ(preview.selected_options(), (QStringList{"beats", "style", "foreshadows"}));
        EXPECT_TRUE(preview.confirm_button->isEnabled());
        preview.cancel_button->click();
    }});
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("已取消快速收錄，故事設計沒有變更"));

    // Overwriting asks first; anything but Yes keeps the design.
    const QByteArray design_before = design_bytes();
    // Answers No to the overwrite question, so the merge never starts.
    prompts.answers << false;
    run_fast_import({confirm_preview({"beats"}, true)});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("確定覆蓋快速分析資料"));
    EXPECT_EQ(prompts.shown[0].text,
              QStringLiteral("確定要覆蓋既有文風欄位與同名大綱／伏筆嗎？\n\n系統會先建立故事設計備份；未勾選的分類不會修改。"));
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("已取消覆蓋，原故事設計仍保留"));
    EXPECT_EQ(design_bytes(), design_before);

}

// Both routes: the design holds a beat "出發" that the proposal brings again, so the merge adds the
// rest, keeps that one and asks whether to overwrite it.
struct AnalysisRoute {
    const char* name;
    bool ai;
    QString question_title;
    QString success_title;
    QString success_status;
};

// The two routes differ only in which AI step they take and in the titles and status texts they
// show.
const AnalysisRoute ANALYSIS_ROUTES[] = {
    {"rules", false, QStringLiteral("部分資料尚未更新"), QStringLiteral("快速收錄完成"),
     QStringLiteral("大綱、統計文風與伏筆候選已快速收錄並完成核對")},
    {"AI", true, QStringLiteral("部分分析資料尚未更新"), QStringLiteral("故事分析已加入"),
     QStringLiteral("自己的文章分析已加入故事引擎並完成核對")},
};

class StoryDesignMergeTest : public StoryDesignAnalysisTest {
protected:
    // The stored design already holds beat 出發 with id b-old, and with two chapters the proposal
    // brings that beat plus one new one. The history folder is cleared so snapshot counts start at
    // 0, and the panel is opened last so it loads this design.
    void SetUp() override {
        write_chapters({Chapter(QStringLiteral("出發"), ANALYSIS_CHAPTER_TEXT, QStringLiteral("林霧離開家")),
                        Chapter(QStringLiteral("抵達"), QStringLiteral("船到了霧港。港口很安靜。"),
                                QStringLiteral("抵達霧港"))});
        StoryDesignDocument design;
        design.beats << beat(QStringLiteral("出發"), QStringLiteral("b-old"), 1);
        write_design(design);
        QDir(paths.story_analysis_history_dir()).removeRecursively();
        prompts.shown.clear();
        dialogs_shown.clear();
        open_page();
    }
    // The route up to the merge of the beats, without overwriting.
    void merge_beats(const AnalysisRoute& route) {
        if (route.ai) {
            provider->add(ScriptedProvider::answer(ANALYSIS_ANSWER));
            run_deep_route({confirm_preview({"beats"})});
        } else {
            run_fast_import({confirm_preview({"beats"})});
        }
    }
    // "(none)" tells a missing beat apart from a stored beat whose purpose is empty.
    QString beat_purpose(const QString& title) const {
        for (const PlotBeat& stored : stored_design().beats)
            if (stored.title == title) return stored.purpose;
        return QStringLiteral("(none)");
    }
};

TEST_F(StoryDesignMergeTest, KeptRecordsAskOnceNoReportsTheFirstMergeYesTheSecond) {
    for (const AnalysisRoute& route : ANALYSIS_ROUTES) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(route.name) + (overwrite ? " yes" : " no"));
            SetUp();
            // The answer to the overwrite question: No keeps the first merge, Yes merges again in
            // overwrite mode.
            prompts.answers << overwrite;
            merge_beats(route);
            ASSERT_EQ(prompts.shown.size(), 2);
            EXPECT_EQ(prompts.shown[0].kind, "question");
            EXPECT_EQ(prompts.shown[0].title, route.question_title);
            EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("新增：大綱 1、伏筆 0\n")));
            EXPECT_TRUE(prompts.shown[0].text.contains(QStringLiteral("\n\n所選分類有 1 筆既有資料未覆蓋。\n是否改用覆蓋模式再次收")));
            // Only the AI route's question ends with the backup note.
            EXPECT_EQ(prompts.shown[0].text.endsWith(QStringLiteral("系統仍會先建立故事設計備份。")), route.ai);

            const QStringList written = snapshots();
            // Each merge writes one snapshot, so there is 1 without the overwrite and 2 with it.
            ASSERT_EQ(written.size(), overwrite ? 2 : 1);
            const auto& box = prompts.shown[1];
            EXPECT_EQ(box.kind, "information");
            EXPECT_EQ(box.title, route.success_title);
            // The box reports the merge that made the design as it is, with that merge's snapshot.
            EXPECT_TRUE(box.text.startsWith(overwrite ? QStringLiteral("新增：大綱 0、伏筆 0\n更新：藍圖 0、文筆 0、大綱 2、伏筆 0\n")
                                                      : QStringLiteral("新增：大綱 1、伏筆 0\n更新：藍圖 0、文筆 0、大綱 0、伏筆 0\n")));
            // The overwrite's snapshot holds the design as the first merge left it (two beats).
            QString reported;
            // The snapshot is picked by its beat count. The first merge's snapshot holds the
            // one-beat design from before it, and the overwrite's holds the two beats the first
            // merge left.
            for (const QString& name : written) {
                const QString path = paths.story_analysis_history_dir() + "/" + name;
                if (StoryDesignRepository(path).load().beats.size() == (overwrite ? 2 : 1)) reported = path;
            }
            ASSERT_FALSE(reported.isEmpty());
            EXPECT_TRUE(box.text.endsWith(QStringLiteral("\n\n故事設計備份：\n") + reported));
            EXPECT_FALSE(box.text.contains(QStringLiteral("完整備份")));
            EXPECT_EQ(panel->save_status->text(), route.success_status);

            EXPECT_EQ(stored_design().beats.size(), 2);
            // An overwrite takes the purpose from the AI answer, or from the chapter summary on
            // the rules route. Without an overwrite the kept beat's purpose stays empty.
            const QString first_purpose = route.ai ? QStringLiteral("AI 的出發目的") : QStringLiteral("林霧離開家");
            EXPECT_EQ(beat_purpose(QStringLiteral("出發")), overwrite ? first_purpose : QString());
            // The overwrite keeps the beat's id and its place first in the list.
            EXPECT_EQ(stored_design().beats[0].beat_id, QStringLiteral("b-old"));
            // The page shows the design as merged.
            EXPECT_EQ(panel->beat_list->count(), 2);
            EXPECT_EQ(panel->document().beats.size(), 2);
            EXPECT_FALSE(panel->is_busy());
        }
    }
}

TEST_F(StoryDesignMergeTest, AFailedOverwriteAfterAFirstMergeKeepsAndReportsTheFirst) {
    for (const AnalysisRoute& route : ANALYSIS_ROUTES) {
        SCOPED_TRACE(route.name);
        SetUp();
        // The snapshot of the overwrite cannot be written: a file stands where its folder was.
        prompts.on_question = [this](const QString&) {
            const QString history = paths.story_analysis_history_dir();
            ASSERT_TRUE(QDir(history).removeRecursively());
            testenv::write_file(history, "not a folder");
        };
        prompts.answers << true;
        merge_beats(route);
        prompts.on_question = nullptr;

        ASSERT_EQ(prompts.shown.size(), 2);
        const auto& box = prompts.shown[1];
        EXPECT_EQ(box.kind, "critical");
        EXPECT_EQ(box.title, route.ai ? QStringLiteral("故事分析覆蓋失敗") : QStringLiteral("快速收錄覆蓋失敗"));
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("第一次加入的資料已保留：\n新增：大綱 1、伏筆 0\n")));
        EXPECT_TRUE(box.text.contains(QStringLiteral("\n\n故事設計備份：\n")));
        EXPECT_TRUE(box.text.contains(QStringLiteral("\n\n覆蓋未完成：\n失敗：\n- 無法準備故事分析收入：")));
        EXPECT_EQ(panel->save_status->text(), QStringLiteral("覆蓋失敗；第一次加入的資料已保留"));
        // The first merge did change the design, so no text may say it was protected or left
        // unchanged.
        for (const QString& shown : every_text_shown()) {
            EXPECT_FALSE(shown.contains(QStringLiteral("受保護"))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QStringLiteral("未變更"))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QStringLiteral("沒有產生變更"))) << shown.toStdString();
        }
        // The first merge stays, and the page shows it.
        EXPECT_EQ(stored_design().beats.size(), 2);
        EXPECT_EQ(beat_purpose(QStringLiteral("出發")), QString());
        EXPECT_EQ(panel->beat_list->count(), 2);
        // SetUp only removes a folder, so the file is deleted here to let the next route recreate
        // the history folder.
        QFile::remove(paths.story_analysis_history_dir());
    }
}

TEST_F(StoryDesignMergeTest, AMergeThatCannotWriteTheDesignBackNamesTheSnapshot) {
    for (const AnalysisRoute& route : ANALYSIS_ROUTES) {
        SCOPED_TRACE(route.name);
        SetUp();
        const QByteArray design_before = design_bytes();
        {
            // The design write fails while the snapshot still succeeds, so the box can name the
            // snapshot as where the old design is kept.
            const ScopedWriteFailure full_disk(paths.story_design(), ENOSPC);
            merge_beats(route);
        }
        ASSERT_EQ(prompts.shown.size(), 1);
        const auto& box = prompts.shown[0];
        EXPECT_EQ(box.kind, "critical");
        EXPECT_EQ(box.title, route.ai ? QStringLiteral("故事分析未加入") : QStringLiteral("快速收錄失敗"));
        ASSERT_EQ(snapshots().size(), 1);
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("失敗：\n- 故事分析資料未收入：")));
        EXPECT_TRUE(box.text.contains(QStringLiteral("原故事設計保存在：") + paths.story_analysis_history_dir() + "/" +
                                      snapshots().first()));
        for (const QString& shown : every_text_shown()) EXPECT_FALSE(shown.contains(QStringLiteral("受保護"))) << shown.toStdString();
        EXPECT_TRUE(panel->save_status->text().contains(QStringLiteral("故事設計備份")));
        // The snapshot holds the previous design; the store kept it too (both writes failed).
        EXPECT_EQ(StoryDesignDocument::from_dict(ordered_json::parse(testenv::read_file(
                      paths.story_analysis_history_dir() + "/" + snapshots().first()).toStdString()))
                      .to_dict(),
                  stored_design().to_dict());
        EXPECT_EQ(design_bytes(), design_before);
    }
}

TEST_F(StoryDesignMergeTest, AnUnwritableSnapshotFolderLeavesTheDesignByteIdentical) {
    for (const AnalysisRoute& route : ANALYSIS_ROUTES) {
        SCOPED_TRACE(route.name);
        SetUp();
        // The snapshot cannot be written, so the merge stops before the design write and the
        // status says the design was protected.
        testenv::write_file(paths.story_analysis_history_dir(), "not a folder");
        const QByteArray design_before = design_bytes();
        merge_beats(route);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, "critical");
        EXPECT_EQ(prompts.shown[0].title, route.ai ? QStringLiteral("故事分析未加入") : QStringLiteral("快速收錄失敗"));
        EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("失敗：\n- 無法準備故事分析收入：")));
        EXPECT_EQ(panel->save_status->text(),
                  route.ai ? QStringLiteral("加入失敗，原故事設計已受保護") : QStringLiteral("快速收錄失敗，原故事設計已受保護"));
        EXPECT_EQ(design_bytes(), design_before);
        QFile::remove(paths.story_analysis_history_dir());
    }
}

TEST_F(StoryDesignAnalysisTest, AStopOrAFailureOfTheAIEndsWithoutAPreview) {
    open_page();
    const QByteArray design_before = design_bytes();
    // A provider that does not poll the stop: its answer after the stop is dropped.
    provider->add(ScriptedProvider::held_answer(ANALYSIS_ANSWER));
    author = {accept_dialog(), go_deep(), accept_dialog()};
    panel->fast_own_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->waiting(); }, 10000));
    EXPECT_TRUE(panel->is_busy());
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("第二階段：AI 正在分析精簡證據包｜出發｜尚未修改故事引擎"));
    panel->stop_analysis_button->click();
    // The stop button is disabled at once, so a second stop cannot be sent.
    EXPECT_FALSE(panel->stop_analysis_button->isEnabled());
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("正在停止自己的文章故事分析..."));
    provider->release();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("分析已停止，故事引擎沒有變更"));
    EXPECT_EQ(dialogs_shown.size(), 3);
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_TRUE(panel->analyze_own_button->isEnabled());
    EXPECT_FALSE(panel->stop_analysis_button->isEnabled());
    // Once the run ends the panel holds no worker.
    EXPECT_EQ(panel->analysis_worker, nullptr);

    provider->add(ScriptedProvider::failure(QStringLiteral("Ollama 回應逾時")));
    run_deep_route({});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "critical");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("自己的文章故事分析失敗"));
    // The failure box shows the provider's message unchanged.
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("Ollama 回應逾時"));
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("分析失敗，故事引擎沒有變更"));
    EXPECT_EQ(design_bytes(), design_before);
}

TEST_F(StoryDesignAnalysisTest, WithoutABookOrAProviderTheAIRouteIsNotOffered) {
    // Built without a provider, the panel has no analyzer, and the AI route answers with an
    // information box.
    panel = std::make_unique<StoryDesignPanel>(StoryDesignRepository(paths.story_design()), book);
    EXPECT_EQ(panel->story_analyzer, nullptr);
    panel->analyze_own_button->click();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("目前無法分析"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("故事引擎尚未連結目前新書或 AI。"));
    // Without the book folder the fast buttons do nothing.
    prompts.shown.clear();
    // Built with only the repository, the panel has no book folder, and both fast buttons show
    // nothing.
    panel = std::make_unique<StoryDesignPanel>(StoryDesignRepository(paths.story_design()));
    panel->fast_own_button->click();
    panel->fast_external_button->click();
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace
