// The AI analyses of the article database page on a real book, answered by a scripted provider and
// a scripted author, checked on disk.
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/text.h"
#include "app/common/time_util.h"
#include "app/style_library/own_work_entry_analysis.h"
#include "app/style_library/own_work_preview_dialog.h"
#include "app/style_library/own_work_selection_dialog.h"
#include "app/style_library/style_reference_dialog.h"
#include "app/style_library/style_reference_panel.h"
#include "app/style_library/style_reference_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/scripted_provider.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

// Upper bound for each poll. A page still busy after ten seconds fails the test instead of hanging
// it.
constexpr int ANALYSIS_PAGE_WAIT_MS = 10000;

// The scripted model reply that every analysis in this file receives. Its fields feed both the
// saved entry and the per-category technique cards checked in the selected-entry test.
const QString ANALYSIS_ANSWER = QStringLiteral(
    R"({"narrative_style": "第三人稱有限視角", "prose": "短句為主", "rhythm": "章末收在疑問", "dialogue": "對話精簡",
        "imagery": "冷色調", "foreshadowing": [{"clue": "鑰匙", "evidence_summary": "反覆出現", "possible_payoff": "開門",
        "confidence": "中"}], "strengths": ["節奏緊湊"], "cautions": ["句式單調"], "reusable_rules": ["短句收尾"]})");

// Polls `condition` every 5 ms and lets Qt deliver events while waiting, so results queued from
// the background analysis can reach the page. Returns false once more than ANALYSIS_PAGE_WAIT_MS
// has passed.
bool wait_for_analysis_page(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ANALYSIS_PAGE_WAIT_MS) return false;
        QTest::qWait(5);
    }
    return true;
}

// File names in the backups folder beside the database, sorted by name. A missing folder gives an
// empty list, which the tests use to show that no copy was made.
QStringList backup_files(const QString& library_path) {
    return QDir(QFileInfo(library_path).dir().filePath("backups")).entryList(QDir::Files, QDir::Name);
}

// Each test gets a fresh temporary folder holding a book named 北境 and a store at the database
// path. The page is built only by open_page, so a test can fill the store first. Boxes the page
// shows are read from `prompts.shown`, and yes/no answers are queued in `prompts.answers`.
class StyleAnalysisPageTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString book = BookManager::create_book(folder.path(), QStringLiteral("北境"));
    QString library_path = folder.file("references/novel_article_database.json");
    StyleReferenceRepository store{library_path};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    std::unique_ptr<StyleReferencePanel> panel;
    // The flush callback given to the page counts its calls and returns this flag. The count shows
    // that own-work starts flush first and selected-entry starts do not.
    bool flush_succeeds = true;
    int flushes = 0;
    // The author's answers to the two dialogs (by default: start with what is offered, confirm).
    std::function<void(OwnWorkSelectionDialog&)> choose = [](OwnWorkSelectionDialog& d) { d.start_button->click(); };
    std::function<void(OwnWorkPreviewDialog&)> answer_preview = [](OwnWorkPreviewDialog& d) { d.confirm_button->click(); };
    // Set when the preview opens. They show that the page stays busy and all three buttons stay
    // disabled while the author decides.
    int previews = 0;
    bool busy_during_preview = false;
    bool buttons_locked_during_preview = false;

    // Writes three chapters, one holding only spaces. The own-work source therefore counts two
    // chapters, as the status text 全書 2 章 in the first test expects.
    void SetUp() override {
        const NovelRepository novel(BookPaths(book).novel());
        NovelDocument document = novel.load();
        document.chapters = {Chapter(QStringLiteral("序章"), QStringLiteral("他走了。"), {}, {}, "c1"),
                             Chapter(QStringLiteral("空白"), QStringLiteral("  "), {}, {}, "c2"),
                             Chapter(QStringLiteral("第一章"), QStringLiteral("她想起那個秘密：「你還記得嗎？」"), {}, {}, "c3")};
        novel.save(document);
    }

    void open_page() {
        panel = std::make_unique<StyleReferencePanel>(store, book, provider, [this] {
            ++flushes;
            return flush_succeeds;
        });
        // The hooks call `choose` and `answer_preview` through `this`, so a test can swap either
        // member before an analysis and the next dialog uses the new one.
        panel->on_selection_shown = [this](OwnWorkSelectionDialog* dialog) { choose(*dialog); };
        panel->on_preview_shown = [this](OwnWorkPreviewDialog* dialog) {
            ++previews;
            busy_during_preview = panel->is_busy();
            buttons_locked_during_preview = !panel->analyze_own_button->isEnabled() &&
                                            !panel->analyze_selected_button->isEnabled() && !panel->stop_button->isEnabled();
            answer_preview(*dialog);
        };
    }
    // Waits until the page is idle again (the author has answered whatever the analysis brought).
    void finish() { ASSERT_TRUE(wait_for_analysis_page([this] { return !panel->is_busy(); })); }

    // The own chapters as the page cuts them with the selection dialog's defaults, and their analysis.
    OwnWorkSource book_source() const {
        // Rebuilds the source the way the page does, from the novel on disk and the default author
        // 自己. The expected prompt and entry can then be compared with what the page produced.
        return OwnWorkStyleAnalyzer::prepare_source(book, NovelRepository(BookPaths(book).novel()).load(),
                                                    QStringLiteral("自己"));
    }
    static OwnWorkAnalysis analysis_of(const OwnWorkSource& source) {
        // The parsed fixed reply gives the analysis that saved entries are compared against.
        return *OwnWorkStyleAnalyzer::read_answer(source, ANALYSIS_ANSWER);
    }
    // `expected` with the id and times of `stored` (which the save made).
    static StyleReference with_stored_identity(StyleReference expected, const StyleReference& stored) {
        expected.reference_id = stored.reference_id;
        expected.created_at = stored.created_at;
        expected.updated_at = stored.updated_at;
        return expected;
    }
};

// Builds an entry with a fixed author, article and OLD_TIME stamps, marked as permission
// confirmed. `more` adjusts fields before construction. Equal arguments give equal entries, which
// lets tests check that an untouched entry was left alone.
StyleReference analysis_entry(const QString& id, const QString& title,
                              const std::function<void(StyleReference::Init&)>& more = {}) {
    StyleReference::Init init;
    init.reference_id = id;
    init.author = QStringLiteral("王");
    init.book_title = title;
    init.article_text = QStringLiteral("雨落在城外。他停下來，看著門。");
    init.permission_confirmed = true;
    init.created_at = testenv::OLD_TIME;
    init.updated_at = testenv::OLD_TIME;
    if (more) more(init);
    return StyleReference(std::move(init));
}

// A first run on a missing database adds one entry without a backup. A second run on the same
// chapters asks before overwriting; a no leaves the file byte for byte, and a yes backs up first,
// keeps the id and created_at, and keeps an entry written meanwhile.
TEST_F(StyleAnalysisPageTest, AnOwnWorkResultIsAddedThenOverwrittenOnlyWhenTheAuthorSaysSo) {
    // With no earlier database file there is nothing to back up, so no copy is expected.
    QFile::remove(library_path);
    open_page();
    provider->add(ScriptedProvider::answer(ANALYSIS_ANSWER));
    panel->analyze_own_work();
    // The analysis runs in the background, so the page is busy as soon as the call returns.
    EXPECT_TRUE(panel->is_busy());
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("AI 正在分析自己的文章：全書 2 章｜尚未寫入資料庫"));
    finish();
    const OwnWorkSource source = book_source();
    ASSERT_EQ(provider->calls().size(), 1);
    EXPECT_EQ(provider->calls()[0].prompt, OwnWorkStyleAnalyzer::analysis_prompt(source));
    EXPECT_EQ(flushes, 1);
    EXPECT_TRUE(busy_during_preview);
    EXPECT_TRUE(buttons_locked_during_preview);

    // With no database before, no copy is made and the box names none.
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("自己的文章已收入資料庫")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("已新增《北境》的文筆、風格與伏筆分析。\n提供給 AI：是"));
    EXPECT_TRUE(backup_files(library_path).isEmpty());
    QList<StyleReference> stored = store.load_all();
    ASSERT_EQ(stored.size(), 1);
    const StyleReference first = stored[0];
    // The two flags follow the preview's excerpt and enable checkboxes, both left checked here,
    // which matches 提供給 AI：是 in the box.
    EXPECT_EQ(first, with_stored_identity(analysis_of(source).to_reference(true, true), first));
    EXPECT_EQ(panel->entries(), stored);
    EXPECT_TRUE(panel->analyze_own_button->isEnabled());
    EXPECT_FALSE(panel->stop_button->isEnabled());

    // The author changes the entry; the same chapters are analysed again and the overwrite declined.
    stored[0].guidance_mode = QStringLiteral("analysis_only");
    store.save_all(stored);
    panel->reload();
    const QByteArray before = testenv::read_file(library_path);
    prompts.shown.clear();
    // The queued false answers the overwrite question with no.
    prompts.answers << false;
    provider->add(ScriptedProvider::answer(ANALYSIS_ANSWER));
    panel->analyze_own_work();
    finish();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("確認覆蓋更新")});
    EXPECT_EQ(prompts.shown[0].text,
              QStringLiteral("《北境》已有自己的文章分析。\n\n確定以這次的文筆、風格與伏筆分析覆蓋更新嗎？\n"
                             "系統會先備份原本的小說文章資料庫。"));
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("已取消覆蓋，原本的分析仍保留"));
    EXPECT_EQ(testenv::read_file(library_path), before);
    EXPECT_TRUE(backup_files(library_path).isEmpty());

    // Accepted: the entry keeps its id and birth and takes every other field from the result. An
    // entry that another writer adds while the preview is open stays, and a copy made in the same
    // second as an earlier one does not replace it.
    const QDateTime now = QDateTime::currentDateTime();
    const QString backups = QFileInfo(library_path).dir().filePath("backups");
    // Pre-creates copies stamped with now and the next two seconds. Whichever of those seconds the
    // save falls in, the plain name is taken and the next free suffix is _2, as checked below.
    for (int second = 0; second < 3; ++second)
        testenv::write_file(QDir(backups).filePath(QStringLiteral("novel_articles_before_own_work_") +
                                                   local_file_stamp(now.addSecs(second)) + ".json"),
                            "earlier copy");
    prompts.shown.clear();
    prompts.answers << true;
    QByteArray just_before;
    // Runs while the preview is open. It adds an entry through the store and records the file just
    // before confirming, to show that the save works on the file as it is then.
    answer_preview = [&](OwnWorkPreviewDialog& d) {
        QList<StyleReference> meanwhile = store.load_all();
        meanwhile.append(analysis_entry("other", QStringLiteral("他人")));
        store.save_all(meanwhile);
        just_before = testenv::read_file(library_path);
        d.excerpt_check->setChecked(false);
        d.enable_check->setChecked(false);
        d.confirm_button->click();
    };
    provider->add(ScriptedProvider::answer(ANALYSIS_ANSWER));
    panel->analyze_own_work();
    finish();
    ASSERT_EQ(prompts.titles(), (QStringList{QStringLiteral("確認覆蓋更新"), QStringLiteral("自己的文章已收入資料庫")}));
    const QString done = prompts.shown[1].text;
    const QString prefix = QStringLiteral("已覆蓋更新《北境》的文筆、風格與伏筆分析。\n提供給 AI：否\n\n原資料備份：\n");
    ASSERT_TRUE(done.startsWith(prefix)) << done.toStdString();
    // What follows the prefix is the backup path the box reports.
    const QString copy = done.mid(prefix.size());
    EXPECT_TRUE(copy.endsWith("_2.json")) << copy.toStdString();
    // Three earlier copies plus the new one.
    EXPECT_EQ(backup_files(library_path).size(), 4);
    for (const QString& name : backup_files(library_path))
        if (QDir(backups).filePath(name) != copy) {
            EXPECT_EQ(testenv::read_file(QDir(backups).filePath(name)), "earlier copy");
        }
    stored = store.load_all();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].reference_id, "other");
    EXPECT_EQ(stored[0].reference_id, first.reference_id);
    EXPECT_EQ(stored[0].created_at, first.created_at);
    // Both flags are false because both checkboxes were cleared in the preview.
    EXPECT_EQ(stored[0], with_stored_identity(analysis_of(source).to_reference(false, false), stored[0]));
    // The analysis_only edit made earlier is replaced by the result's guidance mode.
    EXPECT_EQ(stored[0].guidance_mode, QStringLiteral("primary_template"));
    // The copy holds the file as it was just before this save, the other writer's entry included.
    EXPECT_EQ(testenv::read_file(copy), just_before);
}

// A selected-entry analysis turns the entry's article into technique cards. The save starts from
// the entry as stored when the author confirms, so a genre set by another writer during the model
// call survives.
TEST_F(StyleAnalysisPageTest, ASelectedEntryGetsItsCardsOnTheEntryAsStoredWhenTheAuthorConfirms) {
    const StyleReference target = analysis_entry("t", QStringLiteral("雨城｜第一章"), [](StyleReference::Init& e) {
        e.source_type = StyleReference::OWN_WORK;
        e.guidance_mode = QStringLiteral("technique_guidance");
        e.excerpt = QStringLiteral("雨落在城外。");
        e.notes = QStringLiteral("舊備註 \n ");
        e.source_key = QStringLiteral("auto-own-chapter:abc:c1");
        e.enabled = true;
    });
    store.save_all({target, analysis_entry("x", QStringLiteral("別篇"))});
    open_page();
    ASSERT_TRUE(panel->select_entry("t"));
    // held_answer holds the reply until release(). This leaves a window in which the page is busy
    // and the store can be changed.
    provider->add(ScriptedProvider::held_answer(ANALYSIS_ANSWER));
    panel->analyze_selected_entry();
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("AI 正在分析《雨城｜第一章》的伏筆、敘事、鉤子、文風與人物塑造..."));
    // Unlike the own-work path, analysing a selected entry does not call the flush callback.
    EXPECT_EQ(flushes, 0);
    ASSERT_TRUE(wait_for_analysis_page([&] { return provider->waiting(); }));
    EXPECT_TRUE(panel->is_busy());
    EXPECT_TRUE(panel->stop_button->isEnabled());
    EXPECT_FALSE(panel->analyze_selected_button->isEnabled());

    // While the model works, another writer changes the entry.
    QList<StyleReference> stored = store.load_all();
    stored[0].genre = QStringLiteral("奇幻");
    store.save_all(stored);
    const StyleReference edited = stored[0];
    // The file before the confirm; the single backup checked at the end must equal it.
    const QByteArray before = testenv::read_file(library_path);

    answer_preview = [](OwnWorkPreviewDialog& d) {
        d.excerpt_check->setChecked(false);  // no effect on a selected entry
        d.enable_check->setChecked(false);
        d.confirm_button->click();
    };
    provider->release();
    finish();
    // The source built from the entry as first selected carries its source_key and the scope label
    // used in the prompt.
    const OwnWorkSource source = own_work_entry::entry_source(target);
    EXPECT_EQ(source.source_key, target.source_key);
    EXPECT_EQ(source.scope_label, QStringLiteral("資料庫文章技巧分析"));
    EXPECT_EQ(provider->calls()[0].prompt, OwnWorkStyleAnalyzer::analysis_prompt(source));

    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("技巧分析已收入")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("《雨城｜第一章》已建立五類技巧卡。\n創作方式：高層技巧仿寫｜AI 使用：否"));
    const OwnWorkAnalysis analysis = analysis_of(source);
    const StyleReference saved = store.load_all()[0];
    // The expected entry is the edited one with the analysis fields added. Enabled is cleared by
    // the preview, the notes gain a line, source_key is emptied and updated_at is new.
    StyleReference::Init expected = edited;
    expected.style_traits = analysis._reference_text();
    expected.craft_analysis = {
        {"foreshadow", analysis._foreshadowing_text()},
        {"narration", QStringLiteral("第三人稱有限視角\n章末收在疑問")},
        {"hook", QStringLiteral("章末收在疑問")},
        {"style", QStringLiteral("短句為主\n冷色調")},
        {"character", QStringLiteral("對話精簡\n- 短句收尾")},
    };
    expected.enabled = false;
    // The old note loses its trailing spaces and newline before the added line.
    expected.notes = QStringLiteral("舊備註\n由 Solvane AI 分析成伏筆、敘事、鉤子、文風與人物塑造技巧卡。");
    expected.source_key.clear();  // the next sync of the chapter must not undo the cards
    expected.updated_at = saved.updated_at;
    EXPECT_EQ(saved, StyleReference(expected));
    EXPECT_NE(saved.updated_at, testenv::OLD_TIME);
    EXPECT_EQ(saved.genre, QStringLiteral("奇幻"));
    // The other entry is unchanged.
    EXPECT_EQ(store.load_all()[1], analysis_entry("x", QStringLiteral("別篇")));
    // Exactly one backup, holding the file as it stood before the save.
    ASSERT_EQ(backup_files(library_path).size(), 1);
    EXPECT_EQ(testenv::read_file(QFileInfo(library_path).dir().filePath("backups/" + backup_files(library_path)[0])),
              before);
    EXPECT_EQ(panel->entries()[0], saved);
}

// Deleting the entry during the model call leaves the result nowhere to go. A box reports it, the
// file stays as it was after the delete, and no backup is made.
TEST_F(StyleAnalysisPageTest, AnEntryDeletedWhileItsAnalysisRanIsNotWrittenBack) {
    store.save_all({analysis_entry("t", QStringLiteral("雨城")), analysis_entry("x", QStringLiteral("別篇"))});
    open_page();
    ASSERT_TRUE(panel->select_entry("t"));
    provider->add(ScriptedProvider::held_answer(ANALYSIS_ANSWER));
    panel->analyze_selected_entry();
    ASSERT_TRUE(wait_for_analysis_page([&] { return provider->waiting(); }));
    // The page's own actions go on while the model works.
    prompts.answers << true;
    ASSERT_TRUE(panel->select_entry("t"));
    panel->delete_entry();
    ASSERT_EQ(store.load_all().size(), 1);
    const QByteArray before = testenv::read_file(library_path);
    prompts.shown.clear();
    provider->release();
    finish();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("技巧分析未收入")});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("找不到這筆小說文章資料，可能已被刪除。"));
    EXPECT_EQ(testenv::read_file(library_path), before);
    EXPECT_TRUE(backup_files(library_path).isEmpty());
}

// A save that cannot be made leaves the database file as it was, with the message of its path.
TEST_F(StyleAnalysisPageTest, FailuresAtTheSaveLeaveTheDatabaseAsItWas) {
    // Bytes written over the database to make it unreadable when the save reads it.
    const QByteArray damaged = "\xEF\xBB\xBF[]";
    // Each case picks the analysis path and how the save fails, plus the expected box title and
    // the start of its text.
    struct Case {
        const char* what;
        bool selected_entry;
        QString author;  // typed in the selection dialog
        bool damage_library;
        bool fail_write;
        QString title;
        QString message;  // the start of the box's text
    };
    const QList<Case> cases = {
        {"own work, unreadable", false, QStringLiteral("自己"), true, false, QStringLiteral("讀取小說文章資料庫失敗"),
         QStringLiteral("無法讀取小說文章資料庫：")},
        {"selected entry, unreadable", true, QString(), true, false, QStringLiteral("技巧分析未收入"),
         QStringLiteral("無法讀取小說文章資料庫：")},
        {"own work, full disk", false, QStringLiteral("自己"), false, true, QStringLiteral("自己的文章未收入"),
         QStringLiteral("無法儲存小說文章資料庫：")},
        {"selected entry, full disk", true, QString(), false, true, QStringLiteral("技巧分析未收入"),
         QStringLiteral("無法儲存小說文章資料庫：")},
        {"own work, an author the record refuses", false, QStringLiteral("長").repeated(201), false, false,
         QStringLiteral("自己的文章未收入"), QStringLiteral("author 超過 200 字限制。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no backups folder and a one-entry database, and opens a fresh page
        // so no state carries over from the previous case.
        QDir(QFileInfo(library_path).dir().filePath("backups")).removeRecursively();
        store.save_all({analysis_entry("t", QStringLiteral("雨城"))});
        open_page();
        prompts.shown.clear();
        choose = [&](OwnWorkSelectionDialog& d) {
            d.author_edit->setText(c.author);
            d.start_button->click();
        };
        answer_preview = [&](OwnWorkPreviewDialog& d) {
            // The damage happens while the preview is open, after the analysis read the database,
            // so only the save's read fails.
            if (c.damage_library) testenv::write_file(library_path, damaged);
            d.confirm_button->click();
        };
        // For damaged cases the file must stay exactly as damaged, since the failing save may not
        // rewrite it.
        const QByteArray before = c.damage_library ? damaged : testenv::read_file(library_path);
        provider->add(ScriptedProvider::answer(ANALYSIS_ANSWER));
        {
            std::unique_ptr<ScopedWriteFailure> full_disk;
            // ScopedWriteFailure makes writes to the database fail with ENOSPC while it lives. The
            // enclosing block ends it before the checks.
            if (c.fail_write) full_disk = std::make_unique<ScopedWriteFailure>(library_path, ENOSPC);
            if (c.selected_entry) {
                ASSERT_TRUE(panel->select_entry("t"));
                panel->analyze_selected_entry();
            } else {
                panel->analyze_own_work();
            }
            finish();
        }
        ASSERT_EQ(prompts.titles(), QStringList{c.title});
        EXPECT_TRUE(prompts.shown[0].text.startsWith(c.message)) << prompts.shown[0].text.toStdString();
        EXPECT_EQ(testenv::read_file(library_path), before);
        // A copy is made only right before the write, and then it is the file as it was.
        for (const QString& name : backup_files(library_path))
            EXPECT_EQ(testenv::read_file(QFileInfo(library_path).dir().filePath("backups/" + name)), before);
        // Only the full-disk cases reach the write, so only they may leave a copy.
        if (!c.fail_write) {
            EXPECT_TRUE(backup_files(library_path).isEmpty());
        }
    }
}

// A cancelled preview, a stop and a failed model call all leave the database and the backups
// folder untouched.
TEST_F(StyleAnalysisPageTest, ACancelledPreviewAStopAndAFailureWriteNothing) {
    store.save_all({analysis_entry("t", QStringLiteral("雨城"))});
    const QByteArray before = testenv::read_file(library_path);
    open_page();

    // Cancelling the preview ends the run with a status line and no box.
    answer_preview = [](OwnWorkPreviewDialog& d) { d.cancel_button->click(); };
    provider->add(ScriptedProvider::answer(ANALYSIS_ANSWER));
    panel->analyze_own_work();
    finish();
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("已取消收入，小說文章資料庫沒有變更"));
    EXPECT_TRUE(prompts.shown.isEmpty());

    // A stop: no box, no preview, and the page is free again.
    provider->add(ScriptedProvider::until_cancelled());
    panel->analyze_own_work();
    ASSERT_TRUE(wait_for_analysis_page([&] { return provider->waiting(); }));
    // This second start is ignored. The call count below stays at two, one for each run that
    // began.
    panel->analyze_own_work();  // ignored while one runs
    panel->stop_analysis();
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("正在停止自己的文章分析..."));
    // Stop is disabled as soon as stopping begins, before the run has ended.
    EXPECT_FALSE(panel->stop_button->isEnabled());
    finish();
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("分析已停止，小說文章資料庫沒有變更"));
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(provider->calls().size(), 2);
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_TRUE(panel->analyze_own_button->isEnabled());
    EXPECT_TRUE(panel->analyze_selected_button->isEnabled());

    // A failure of the model call.
    provider->add(ScriptedProvider::failure(QStringLiteral("無法連線到 AI。")));
    ASSERT_TRUE(panel->select_entry("t"));
    panel->analyze_selected_entry();
    finish();
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("自己的文章分析失敗")});
    // The provider's error text becomes the box text unchanged.
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("無法連線到 AI。"));
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("分析失敗，小說文章資料庫沒有變更"));
    EXPECT_EQ(testenv::read_file(library_path), before);
    EXPECT_TRUE(backup_files(library_path).isEmpty());
}

// Each refused start explains itself in a box or ends silently. None calls the model, opens the
// preview or leaves the page busy.
TEST_F(StyleAnalysisPageTest, AnAnalysisThatCannotStartSaysWhyAndCallsNoModel) {
    store.save_all({analysis_entry("t", QStringLiteral("雨城")), analysis_entry("bare", QStringLiteral("只有說明"),
                                                                               [](StyleReference::Init& e) {
                                                                                   e.article_text = QStringLiteral(" \n ");
                                                                                   e.style_traits = QStringLiteral("冷");
                                                                               })});
    const QString cannot = QStringLiteral("目前無法分析");
    // A page without the book or the provider.
    StyleReferencePanel unlinked(store);
    unlinked.analyze_own_work();
    // Has the book but no provider, so the selected-entry start asks for a model to be connected.
    StyleReferencePanel without_provider(store, book);
    ASSERT_TRUE(without_provider.select_entry("t"));
    without_provider.analyze_selected_entry();
    ASSERT_EQ(prompts.titles(), (QStringList{cannot, cannot}));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("這個小說文章資料庫尚未連結目前新書或 AI。"));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("請先在 AI 設定連接可用模型。"));

    // An empty `titles` means the start is abandoned without any box.
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList titles;
        QString text;  // of the box, when there is one with a fixed text
    };
    const QList<Case> cases = {
        {"no selection", [&] { panel->analyze_selected_entry(); }, {QStringLiteral("尚未選取")},
         QStringLiteral("請先選取一筆小說文章資料。")},
        {"an entry without an article",
         [&] {
             ASSERT_TRUE(panel->select_entry("bare"));
             panel->analyze_selected_entry();
         },
         {QStringLiteral("沒有文章內容")}, QStringLiteral("這筆資料只有風格說明，請先加入文章內容。")},
        {"a failed flush",
         [&] {
             // Reset right away so that later cases flush normally.
             flush_succeeds = false;
             panel->analyze_own_work();
             flush_succeeds = true;
         },
         {}, {}},
        {"the selection cancelled",
         [&] {
             choose = [](OwnWorkSelectionDialog& d) { d.cancel_button->click(); };
             panel->analyze_own_work();
         },
         {}, {}},
        {"a blank author",
         [&] {
             choose = [](OwnWorkSelectionDialog& d) {
                 d.author_edit->setText(QStringLiteral("\u3000"));
                 d.start_button->click();
             };
             panel->analyze_own_work();
         },
         {QStringLiteral("無法開始分析")}, QStringLiteral("請輸入作者名稱。")},
        {"no chapter with text",
         [&] {
             const NovelRepository novel(BookPaths(book).novel());
             NovelDocument document = novel.load();
             // With every chapter blank, nothing is left to analyse.
             for (Chapter& chapter : document.chapters) chapter.content = QStringLiteral(" ");
             novel.save(document);
             panel->analyze_own_work();
         },
         {QStringLiteral("沒有可分析的文章")}, QStringLiteral("請先在章節頁面建立並儲存正文。")},
        {"an unreadable novel",
         [&] {
             // A lone bracket makes the novel file unreadable. The box text depends on the parse
             // error, so only the title is checked.
             testenv::write_file(BookPaths(book).novel(), "[");
             panel->analyze_own_work();
         },
         {QStringLiteral("無法讀取自己的文章")}, QString()},
    };
    // The page is made after the cases are built. The lambdas reach `panel` through the capture,
    // so they use the page made here.
    open_page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        c.act();
        EXPECT_EQ(prompts.titles(), c.titles);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(prompts.shown.last().text, c.text);
        }
        // Each refused start must leave the page idle for the next case.
        EXPECT_FALSE(panel->is_busy());
    }
    EXPECT_EQ(flushes, 5);  // every own-chapter start but the unlinked one flushed first
    // None of the refused starts reached the model.
    EXPECT_TRUE(provider->calls().isEmpty());
    EXPECT_EQ(previews, 0);
}

}  // namespace
