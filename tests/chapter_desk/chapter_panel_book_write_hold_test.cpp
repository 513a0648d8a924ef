// While another writer of the whole book runs on a worker, the page saves what was typed, then
// holds its editors read-only with a status that names the writer, refuses every write, and takes
// the book the writer left before it is editable again.
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include "app/chapters/desk/novel_background_read.h"
#include "app/common/file_version.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

namespace {

const QString GPT_APPLY = QStringLiteral("正在套用 GPT 修改");
const QString PROPOSALS = QStringLiteral("正在收入 AI 提案");

class ChapterPanelBookWriteHoldTest : public ChapterPanelTest {
public:
    void SetUp() override {
        write_numbered_book(2);
        open_panel();
        panel->autosave_timer->setInterval(3600 * 1000);
    }
    bool editors_read_only() const {
        return content()->isReadOnly() && summary()->isReadOnly() && notes()->isReadOnly() &&
               find<QLineEdit>("novel_title_edit")->isReadOnly();
    }
    bool editors_writable() const {
        return !content()->isReadOnly() && !summary()->isReadOnly() && !notes()->isReadOnly() &&
               !find<QLineEdit>("novel_title_edit")->isReadOnly();
    }
    // What the writer on the worker leaves in novel.json.
    void write_applied_book() {
        write_book({chapter(1, QStringLiteral("第一章"), QStringLiteral("套用後的正文")),
                    chapter(2, QStringLiteral("第二章"), QStringLiteral("正文2"))},
                   QStringLiteral("套用後的書"));
    }
};

TEST_F(ChapterPanelBookWriteHoldTest, TheTypedTextIsSavedTheEditorsWaitAndTheWrittenBookIsTaken) {
    type(QStringLiteral("先打的字"));
    ASSERT_TRUE(panel->has_pending_edit());
    panel->hold_for_book_write(GPT_APPLY);
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1先打的字"));
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_TRUE(panel->is_held_for_book_write());
    EXPECT_TRUE(editors_read_only());
    EXPECT_EQ(status(), QStringLiteral("正在套用 GPT 修改，正文暫時唯讀…"));

    // Keys reach a read-only editor to no effect; nothing becomes pending, nothing is saved.
    content()->setFocus();
    QTest::keyClicks(content(), QStringLiteral("abc"));
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("正文1先打的字"));
    EXPECT_FALSE(panel->has_pending_edit());

    write_applied_book();
    const QByteArray applied = stored_bytes();
    // Every write of the page is refused with a box naming the writer; the applied file stays.
    panel->add_chapter();
    EXPECT_FALSE(panel->save_current(false));
    panel->autosave();
    EXPECT_TRUE(panel->flush_pending()) << "nothing pending: nothing to save";
    EXPECT_EQ(stored_bytes(), applied);
    EXPECT_EQ(count_shown("warning", QStringLiteral("無法編輯")), 2);
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("正在套用 GPT 修改，正文暫時唯讀，請等完成後再編輯。"));
    // A reload meanwhile (the window's refresh after the writer) shows the file but keeps the hold.
    panel->reload();
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("套用後的正文"));
    EXPECT_TRUE(editors_read_only());
    EXPECT_EQ(status(), QStringLiteral("正在套用 GPT 修改，正文暫時唯讀…"));

    // Holds nest: the page waits for the last writer; the status names the latest.
    panel->hold_for_book_write(PROPOSALS);
    EXPECT_EQ(status(), QStringLiteral("正在收入 AI 提案，正文暫時唯讀…"));
    panel->release_book_write();
    EXPECT_TRUE(panel->is_held_for_book_write());
    EXPECT_TRUE(editors_read_only());
    panel->release_book_write();
    EXPECT_FALSE(panel->is_held_for_book_write());
    EXPECT_TRUE(editors_writable()) << "the file is as the page last read it: shown from memory";
    EXPECT_EQ(status(), QStringLiteral("已儲存"));
    panel->release_book_write();  // one too many: nothing happens
    EXPECT_TRUE(editors_writable());

    type(QStringLiteral("續寫"));
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("套用後的正文續寫"));
    EXPECT_EQ(stored().novel_title, QStringLiteral("套用後的書"));
}

// The usual end: the writer changed novel.json while the page held an older copy. The page reads
// the written file on a worker, read-only until it is in, on the chapter the author was on.
TEST_F(ChapterPanelBookWriteHoldTest, AtTheEndTheWrittenFileIsReadInTheBackground) {
    panel->select_chapter(id_of(2));
    panel->hold_for_book_write(GPT_APPLY);
    write_applied_book();
    const QByteArray applied = stored_bytes();
    panel->release_book_write();
    ASSERT_TRUE(panel->is_reading());
    EXPECT_TRUE(editors_read_only());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->is_reading(); }, 5000));
    EXPECT_TRUE(editors_writable());
    EXPECT_EQ(panel->current_chapter_id(), id_of(2));
    EXPECT_EQ(panel->document.novel_title, QStringLiteral("套用後的書"));
    panel->select_chapter(id_of(1));
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("套用後的正文"));
    EXPECT_EQ(stored_bytes(), applied);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// The window's reaction to the writer's result may already read the written file when the hold
// ends: the page does not wait for that read, stays read-only until it is in, then shows it once.
TEST_F(ChapterPanelBookWriteHoldTest, AReadUnderWayAtTheEndIsTakenWhenItIsInWithoutWaitingForIt) {
    panel->select_chapter(id_of(2));
    panel->hold_for_book_write(GPT_APPLY);
    write_applied_book();
    int applied = 0;
    panel->reload_discarding_edits_in_background([&] { ++applied; });
    ASSERT_TRUE(panel->is_reading());
    panel->release_book_write();
    EXPECT_FALSE(panel->is_held_for_book_write());
    EXPECT_TRUE(panel->is_reading()) << "the end of the hold does not wait for the read";
    EXPECT_TRUE(editors_read_only());
    EXPECT_EQ(applied, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->is_reading(); }, 5000));
    EXPECT_EQ(applied, 1);
    EXPECT_TRUE(editors_writable());
    EXPECT_EQ(panel->current_chapter_id(), id_of(2));
    EXPECT_EQ(panel->document.novel_title, QStringLiteral("套用後的書"));
    EXPECT_EQ(panel->written_version()->stamp, FileStamp::of(novel_path()));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// A read that began before the writer's last write holds an older book: the page reads again,
// read-only meanwhile, and shows the file as the writer left it.
TEST_F(ChapterPanelBookWriteHoldTest, AReadThatBeganBeforeTheWritersLastWriteIsReadAgain) {
    auto* reader = panel->findChild<NovelBackgroundRead*>();
    ASSERT_NE(reader, nullptr);
    auto read_done = std::make_shared<QSemaphore>();
    auto go_on = std::make_shared<QSemaphore>();
    reader->after_read = [read_done, go_on] {
        read_done->release();
        go_on->acquire();
    };
    panel->hold_for_book_write(GPT_APPLY);
    write_applied_book();
    int applied = 0;
    panel->reload_discarding_edits_in_background([&] { ++applied; });
    reader->after_read = nullptr;  // the read again runs freely
    ASSERT_TRUE(read_done->tryAcquire(1, 5000));
    write_book({chapter(1, QStringLiteral("第一章"), QStringLiteral("最後寫入的正文"))}, QStringLiteral("最後寫入的書"));
    go_on->release();
    panel->release_book_write();
    EXPECT_TRUE(editors_read_only());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->is_reading(); }, 5000));
    EXPECT_EQ(applied, 1);
    EXPECT_TRUE(editors_writable());
    EXPECT_EQ(panel->document.novel_title, QStringLiteral("最後寫入的書"));
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("最後寫入的正文"));
    EXPECT_EQ(panel->written_version()->stamp, FileStamp::of(novel_path()));
}

// A save that fails at the start keeps the typed text in a recovery draft: the read of the written
// book drops the pending edit, and the draft is offered again.
TEST_F(ChapterPanelBookWriteHoldTest, TextThatCouldNotBeSavedAtTheStartIsKeptInADraft) {
    type(QStringLiteral("存不進去的字"));
    // The live draft follows the typing shortly after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(draft_path()); }, 5000));
    break_saving();
    panel->hold_for_book_write(GPT_APPLY);
    EXPECT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 1);
    EXPECT_TRUE(editors_read_only());
    ASSERT_TRUE(QFileInfo::exists(draft_path()));
    EXPECT_TRUE(testenv::read_file(draft_path()).contains(QStringLiteral("正文1存不進去的字").toUtf8()));
    repair_saving();
    write_applied_book();
    const QByteArray applied = stored_bytes();
    prompts.answers = {2};  // "稍後處理"
    panel->release_book_write();
    panel->finish_read();
    settle();
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("套用後的正文"));
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_EQ(stored_bytes(), applied);
    ASSERT_EQ(count_shown("choose", QStringLiteral("發現未完成的章節草稿")), 1);
    EXPECT_TRUE(prompts.shown.last().text.contains(QStringLiteral("正文1存不進去的字")));
    EXPECT_TRUE(QFileInfo::exists(kept_draft_path())) << "kept for later, as the author chose";
}

}  // namespace
