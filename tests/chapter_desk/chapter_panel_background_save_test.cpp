// The autosave writes novel.json on a background job: the window goes on while the file is
// written, the outcome is applied when it arrives, writes land in the order they were asked for,
// and every save that must be complete now waits for a write under way.
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include "tests/support/path_lock_holder.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

class ChapterPanelBackgroundSaveTest : public ChapterPanelTest {
public:
    // The stored text of chapter 1 each time the page said a chapter was saved.
    QStringList stored_at_each_save;
    // The page on the book, its autosave left to the test: the timer's own would come in between on
    // a slow machine.
    void open() {
        open_panel();
        panel->autosave_timer->setInterval(3600 * 1000);
        record_saves();
    }
    void record_saves() {
        QObject::connect(panel.get(), &ChapterPanel::chapter_saved,
                         [this](const QString&) { stored_at_each_save.append(stored_content(id_of(1))); });
    }
    bool wait_written() {
        return QTest::qWaitFor([&] { return !panel->is_writing(); }, 5000);
    }
};

TEST_F(ChapterPanelBackgroundSaveTest, TheAutosaveReturnsAtOnceAndAppliesItsOutcomeWhenTheWriteIsDone) {
    write_numbered_book(2);
    open();
    const QByteArray before = stored_bytes();
    type(QStringLiteral("雨"));
    {
        const PathLockHolder writer_blocked(novel_path());
        panel->autosave();
        EXPECT_TRUE(panel->is_writing());
        QTest::qWait(30);
        // Nothing is applied before the file is written.
        EXPECT_EQ(stored_bytes(), before);
        EXPECT_TRUE(stored_at_each_save.isEmpty());
        EXPECT_TRUE(panel->has_pending_edit());
        EXPECT_EQ(status(), QStringLiteral("等待自動儲存..."));
    }
    ASSERT_TRUE(wait_written());
    EXPECT_EQ(stored_at_each_save, QStringList{QStringLiteral("正文1雨")});
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_EQ(status(), QStringLiteral("已儲存"));
    EXPECT_FALSE(QFile::exists(draft_path()));
    EXPECT_EQ(panel->written_document().chapters[0].content, QStringLiteral("正文1雨"));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(ChapterPanelBackgroundSaveTest, AnAutosaveDueWhileOneIsWrittenRunsAfterItWithTheNewerText) {
    write_numbered_book(2);
    open();
    type(QStringLiteral("雨"));
    {
        const PathLockHolder writer_blocked(novel_path());
        panel->autosave();
        type(QStringLiteral("晴"));
        panel->autosave();
        type(QStringLiteral("雪"));
        panel->autosave();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->is_writing() && !panel->has_pending_edit(); }, 5000));
    // The older copy never lands after the newer one; the two later requests cost one write.
    EXPECT_EQ(stored_at_each_save, (QStringList{QStringLiteral("正文1雨"), QStringLiteral("正文1雨晴雪")}));
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1雨晴雪"));
    EXPECT_EQ(status(), QStringLiteral("已儲存"));
}

// Each way the page must have the book on disk now waits for the write under way (held back a
// moment by another holder of the file's lock), then saves what was typed since.
TEST_F(ChapterPanelBackgroundSaveTest, ASaveThatMustBeCompleteNowWaitsForTheWriteUnderWay) {
    struct Case {
        const char* name;
        std::function<void(ChapterPanelBackgroundSaveTest&)> run;
        QString stored;
        QStringList saves;
    };
    const Case cases[] = {
        {"flush", [](ChapterPanelBackgroundSaveTest& t) { EXPECT_TRUE(t.panel->flush_pending()); },
         QStringLiteral("正文1雨晴"), {QStringLiteral("正文1雨"), QStringLiteral("正文1雨晴")}},
        {"save now", [](ChapterPanelBackgroundSaveTest& t) { EXPECT_TRUE(t.panel->save_current()); },
         QStringLiteral("正文1雨晴"), {QStringLiteral("正文1雨"), QStringLiteral("正文1雨晴")}},
        {"switch chapter", [](ChapterPanelBackgroundSaveTest& t) { t.panel->select_chapter(id_of(2)); },
         QStringLiteral("正文1雨晴"), {QStringLiteral("正文1雨"), QStringLiteral("正文1雨晴")}},
        {"reload", [](ChapterPanelBackgroundSaveTest& t) { t.panel->reload(); },
         QStringLiteral("正文1雨晴"), {QStringLiteral("正文1雨"), QStringLiteral("正文1雨晴")}},
        // A list operation writes the whole book, the text typed since included.
        {"move chapter", [](ChapterPanelBackgroundSaveTest& t) { t.panel->move_chapter(1); },
         QStringLiteral("正文1雨晴"), {QStringLiteral("正文1雨"), QStringLiteral("正文1雨晴")}},
        // Without a flush (the window flushes before it closes) the page still lets its write
        // end before it goes; what was typed after it stays in the recovery draft.
        {"page destroyed", [](ChapterPanelBackgroundSaveTest& t) { t.panel.reset(); },
         QStringLiteral("正文1雨"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stored_at_each_save.clear();
        write_numbered_book(2);
        open();
        type(QStringLiteral("雨"));
        {
            const PathLockHolder writer_blocked(novel_path(), 100);
            panel->autosave();
            type(QStringLiteral("晴"));
            c.run(*this);
            // Complete when the call returns: no write is left running.
            if (panel) { EXPECT_FALSE(panel->is_writing()); }
            EXPECT_EQ(stored_content(id_of(1)), c.stored);
            EXPECT_EQ(stored_at_each_save, c.saves);
        }
        QTest::qWait(20);
        EXPECT_EQ(stored_content(id_of(1)), c.stored) << "nothing lands later";
        if (panel) { EXPECT_FALSE(panel->has_pending_edit()); }
        EXPECT_TRUE(prompts.shown.isEmpty());
    }
}

// Another writer of the process (a whole-book apply on a worker) holds the manuscript's lock and
// writes it meanwhile: each save that runs at once waits for it instead of landing in between, and
// every save, the autosave's background write included, keeps the version it wrote before writing
// over it.
TEST_F(ChapterPanelBackgroundSaveTest, ASaveWaitsForAnotherWriterHoldingTheFilesLock) {
    const std::pair<const char*, std::function<void(ChapterPanelBackgroundSaveTest&)>> cases[] = {
        {"autosave", [](ChapterPanelBackgroundSaveTest& t) {
             t.panel->autosave();
             EXPECT_TRUE(t.panel->is_writing());
             ASSERT_TRUE(t.wait_written());
         }},
        {"save now", [](ChapterPanelBackgroundSaveTest& t) { EXPECT_TRUE(t.panel->save_current()); }},
        {"flush", [](ChapterPanelBackgroundSaveTest& t) { EXPECT_TRUE(t.panel->flush_pending()); }},
        {"switch chapter", [](ChapterPanelBackgroundSaveTest& t) { t.panel->select_chapter(id_of(2)); }},
        {"move chapter", [](ChapterPanelBackgroundSaveTest& t) { t.panel->move_chapter(1); }},
    };
    const QString history = book.file(".solvane/novel_history");
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        QDir(history).removeRecursively();
        write_numbered_book(2);
        open();
        type(QStringLiteral("雨"));
        std::atomic<bool> released = false;
        std::promise<void> taken;
        std::thread writer([&] {
            const PathLockGuard lock(novel_path());
            taken.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            NovelDocument applied = stored();
            applied.chapters[1].content = QStringLiteral("套用的正文");
            NovelRepository(novel_path()).save(applied);
            released = true;
        });
        taken.get_future().wait();
        run(*this);
        const bool saved_after_release = released;
        writer.join();
        EXPECT_TRUE(saved_after_release);
        EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1雨"));
        const QStringList kept = QDir(history).entryList(QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(QString::fromUtf8(testenv::read_file(history + QLatin1Char('/') + kept[0]))
                        .contains(QStringLiteral("套用的正文")));
        EXPECT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 0);
    }
}

TEST_F(ChapterPanelBackgroundSaveTest, AFailedBackgroundWriteShowsTheBoxAndKeepsTheEditPending) {
    write_numbered_book(1);
    open();
    type(QStringLiteral("雨"));
    break_saving();
    panel->autosave();
    ASSERT_TRUE(wait_written());
    ASSERT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 1);
    EXPECT_TRUE(prompts.shown.last().text.startsWith(QStringLiteral("無法儲存小說資料："))) << prompts.shown.last().text.toStdString();
    EXPECT_TRUE(panel->has_pending_edit());
    EXPECT_EQ(status(), QStringLiteral("等待自動儲存..."));
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("正文1雨"));
    EXPECT_TRUE(stored_at_each_save.isEmpty());

    // A flush right after a failed write under way reports that failure instead of a second box.
    type(QStringLiteral("晴"));
    panel->autosave();
    EXPECT_FALSE(panel->flush_pending());
    EXPECT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 2);
    EXPECT_TRUE(panel->has_pending_edit());

    repair_saving();
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1雨晴"));
    EXPECT_EQ(stored_at_each_save, QStringList{QStringLiteral("正文1雨晴")});
}

}  // namespace
