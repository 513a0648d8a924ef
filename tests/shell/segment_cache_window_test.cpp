#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_quality/ai_quality_tracker.h"
#include "app/book_ui.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/growth/growth_record_panel.h"
#include "app/main_window.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/context/segmented_novel_cache.h"
#include "app/novel_debug/foreshadow_tracker_panel.h"
#include "app/novel_debug/outline_tracker_panel.h"
#include "app/novel_tools_panel.h"
#include "app/story_design/story_design_panel.h"
#include "app/story_design/story_design_repository.h"
#include "app/story_design/story_record_dialog.h"
#include "tests/common/qstring_printer.h"
#include "tests/shell/private_runtime.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"
#include "tests/shell/window_settling.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QStringList ALL_SEGMENTS = {"article_style", "chapter", "character", "event", "foreshadow",
                                  "map", "relationship", "style", "timeline", "world"};

// A book of one chapter, one foreshadow and one beat, opened in a window, with every cache segment
// written.
class SegmentCacheWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::clear_settings();
        use_private_runtime();
        QFile::remove(shared_style_library_path());
        NovelDocument novel = NovelRepository(paths.novel()).load();
        novel.chapters = {Chapter(QStringLiteral("第一章"), QStringLiteral("她拿出黑玉。"))};
        NovelRepository(paths.novel()).save(novel);
        StoryDesignDocument design;
        design.foreshadows.append(ForeshadowItem({.title = QStringLiteral("黑玉"), .item_id = "jade"}));
        design.beats.append(PlotBeat({.title = QStringLiteral("取玉"), .order = 1, .beat_id = "take"}));
        StoryDesignRepository(paths.story_design()).save(design);
    }
    // The segment files present, by name.
    QStringList segments() const {
        QStringList names;
        for (const QString& file : QDir(paths.segment_cache_dir()).entryList(QDir::Files)) names.append(file.chopped(5));
        return names;
    }
    QStringList all_but(const QStringList& gone) const {
        QStringList names = ALL_SEGMENTS;
        for (const QString& name : gone) names.removeAll(name);
        return names;
    }
    void fill_cache() const { SegmentedNovelCache(book).load_segments(); }

    TempFolder folder;
    QString book = BookManager::create_book(folder.path(), QStringLiteral("快取之書"));
    BookPaths paths{book};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
};

}  // namespace

TEST_F(SegmentCacheWindowTest, ReactionsDeleteTheSegmentsTheirChangeMadeStale) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    ASSERT_TRUE(window_settled(window));  // the opening's own mirroring
    fill_cache();
    ASSERT_EQ(segments(), ALL_SEGMENTS);

    // A chapter save: the chapter's segments, and the article segment because the mirrored entry changed.
    auto* editor = ui.chapter_panel->findChild<QTextEdit*>(QStringLiteral("content_editor"));
    ASSERT_NE(editor, nullptr);
    editor->setPlainText(QStringLiteral("她收起黑玉。"));
    // Saved by hand: the autosave that the typing started would save the chapter once more about a
    // second later, and on a slow machine its reaction would delete the chapter's segments in the
    // midst of a later step.
    ui.chapter_panel->autosave_timer->stop();
    ASSERT_TRUE(ui.chapter_panel->save_current());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(segments(), all_but({"chapter", "timeline", "event", "article_style"}));

    // A save that changes nothing of the mirrored entries leaves the article segment alone.
    fill_cache();
    ASSERT_TRUE(ui.chapter_panel->save_current());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(segments(), all_but({"chapter", "timeline", "event"}));

    // A story event changed on the growth page.
    fill_cache();
    emit ui.growth_panel->data_changed();
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(segments(), all_but({"timeline", "event"}));

    // A foreshadow and a beat edited from their trackers.
    ui.story_design_panel->on_dialog_shown = [](StoryRecordDialog* dialog) { dialog->save_button->click(); };
    fill_cache();
    emit ui.novel_tools_panel->foreshadow_tracker_panel->edit_foreshadow_requested("jade");
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(segments(), all_but({"foreshadow", "event"}));
    fill_cache();
    emit ui.novel_tools_panel->outline_tracker_panel->edit_outline_requested("take");
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(segments(), all_but({"chapter", "event"}));

    // A linked update applied or taken back: every segment of the stores it writes.
    fill_cache();
    window._linked_update_applied(QString());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(segments(), all_but({"character", "world", "map", "relationship", "timeline", "foreshadow", "event"}));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(SegmentCacheWindowTest, ASegmentThatCannotBeDeletedIsSkippedAndTheReactionGoesOn) {
    MainWindow window(book);
    const BookUi& ui = window.book_ui();
    ASSERT_TRUE(window_settled(window));  // the opening's own mirroring
    fill_cache();
    // A folder with a file inside stands where the chapter segment was: it cannot be removed.
    QFile::remove(paths.segment_cache_file("chapter"));
    testenv::write_file(paths.segment_cache_file("chapter") + "/inside", "x");
    auto* editor = ui.chapter_panel->findChild<QTextEdit*>(QStringLiteral("content_editor"));
    editor->setPlainText(QStringLiteral("她收起黑玉。"));
    ASSERT_TRUE(ui.chapter_panel->save_current());
    ASSERT_TRUE(window_settled(window));
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("正文已儲存：章節事件、時間線、伏筆、大綱、狀態與文章資料庫已更新；正典欄位請按「正文連動更新」預覽確認"));
    EXPECT_EQ(NovelRepository(paths.novel()).load().chapters[0].content, QStringLiteral("她收起黑玉。"));
    EXPECT_TRUE(prompts.shown.isEmpty());
    // The other segments of the reaction went all the same.
    EXPECT_EQ(segments(), all_but({"chapter", "timeline", "event", "article_style"}));
    // The cache still loads: the folder in the file's place is no usable segment file, and the
    // rebuild cannot replace it either, which the load reports.
    EXPECT_TRUE(message_of<RuntimeError>([&] { SegmentedNovelCache(book).load_segments({"chapter"}); })
                    .startsWith(QStringLiteral("無法儲存快取分區：")));
}

TEST_F(SegmentCacheWindowTest, ACreativeAnswerNamingANewPersonIsLoggedForConfirmation) {
    CharacterFields known;
    known.name = QStringLiteral("張三");
    CharacterRepository(paths.characters()).save_all({Character(known)});
    MainWindow window(book);
    AIQualityTracker& tracker = *window.book_ui().ai_quality_tracker;
    const AIQualityCallInfo creative{.task_type = QStringLiteral("正文創作")};
    tracker.execute(QStringLiteral("寫下一段"), [] { return QStringLiteral("少年名叫林風。"); }, creative);
    tracker.execute(QStringLiteral("寫下一段"), [] { return QStringLiteral("少年名叫張三。"); }, creative);
    // A question is no creative task: its answer is never scanned.
    tracker.execute(QStringLiteral("寫下一段"), [] { return QStringLiteral("少年名叫林風。"); },
                    {.task_type = QStringLiteral("一致性檢查")});

    const QList<AIQualityRecord> records = AIQualityRepository(paths.ai_quality_history()).load_all();
    ASSERT_EQ(records.size(), 3);  // the newest first
    EXPECT_EQ(records[2].status(), QStringLiteral("待確認"));
    ASSERT_EQ(records[2].canon_issues().size(), 1);
    const ordered_json& issue = records[2].canon_issues().first();
    EXPECT_EQ(to_q(issue["category"].get<std::string>()), QStringLiteral("人物"));
    EXPECT_EQ(to_q(issue["name"].get<std::string>()), QStringLiteral("林風"));
    EXPECT_EQ(to_q(issue["evidence"].get<std::string>()), QStringLiteral("少年名叫林風。"));
    EXPECT_EQ(to_q(issue["confidence"].get<std::string>()), QStringLiteral("中"));
    EXPECT_EQ(records[1].status(), QStringLiteral("完成"));
    EXPECT_TRUE(records[1].canon_issues().isEmpty());
    EXPECT_EQ(records[0].status(), QStringLiteral("完成"));
}
