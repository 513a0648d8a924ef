// The analysis page offscreen: its sources, both stages with the page busy, the hand correction and
// the guarded import, with the author's answers scripted and the model scripted.
#include "app/manuscript_analysis/manuscript_analysis_panel.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/text.h"
#include "app/import_export/novel_import_service.h"
#include "app/manuscript_analysis/analysis_proposal_editor_dialog.h"
#include "app/manuscript_analysis/author_analysis_memory.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "app/manuscript_analysis/manuscript_analysis_import_manager.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/scripted_provider.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kAnswer = QStringLiteral(R"({"characters": [{"name": "林瑤", "description": "劍修"}]})");

class AnalysisPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears stored settings so that options remembered by an earlier test's import cannot
        // leak in. The fresh-page check in the last test expects the defaults.
        testenv::clear_settings();
        book = BookManager::create_book(folder.path(), QStringLiteral("霧港"));
        // The Chapter constructor gives each chapter its id, and the tests keep those ids to
        // compare against source_chapter_id and the data_imported signal after the novel is saved.
        const Chapter one(QStringLiteral("第一章 雲城"), QStringLiteral("林瑤走進雲城，拔出青霜劍。"));
        const Chapter two(QStringLiteral("第二章 夜雨"), QStringLiteral("夜雨裡，林瑤見到蘇白。"));
        chapter_ids = {one.chapter_id, two.chapter_id};
        NovelRepository(BookPaths(book).novel()).save(NovelDocument(QStringLiteral("霧港"), {one, two}));
        manuscript = folder.file(QStringLiteral("舊稿.txt"));
        // The manuscript has two chapter headings. A file source therefore reports 2 章, and a
        // confirmed import with the chapters option adds two chapters, taking the novel from 2 to
        // 4.
        testenv::write_file(manuscript, QStringLiteral("第一章 相遇\n沈川在港口遇見林瑤。\n第二章 別離\n沈川離開霧港。\n").toUtf8());
    }

    // Each page gets a preparation callback that counts its calls and returns prepare_result.
    // Tests compare prepare_calls to show which actions ask for it, and set prepare_result to
    // false to show a refused preparation.
    std::unique_ptr<ManuscriptAnalysisPanel> make_page() {
        return std::make_unique<ManuscriptAnalysisPanel>(book, provider, [this] {
            ++prepare_calls;
            return prepare_result;
        });
    }
    // Processes events while polling is_busy for up to 20 seconds. It returns false on timeout, so
    // callers wrap it in ASSERT_TRUE and stop instead of reading a half-finished page.
    static bool wait_idle(const ManuscriptAnalysisPanel& page) {
        return QTest::qWaitFor([&page] { return !page.is_busy(); }, 20000);
    }
    // A file source with a finished stage-2 proposal from one model answer.
    void analysed(ManuscriptAnalysisPanel& page, const QString& answer = kAnswer) {
        // Loads the two-chapter manuscript. start_analysis then runs its automatic local scan
        // before it asks to start stage two.
        ASSERT_TRUE(page.load_file(manuscript));
        // One queued answer is enough because this short manuscript goes to the model as a single
        // segment; the progress test sees 第 1／1 段.
        provider->add(ScriptedProvider::answer(answer));
        // The true answer accepts the stage-two confirmation box that start_analysis shows after
        // the automatic scan.
        prompts.answers << true;
        page.start_analysis();
        ASSERT_TRUE(wait_idle(page));
        // If no proposal was made, the page's status text is printed to show why.
        ASSERT_TRUE(page.analysis_proposal().has_value()) << qPrintable(page.status_label->text());
    }
    // Resolves a store name inside the book's data folder. Tests use it to damage a JSON store or
    // read one back.
    QString data_file(const QString& name) const { return BookPaths(book).data_file(name); }
    QStringList stored_character_names() const {
        QStringList names;
        // Reads the character store from disk on every call, so the result shows what an import
        // actually wrote and not what the page holds.
        for (const Character& character : CharacterRepository(data_file("characters.json")).load_all()) names << character.name;
        return names;
    }
    QStringList snapshots() const {
        // Lists only files under the import manager's snapshot folder. A confirmed import is
        // expected to leave exactly one archive there.
        return QDir(ManuscriptAnalysisImportManager(book).snapshot_root()).entryList(QDir::Files);
    }

    TempFolder folder;
    QString book;
    QStringList chapter_ids;
    QString manuscript;
    // The same provider is handed to every page that make_page builds, so steps queued here are
    // the ones the page's model calls consume, in order.
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    // prompts scripts the dialog answers and records each dialog shown. scope is declared after
    // it, so it is destroyed first and prompts outlives it.
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
    int prepare_calls = 0;
    bool prepare_result = true;
};

// (source, chapter option ticked and enabled, source chapter id, label's first part)
TEST_F(AnalysisPanelTest, EachSourceKindSetsTheChapterOptionAndTheSourceLine) {
    // One page takes all three sources in turn, so each load replaces the previous source.
    auto page = make_page();
    // Remembered options without chapters: a file source ticks the chapter option all the same.
    for (QCheckBox* box : page->option_boxes) box->setChecked(false);
    struct Case {
        std::function<bool()> load;
        bool chapter_option;
        QString chapter_id;
        QString label;
    };
    // The cases run in order: file, then the whole book, then chapter two. The checks after the
    // loop depend on chapter two being the last source loaded.
    const QList<Case> cases = {
        {[&] { return page->load_file(manuscript); }, true, QString(), QStringLiteral("舊稿.txt｜TXT｜2 章｜約 ")},
        {[&] { return page->load_current_book(); }, false, QString(), QStringLiteral("目前新書文章｜")},
        {[&] { return page->load_chapter(chapter_ids[1]); }, false, chapter_ids[1], QString()},
    };
    for (const Case& c : cases) {
        // Each successful load calls the preparation callback exactly once.
        const int calls = prepare_calls;
        ASSERT_TRUE(c.load());
        EXPECT_EQ(prepare_calls, calls + 1);
        QCheckBox* chapters = page->option_boxes.value(QStringLiteral("chapters"));
        EXPECT_EQ(chapters->isChecked(), c.chapter_option);
        // The chapters option is ticked and enabled only for the file source. For the book and
        // chapter sources it is both unticked and disabled, even though the boxes were all
        // unticked beforehand.
        EXPECT_EQ(chapters->isEnabled(), c.chapter_option);
        // Only the chapter source records a chapter id; the file and book sources leave it empty.
        EXPECT_EQ(page->source_chapter_id(), c.chapter_id);
        EXPECT_TRUE(page->source_label->text().startsWith(c.label)) << qPrintable(page->source_label->text());
        // Every source line ends with a character count in 字, whatever its first part.
        EXPECT_TRUE(page->source_label->text().endsWith(QStringLiteral(" 字")));
        EXPECT_EQ(page->status_label->text(), QStringLiteral("來源小說已讀取；可直接開始 AI 分析，系統會先自動快速掃描"));
        EXPECT_TRUE(page->fast_scan_button->isEnabled());
        EXPECT_TRUE(page->analyze_button->isEnabled());
        // Loading a source alone leaves the filter and apply controls off, because no scan or
        // proposal exists yet.
        EXPECT_FALSE(page->filter_combo->isEnabled());
        EXPECT_FALSE(page->apply_button->isEnabled());
        EXPECT_TRUE(page->source_view->toPlainText().startsWith(QStringLiteral("來源：")));
    }
    // Chapter two's body, 夜雨裡，林瑤見到蘇白。, is 11 characters when punctuation is counted, so the count
    // includes punctuation.
    EXPECT_TRUE(page->source_label->text().contains(QStringLiteral("｜1 章｜約 11 字")));
    // A refused preparation takes nothing.
    prepare_result = false;
    // With preparation refused, load_file returns false, chapter two stays the source, and no
    // dialog is shown.
    EXPECT_FALSE(page->load_file(manuscript));
    EXPECT_EQ(page->source_chapter_id(), chapter_ids[1]);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(AnalysisPanelTest, BadSourcesShowTheirBoxAndKeepTheEarlierSourceAndEveryFile) {
    const QString big = folder.file(QStringLiteral("big.txt"));
    // One byte over the import service's size limit.
    testenv::write_file(big, QByteArray(NovelImportService::MAX_FILE_BYTES + 1, 'a'));
    const QString pdf = folder.file(QStringLiteral("a.pdf"));
    testenv::write_file(pdf, QByteArray("text"));
    const QString undecodable = folder.file(QStringLiteral("bad.txt"));
    // Bytes that the text reader cannot decode; a later check requires the expected message not to
    // be empty.
    testenv::write_file(undecodable, QByteArray("\x81\x39\xff\xfe\x80\xfe\xff\x81", 8));
    const QString docx = folder.file(QStringLiteral("broken.docx"));
    // A .docx whose contents are not a readable document.
    testenv::write_file(docx, QByteArray("PK\x03\x04 not an archive"));
    const QString json = folder.file(QStringLiteral("empty.json"));
    // Valid JSON that holds no chapters.
    testenv::write_file(json, QByteArray(R"({"novel_title": "空", "chapters": []})"));

    auto page = make_page();
    // Chapter one is loaded first, so each failure can be checked against an earlier source that
    // must survive it.
    ASSERT_TRUE(page->load_chapter(chapter_ids[0]));
    // The expected message for each bad file comes from the import service itself, so the page
    // must show the parser's text unchanged.
    const NovelImportService service(book);
    struct Case {
        std::function<bool()> load;
        QString title;
        QString message;
        std::function<void()> setup = {};
    };
    QList<Case> cases;
    // path is captured by value because the loop variable only lives for one iteration, while the
    // lambda runs later. The later non-empty check catches a parse that unexpectedly gave no
    // message.
    for (const QString& path : {folder.file(QStringLiteral("missing.txt")), pdf, big, undecodable, docx, json})
        cases.append({[&page, path] { return page->load_file(path); }, QStringLiteral("小說檔案讀取失敗"),
                      message_of([&] { service.parse(path); })});
    cases.append({[&] { return page->load_chapter(QStringLiteral("nope")); }, QStringLiteral("目前章節無法分析"),
                  QStringLiteral("找不到要分析的目前章節。")});
    // The stored first chapter is read back, so the rewrites below keep it with its original id.
    const Chapter first = NovelRepository(BookPaths(book).novel()).load().chapters[0];
    // A body of only a space, a newline and a full-width space counts as having no text.
    const Chapter blank(QStringLiteral("第三章"), QStringLiteral(" \n　"));
    // store replaces the whole saved novel. The setups run just before their own cases, in order:
    // chapter one plus a blank chapter, then only the blank chapter, then none at all.
    const auto store = [&](const QList<Chapter>& chapters) {
        NovelRepository(BookPaths(book).novel()).save(NovelDocument(QStringLiteral("霧港"), chapters));
    };
    cases.append({[&] { return page->load_chapter(blank.chapter_id); }, QStringLiteral("目前章節無法分析"),
                  QStringLiteral("目前章節還沒有正文可供分析。"), [&] { store({first, blank}); }});
    cases.append({[&] { return page->load_current_book(); }, QStringLiteral("目前新書無法分析"),
                  QStringLiteral("目前新書的章節尚無正文可供分析。"), [&] { store({blank}); }});
    cases.append({[&] { return page->load_current_book(); }, QStringLiteral("目前新書無法分析"),
                  QStringLiteral("目前新書還沒有章節可供分析。"), [&] { store({}); }});
    for (const Case& c : cases) {
        // Cases without a setup run first, against the book as it was first saved.
        if (c.setup) c.setup();
        prompts.shown.clear();
        // A snapshot of every file under the book, compared after the load to prove that a failed
        // load writes nothing.
        const testenv::Files before = testenv::files_under(book);
        const bool loaded = c.load();
        EXPECT_FALSE(loaded) << qPrintable(c.message);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(prompts.shown[0].title, c.title);
        EXPECT_FALSE(c.message.isEmpty());
        EXPECT_EQ(prompts.shown[0].text, c.message);
        // The earlier chapter source survives every failure, still holding its single chapter.
        EXPECT_EQ(page->source_chapter_id(), chapter_ids[0]);
        EXPECT_EQ(page->source_proposal()->document.chapters.size(), 1);
        EXPECT_EQ(testenv::files_under(book), before);
    }
}

TEST_F(AnalysisPanelTest, TheSourcePreviewCutsEachChapterAndTheWhole) {
    QList<Chapter> chapters;
    // Twenty chapters of 5000 characters each, large enough to trigger both the per-chapter cut
    // and the cut of the whole preview.
    for (int i = 1; i <= 20; ++i) chapters.append(Chapter(QStringLiteral("第%1章").arg(i), QString(5000, QChar(u'雨'))));
    ImportProposal source;
    source.source_path = QStringLiteral("/稿/雨.txt");
    source.source_format = QStringLiteral("TXT");
    source.document = NovelDocument(QStringLiteral("雨"), chapters);
    source.warnings = {QStringLiteral("提醒一")};
    const QString preview = ManuscriptAnalysisPanel::source_preview_text(source);
    // Each chapter is cut to 3000 characters. Chapter 17 gets only 2000, so the chapter text
    // totals 16×3000 + 2000 = 50000 before the preview stops and adds the notice. No chapter 18
    // appears.
    EXPECT_TRUE(preview.startsWith(
        QStringLiteral("來源：/稿/雨.txt\n格式：TXT\n小說名稱：雨\n章節數：20\n\n讀取提醒：\n- 提醒一\n\n章節內容預覽：\n\n1. 第1章\n") +
        QString(3000, QChar(u'雨')) + QStringLiteral("\n\n2. 第2章\n")));
    EXPECT_TRUE(preview.endsWith(QStringLiteral("\n\n17. 第17章\n") + QString(2000, QChar(u'雨')) +
                                 QStringLiteral("\n\n（預覽已截短，收入章節時仍使用完整內容）")));
    EXPECT_FALSE(preview.contains(QStringLiteral("18. ")));
    // All chapters fit: no notice.
    source.document.chapters = chapters.mid(0, 16);
    EXPECT_FALSE(ManuscriptAnalysisPanel::source_preview_text(source).contains(QStringLiteral("預覽已截短")));
}

TEST_F(AnalysisPanelTest, TheRuleScanRunsInTheBackgroundWithThePageBusy) {
    auto page = make_page();
    // With no source loaded the scan button is off, and calling start_fast_scan directly does
    // nothing.
    EXPECT_FALSE(page->fast_scan_button->isEnabled());
    page->start_fast_scan();  // no source: nothing happens
    EXPECT_FALSE(page->is_busy());
    ASSERT_TRUE(page->load_file(manuscript));
    page->start_fast_scan();
    // The page is busy as soon as start_fast_scan returns, so the scan runs in the background and
    // the event loop has to turn for it to finish.
    ASSERT_TRUE(page->is_busy());
    for (QWidget* control : QList<QWidget*>{page->select_file_button, page->current_book_button, page->depth_combo,
                                            page->filter_combo, page->stop_button, page->fast_scan_button,
                                            page->analyze_button, page->edit_button, page->apply_button})
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    // While the page is busy, the overwrite box is the one import control left live.
    EXPECT_TRUE(page->overwrite_box->isEnabled());
    // A chapter sent meanwhile is refused silently, without asking the editor to save.
    const int calls = prepare_calls;
    // Refused without calling preparation, so a busy page never asks the editor to save.
    EXPECT_FALSE(page->load_chapter(chapter_ids[0]));
    EXPECT_EQ(prepare_calls, calls);
    ASSERT_TRUE(wait_idle(*page));
    ASSERT_TRUE(page->fast_scan().has_value());
    const QMap<QString, int> counts = page->fast_scan()->status_counts();
    // The stage-one status reports the new, existing and conflict counts taken from the scan's
    // status_counts.
    EXPECT_EQ(page->status_label->text(), QStringLiteral("第一階段完成｜新增 %1｜既有 %2｜衝突 %3｜請檢查證據後再決定是否啟動 AI")
                                              .arg(counts.value("new"))
                                              .arg(counts.value("existing"))
                                              .arg(counts.value("conflict")));
    EXPECT_TRUE(page->filter_combo->isEnabled());
    EXPECT_TRUE(page->analyze_button->isEnabled());
    EXPECT_FALSE(page->stop_button->isEnabled());
    EXPECT_EQ(page->result_view->toPlainText(), page->fast_scan()->preview_text(QStringLiteral("all")));
    // Index 1 of the filter combo shows the preview for new items only.
    page->filter_combo->setCurrentIndex(1);
    EXPECT_EQ(page->result_view->toPlainText(), page->fast_scan()->preview_text(QStringLiteral("new")));
    // Stage one is purely local: the model is never called and no dialog is shown.
    EXPECT_EQ(provider->calls().size(), 0);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(AnalysisPanelTest, AFailedScanShowsItsBoxAndCallsNoModel) {
    auto page = make_page();
    ASSERT_TRUE(page->load_file(manuscript));
    // The character store is damaged after the source loads, so the load succeeds and only the
    // scan fails.
    testenv::write_file(data_file("characters.json"), QByteArray("{broken"));
    page->start_fast_scan();
    ASSERT_TRUE(wait_idle(*page));
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("快速掃描失敗")});
    EXPECT_FALSE(prompts.shown[0].text.isEmpty());
    EXPECT_EQ(page->status_label->text(), QStringLiteral("第一階段掃描失敗，沒有呼叫 AI"));
    // A failed scan leaves no result, which keeps analysis and filtering off.
    EXPECT_FALSE(page->fast_scan().has_value());
    EXPECT_FALSE(page->analyze_button->isEnabled());
    EXPECT_FALSE(page->filter_combo->isEnabled());

    // The automatic scan before stage 2 fails with the stage-2 box.
    page->start_analysis();
    ASSERT_TRUE(wait_idle(*page));
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("智慧混合分析失敗"));
    EXPECT_EQ(page->status_label->text(), QStringLiteral("本機快速掃描失敗，尚未呼叫 AI"));
    EXPECT_EQ(provider->calls().size(), 0);
}

// A cache that cannot be written fails the scan with a box worded for the author.
TEST_F(AnalysisPanelTest, AFailedCacheWriteShowsItsCauseInChinese) {
    auto page = make_page();
    ASSERT_TRUE(page->load_current_book());
    const ImportProposal& source = *page->source_proposal();
    // The cache path depends on this source's path and novel title, so it is taken from the
    // classifier for exactly this source.
    const QString cache = FastManuscriptClassifier(book).cache_path(source.source_path, source.document.novel_title);
    // A folder at the cache path makes the cache write fail. The message has to name that cause
    // and the path.
    ASSERT_TRUE(QDir().mkpath(cache));
    page->start_fast_scan();
    ASSERT_TRUE(wait_idle(*page));
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("快速掃描失敗")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("無法儲存快速掃描快取：路徑是資料夾，不是檔案: ") + cache);
    EXPECT_FALSE(page->fast_scan().has_value());
    EXPECT_EQ(page->status_label->text(), QStringLiteral("第一階段掃描失敗，沒有呼叫 AI"));
}

TEST_F(AnalysisPanelTest, DecliningStageTwoKeepsTheAutomaticScan) {
    auto page = make_page();
    ASSERT_TRUE(page->load_file(manuscript));
    // The false answer declines the stage-two confirmation that follows the automatic scan.
    prompts.answers << false;
    page->start_analysis();
    // The status is set before the event loop runs, so it is already shown while the automatic
    // scan is running.
    EXPECT_EQ(page->status_label->text(), QStringLiteral("智慧混合分析：先執行本機規則與事件掃描..."));
    ASSERT_TRUE(wait_idle(*page));
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("確認啟動第二階段")});
    const FastClassificationResult& scan = *page->fast_scan();
    // The confirmation quotes the length of the evidence text limited to 100000 characters, next
    // to the whole source length, both with thousands separators.
    const QString evidence = scan.ai_evidence_text(100000);
    EXPECT_EQ(prompts.shown[0].text,
              QStringLiteral("原文約 ") + text::with_thousands(scan.total_chars()) + QStringLiteral(" 字，將交給 AI 的精簡證據約 ") +
                  text::with_thousands(text::length(evidence)) +
                  QStringLiteral(" 字。\n\nAI 不會收到完整正文；已確認正典只用於名稱解析，AI 主要處理新資料、衝突、關係及不確定事件。"
                                 "完成後仍需預覽並人工確認才會收入。確定開始嗎？"));
    EXPECT_EQ(page->status_label->text(), QStringLiteral("已取消第二階段，沒有呼叫 AI"));
    EXPECT_TRUE(page->filter_combo->isEnabled());
    // The second click asks at once, without scanning again.
    const QString digest = scan.source_digest;
    prompts.answers << false;
    page->start_analysis();
    // The second attempt finds a scan already done, so it asks at once without going busy.
    EXPECT_FALSE(page->is_busy());
    EXPECT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(page->fast_scan()->source_digest, digest);
    EXPECT_EQ(provider->calls().size(), 0);
}

TEST_F(AnalysisPanelTest, StageTwoShowsProgressThenTheProposal) {
    auto page = make_page();
    ASSERT_TRUE(page->load_file(manuscript));
    // A held answer makes the provider wait until release is called, so the page can be inspected
    // in the middle of the call.
    provider->add(ScriptedProvider::held_answer(kAnswer));
    prompts.answers << true;
    page->start_analysis();
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->waiting(); }, 20000));
    // The progress maximum is set once the segments are known. Waiting for it keeps the check from
    // racing the worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->progress_bar->maximum() > 0; }, 5000));
    EXPECT_EQ(page->status_label->text(), QStringLiteral("正在分析小說內容：第 1／1 段"));
    EXPECT_EQ(page->progress_bar->value(), 0);
    EXPECT_EQ(page->result_view->toPlainText(), QStringLiteral("第二階段：AI 正在分析精簡證據，請稍候..."));
    // Busy: only the stop button, the option boxes and the overwrite box are live.
    EXPECT_TRUE(page->is_busy());
    EXPECT_TRUE(page->stop_button->isEnabled());
    for (QWidget* control : QList<QWidget*>{page->select_file_button, page->current_book_button, page->depth_combo,
                                            page->filter_combo, page->fast_scan_button, page->analyze_button,
                                            page->edit_button, page->apply_button})
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    // A chapter sent during stage two is refused, just as during the scan.
    EXPECT_FALSE(page->load_chapter(chapter_ids[0]));
    provider->release();
    ASSERT_TRUE(wait_idle(*page));

    ASSERT_TRUE(page->analysis_proposal().has_value());
    const ManuscriptAnalysisProposal& proposal = *page->analysis_proposal();
    EXPECT_EQ(page->status_label->text(), QStringLiteral("AI 分析完成｜") + proposal.counts_text() + QStringLiteral("｜等待你確認收入"));
    // One segment finished, so the bar stands at 1 of 1.
    EXPECT_EQ(page->progress_bar->maximum(), 1);
    EXPECT_EQ(page->progress_bar->value(), 1);
    const QString preview = page->result_view->toPlainText();
    EXPECT_TRUE(preview.startsWith(QStringLiteral("【分析摘要】\n") + proposal.counts_text() + QStringLiteral("\n分析 1 段｜使用 ")));
    // The categories section reads 無 because the answer named only a character.
    EXPECT_TRUE(preview.contains(QStringLiteral("\n\n【人物】\n林瑤\n\n【裝備與分類設定】\n無\n\n【地圖項目】\n")));
    EXPECT_TRUE(page->apply_button->isEnabled());
    EXPECT_TRUE(page->edit_button->isEnabled());
    // Once a proposal is shown, the filter combo goes off, because the result view now holds the
    // proposal and not the scan.
    EXPECT_FALSE(page->filter_combo->isEnabled());
    EXPECT_FALSE(page->stop_button->isEnabled());
    EXPECT_TRUE(page->analyze_button->isEnabled());
}

// (provider step, stop while it waits, result text start, status)
TEST_F(AnalysisPanelTest, AFailedOrStoppedAnalysisLeavesNoProposal) {
    struct Case {
        ScriptedProvider::Step step;
        bool stop;
        QString result_start;
        QString status;
    };
    const QList<Case> cases = {
        {ScriptedProvider::failure(QStringLiteral("模型離線")), false, QStringLiteral("AI 分析失敗：\n"),
         QStringLiteral("分析失敗，目前新書沒有任何變更")},
        {ScriptedProvider::until_cancelled(), true, QStringLiteral("分析已停止，目前新書沒有任何變更。"),
         QStringLiteral("AI 分析已停止")},
        // The last call has already answered when the stop arrives: the proposal is dropped.
        {ScriptedProvider::held_answer(kAnswer), true, QStringLiteral("分析已停止，目前新書沒有任何變更。"),
         QStringLiteral("AI 分析已停止")},
    };
    // Each case builds a new page, but the provider is shared. Each case queues exactly one step,
    // which its own analysis consumes.
    for (const Case& c : cases) {
        auto page = make_page();
        ASSERT_TRUE(page->load_file(manuscript));
        // The scan runs first, so stage two starts from an existing scan, and the later check
        // shows that the scan outlives the failure.
        page->start_fast_scan();
        ASSERT_TRUE(wait_idle(*page));
        provider->add(c.step);
        prompts.answers << true;
        page->start_analysis();
        if (c.stop) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return provider->waiting(); }, 20000));
            // Stopped while the provider is still waiting, so the stop button goes off and the
            // stopping status shows at once.
            page->stop_analysis();
            EXPECT_FALSE(page->stop_button->isEnabled());
            EXPECT_EQ(page->status_label->text(), QStringLiteral("正在停止 AI 分析..."));
            // until_cancelled ends when it is cancelled. The held answer has to be released, and
            // it then arrives after the stop, which must discard it.
            if (c.step.answer_after_wait) provider->release();
        }
        ASSERT_TRUE(wait_idle(*page));
        EXPECT_TRUE(page->result_view->toPlainText().startsWith(c.result_start)) << qPrintable(page->result_view->toPlainText());
        // Only the failure step carries an error text, and the result view must include it.
        if (!c.step.error.isEmpty()) {
            EXPECT_TRUE(page->result_view->toPlainText().contains(c.step.error));
        }
        EXPECT_EQ(page->status_label->text(), c.status);
        EXPECT_FALSE(page->analysis_proposal().has_value());
        EXPECT_TRUE(page->fast_scan().has_value());
        EXPECT_FALSE(page->apply_button->isEnabled());
        EXPECT_FALSE(page->edit_button->isEnabled());
        EXPECT_TRUE(page->filter_combo->isEnabled());
        // After a failure or stop, the progress bar returns to a maximum of 1.
        EXPECT_EQ(page->progress_bar->maximum(), 1);
    }
}

TEST_F(AnalysisPanelTest, ADamagedCategoriesFileStopsStageTwoBeforeAnyCall) {
    auto page = make_page();
    ASSERT_TRUE(page->load_file(manuscript));
    page->start_fast_scan();
    ASSERT_TRUE(wait_idle(*page));
    // The categories store is damaged after the scan. Stage two reads it before asking anything,
    // so the failure box is the only dialog.
    testenv::write_file(data_file("custom_categories.json"), QByteArray("[damaged"));
    page->start_analysis();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("智慧混合分析失敗")});
    EXPECT_FALSE(prompts.shown[0].text.isEmpty());
    EXPECT_FALSE(page->is_busy());
    EXPECT_EQ(provider->calls().size(), 0);
    // The analyze button stays on so the author can try again once the store is repaired.
    EXPECT_TRUE(page->analyze_button->isEnabled());
}

TEST_F(AnalysisPanelTest, AConfirmedImportWritesTheStoresAfterASnapshot) {
    auto page = make_page();
    analysed(*page);
    // The spy is attached after the analysis, so it records only signals from the import.
    QSignalSpy imported(page.get(), &ManuscriptAnalysisPanel::data_imported);
    const int calls = prepare_calls;
    // The true answer accepts the import confirmation.
    prompts.answers << true;
    page->apply_analysis();
    EXPECT_EQ(prepare_calls, calls + 1);
    // The first title, the stage-two confirmation from the analysis, is skipped. The import shows
    // its confirmation and then its completion notice, in that order.
    ASSERT_EQ(prompts.titles().mid(1), (QStringList{QStringLiteral("確認收入分析結果"), QStringLiteral("小說分析收入完成")}));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("即將把以下分析結果收入目前新書：\n") + page->analysis_proposal()->counts_text() +
                                         QStringLiteral("\n\n同名既有資料不會被覆蓋。系統會先備份全部相關 JSON，失敗時自動還原。確定繼續嗎？"));
    EXPECT_TRUE(stored_character_names().contains(QStringLiteral("林瑤")));
    const QStringList archives = snapshots();
    // The import writes exactly one snapshot before changing the stores. The completion notice
    // ends with that snapshot's path.
    ASSERT_EQ(archives.size(), 1);
    EXPECT_TRUE(prompts.shown[2].text.contains(QStringLiteral("已記錄本次核准分類與分析偏好；下次會沿用快取與已確認名稱。")));
    EXPECT_TRUE(prompts.shown[2].text.endsWith(QStringLiteral("\n\n完整資料備份：\n") +
                                               QDir(ManuscriptAnalysisImportManager(book).snapshot_root()).filePath(archives[0])));
    // The manuscript's two chapters were added; the signal names the first.
    const NovelDocument novel = NovelRepository(BookPaths(book).novel()).load();
    // Two existing chapters plus the manuscript's two make 4, and the added ones sit at indexes 2
    // and 3.
    ASSERT_EQ(novel.chapters.size(), 4);
    ASSERT_EQ(imported.size(), 1);
    EXPECT_EQ(imported[0][0].toString(), novel.chapters[2].chapter_id);
    EXPECT_EQ(page->status_label->text(), QStringLiteral("分類資料已安全收入並完成核對"));
    EXPECT_FALSE(page->apply_button->isEnabled());
    EXPECT_FALSE(page->edit_button->isEnabled());
}

TEST_F(AnalysisPanelTest, DeclinedOrRefusedImportsWriteNothingAndKeepTheProposal) {
    auto page = make_page();
    analysed(*page);
    QSignalSpy imported(page.get(), &ManuscriptAnalysisPanel::data_imported);
    const testenv::Files before = testenv::files_under(book);
    // A kept proposal means no file changed, no signal was sent, and the proposal and apply button
    // remain. The status is checked only when one is given.
    const auto expect_kept = [&](const QString& status) {
        EXPECT_EQ(testenv::files_under(book), before);
        EXPECT_EQ(imported.size(), 0);
        EXPECT_TRUE(page->analysis_proposal().has_value());
        EXPECT_TRUE(page->apply_button->isEnabled());
        if (!status.isEmpty()) {
            EXPECT_EQ(page->status_label->text(), status);
        }
    };
    // Dialogs from the analysis are cleared, so the counts below cover the import attempts only.
    prompts.shown.clear();

    prompts.answers << false;  // the plain confirmation
    page->apply_analysis();
    expect_kept(QString());

    // With preparation refused, no dialog appears. The count stays at the single declined
    // confirmation.
    prepare_result = false;  // the editor could not save: silently nothing
    page->apply_analysis();
    EXPECT_EQ(prompts.shown.size(), 1);
    prepare_result = true;

    // With every option unticked, the import stops with a warning before any confirmation
    // question.
    for (QCheckBox* box : page->option_boxes) box->setChecked(false);
    page->apply_analysis();
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("尚未選擇"));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("請至少勾選一種要收入的資料。"));
    page->option_boxes.value(QStringLiteral("characters"))->setChecked(true);

    page->overwrite_box->setChecked(true);
    // With overwrite ticked, the import asks an overwrite question instead. The answer 0 takes the
    // first choice and cancels.
    prompts.answers << 0;  // "取消"
    page->apply_analysis();
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("確認覆蓋同名資料"));
    expect_kept(QStringLiteral("已取消覆蓋資料，目前新書沒有變更"));
    page->overwrite_box->setChecked(false);

    // A failed write: the manager restores, the page keeps the proposal.
    prompts.answers << true;
    {
        // Writes to the character store fail with ENOSPC only while this object is in scope.
        ScopedWriteFailure full_disk(data_file("characters.json"), ENOSPC);
        page->apply_analysis();
    }
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("分析資料未收入"));
    EXPECT_EQ(page->status_label->text(), QStringLiteral("收入失敗，已保護目前新書資料"));
    EXPECT_TRUE(page->analysis_proposal().has_value());
    EXPECT_TRUE(page->apply_button->isEnabled());
    EXPECT_TRUE(page->edit_button->isEnabled());
    EXPECT_EQ(imported.size(), 0);
    // The store was restored after the failed write, so the analysed character is absent.
    EXPECT_FALSE(stored_character_names().contains(QStringLiteral("林瑤")));
}

TEST_F(AnalysisPanelTest, AnUnreadableGuardedFileRefusesTheImportBeforeAnyQuestion) {
    auto page = make_page();
    analysed(*page);
    const QString map = data_file("map.json");
    QFile::remove(map);
    // Map.json is replaced by a folder. It still exists but cannot be read, and the import is
    // refused before any confirmation or write.
    ASSERT_TRUE(QDir().mkpath(map));  // exists, cannot be read as a file
    const testenv::Files before = testenv::files_under(book);
    prompts.shown.clear();
    page->apply_analysis();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("分析資料未收入")});
    EXPECT_FALSE(prompts.shown[0].text.isEmpty());
    EXPECT_EQ(page->status_label->text(), QStringLiteral("收入失敗，已保護目前新書資料"));
    EXPECT_EQ(testenv::files_under(book), before);
    EXPECT_TRUE(page->analysis_proposal().has_value());
    EXPECT_TRUE(page->apply_button->isEnabled());
}

TEST_F(AnalysisPanelTest, AChangedBookAsksBeforeImporting) {
    auto page = make_page();
    analysed(*page);
    // With the chapters option unticked, no chapters are added, so the signal below has no chapter
    // to name.
    page->option_boxes.value(QStringLiteral("chapters"))->setChecked(false);
    // Another page saved a character after the analysis.
    testenv::write_file(data_file("characters.json"), QByteArray("[]"));
    const testenv::Files before = testenv::files_under(book);
    prompts.shown.clear();
    // The answer 0 declines the change warning, which is a choice dialog and not a yes-or-no box.
    prompts.answers << 0;
    page->apply_analysis();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("目前新書資料已有變更")});
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("choose"));
    EXPECT_EQ(page->status_label->text(), QStringLiteral("已取消覆蓋更新，目前新書沒有變更"));
    EXPECT_EQ(testenv::files_under(book), before);

    QSignalSpy imported(page.get(), &ManuscriptAnalysisPanel::data_imported);
    // The answer 1 confirms overwriting. The import then completes with no further question.
    prompts.answers << 1;  // "確定覆蓋更新"
    page->apply_analysis();
    EXPECT_EQ(prompts.titles().last(), QStringLiteral("小說分析收入完成"));
    EXPECT_TRUE(stored_character_names().contains(QStringLiteral("林瑤")));
    // A file source without new chapters names no chapter.
    ASSERT_EQ(imported.size(), 1);
    EXPECT_EQ(imported[0][0].toString(), QString());
}

TEST_F(AnalysisPanelTest, AChapterSourceImportNamesItsChapter) {
    auto page = make_page();
    ASSERT_TRUE(page->load_chapter(chapter_ids[0]));
    provider->add(ScriptedProvider::answer(kAnswer));
    // Two true answers: the first accepts the stage-two confirmation, the second the import
    // confirmation.
    prompts.answers << true << true;
    page->start_analysis();
    ASSERT_TRUE(wait_idle(*page));
    QSignalSpy imported(page.get(), &ManuscriptAnalysisPanel::data_imported);
    page->apply_analysis();
    ASSERT_EQ(imported.size(), 1);
    EXPECT_EQ(imported[0][0].toString(), chapter_ids[0]);
    // A chapter source adds no chapters, so the novel keeps its two.
    EXPECT_EQ(NovelRepository(BookPaths(book).novel()).load().chapters.size(), 2);
}

TEST_F(AnalysisPanelTest, AnEditedProposalIsPreviewedAndImported) {
    auto page = make_page();
    analysed(*page);
    // The hook runs with the editor dialog open. It renames the only cell holding 林瑤 and applies,
    // so no real dialog waits for input.
    page->on_editor_shown = [](AnalysisProposalEditorDialog* dialog) {
        const QList<QTableWidgetItem*> found = dialog->entity_table->findItems(QStringLiteral("林瑤"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        found[0]->setText(QStringLiteral("林瑤兒"));
        dialog->apply();
    };
    // Names are read from the page's current proposal on every call, so they reflect each edit.
    const auto names = [&] {
        QStringList result;
        for (const Character& character : page->analysis_proposal()->characters) result << character.name;
        return result;
    };
    page->edit_analysis_result();
    EXPECT_TRUE(names().contains(QStringLiteral("林瑤兒")));
    EXPECT_FALSE(names().contains(QStringLiteral("林瑤")));
    // The hand correction changes only the proposal in memory; the status says nothing has been
    // written yet.
    EXPECT_EQ(page->status_label->text(), QStringLiteral("人工修正已套用｜") + page->analysis_proposal()->counts_text() +
                                              QStringLiteral("｜尚未寫入，等待確認收入"));
    EXPECT_TRUE(page->result_view->toPlainText().contains(QStringLiteral("【人物】\n林瑤兒\n")));

    // A cancelled editor changes nothing.
    page->on_editor_shown = [](AnalysisProposalEditorDialog* dialog) { dialog->reject(); };
    page->edit_analysis_result();
    EXPECT_TRUE(names().contains(QStringLiteral("林瑤兒")));

    // The true answer confirms the import, which writes the corrected name.
    prompts.answers << true;
    page->apply_analysis();
    EXPECT_TRUE(stored_character_names().contains(QStringLiteral("林瑤兒")));
    EXPECT_FALSE(stored_character_names().contains(QStringLiteral("林瑤")));
}

TEST_F(AnalysisPanelTest, ANewPageTakesTheChoicesOfTheLastImport) {
    {
        auto fresh = make_page();
        // The defaults rely on SetUp clearing settings: standard depth, every option ticked and
        // overwrite off.
        EXPECT_EQ(fresh->depth_combo->currentData().toString(), QStringLiteral("standard"));
        for (QCheckBox* box : fresh->option_boxes) EXPECT_TRUE(box->isChecked());
        EXPECT_FALSE(fresh->overwrite_box->isChecked());
    }
    {
        auto page = make_page();
        // Index 0 of the depth combo is the quick depth, as the final check shows.
        page->depth_combo->setCurrentIndex(0);
        analysed(*page);
        for (QCheckBox* box : page->option_boxes) box->setChecked(false);
        page->option_boxes.value(QStringLiteral("characters"))->setChecked(true);
        page->overwrite_box->setChecked(true);
        // With overwrite ticked, the import asks a choice question, and the answer 1 confirms it.
        prompts.answers << 1;  // "確定覆蓋資料"
        page->apply_analysis();
        ASSERT_EQ(prompts.titles().last(), QStringLiteral("小說分析收入完成"));
    }
    auto next = make_page();
    // The new page takes the depth, the options and the overwrite choice saved by the completed
    // import.
    EXPECT_EQ(next->depth_combo->currentData().toString(), QStringLiteral("quick"));
    EXPECT_EQ(next->selected_options(), QSet<QString>{QStringLiteral("characters")});
    EXPECT_TRUE(next->overwrite_box->isChecked());
}

}  // namespace
