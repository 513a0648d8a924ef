// After the book's files were replaced from outside, the page parses novel.json on a background
// job: the editors stay read-only until the book is in, an edit pending from the old book is
// dropped, never written, and whatever must have the book now waits for the read and shows it.
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

const QByteArray UNREADABLE = "{ not json";

class ChapterPanelBackgroundReadTest : public ChapterPanelTest {
public:
    int applied = 0;

    // The page on a book of two chapters with an edit pending in chapter 1, then the book replaced
    // by a restored one of three chapters, and the read of it started.
    void restore_and_start(const QByteArray& restored_bytes = {}) {
        write_numbered_book(2);
        open_panel();
        panel->autosave_timer->setInterval(3600 * 1000);
        type(QStringLiteral("還原前打的字"));
        ASSERT_TRUE(panel->has_pending_edit());
        if (restored_bytes.isEmpty())
            write_book({chapter(1, QStringLiteral("還原的第一章"), QStringLiteral("還原的正文")),
                        chapter(2, QStringLiteral("第二章"), QStringLiteral("正文2")),
                        chapter(3, QStringLiteral("第三章"), QStringLiteral("正文3"))},
                       QStringLiteral("還原的書"));
        else
            testenv::write_file(novel_path(), restored_bytes);
        restored = stored_bytes();
        panel->reload_discarding_edits_in_background([this] { ++applied; });
    }
    bool shows_restored_book() const {
        return panel->document.novel_title == QStringLiteral("還原的書") && panel->document.chapters.size() == 3 &&
               content()->toPlainText() == QStringLiteral("還原的正文") && !content()->isReadOnly() &&
               !panel->has_pending_edit();
    }
    QByteArray restored;
};

TEST_F(ChapterPanelBackgroundReadTest, TheEditorsWaitReadOnlyAndTheRestoredBookIsShownWhenTheReadIsIn) {
    restore_and_start();
    ASSERT_TRUE(panel->is_reading());
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(content()->isReadOnly());
    EXPECT_TRUE(summary()->isReadOnly());
    EXPECT_TRUE(notes()->isReadOnly());
    EXPECT_TRUE(find<QLineEdit>("novel_title_edit")->isReadOnly());
    EXPECT_FALSE(panel->has_pending_edit());

    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 1; }, 5000));
    EXPECT_FALSE(panel->is_reading());
    EXPECT_TRUE(shows_restored_book());
    EXPECT_EQ(list()->count(), 3);
    EXPECT_EQ(stored_bytes(), restored);
    EXPECT_EQ(panel->written_version()->sha256, FileVersion::on_disk(novel_path()).sha256);

    // The page edits and saves the restored book as any other.
    type(QStringLiteral("續寫"));
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("還原的正文續寫"));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// Whatever needs the book now takes the read at once: it returns with the restored book shown, the
// read's hand-over made once, and nothing written; nothing arrives later.
TEST_F(ChapterPanelBackgroundReadTest, WhatNeedsTheBookDuringTheReadWaitsForItAndWritesNothing) {
    const std::pair<const char*, std::function<void(ChapterPanel&)>> cases[] = {
        {"flush", [](ChapterPanel& p) { EXPECT_TRUE(p.flush_pending()); }},
        {"save now", [](ChapterPanel& p) { EXPECT_TRUE(p.save_current()); }},
        {"autosave", [](ChapterPanel& p) { p.autosave(); }},
        {"select a chapter", [](ChapterPanel& p) { p.select_chapter(id_of(1)); }},
        {"reload", [](ChapterPanel& p) { p.reload(); }},
        {"finish the read", [](ChapterPanel& p) { p.finish_read(); }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        applied = 0;
        restore_and_start();
        ASSERT_TRUE(panel->is_reading());
        run(*panel);
        EXPECT_FALSE(panel->is_reading());
        EXPECT_EQ(applied, 1);
        EXPECT_TRUE(shows_restored_book());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->is_writing(); }, 5000));
        QTest::qWait(20);
        EXPECT_EQ(applied, 1) << "nothing is applied twice";
        EXPECT_EQ(stored_bytes(), restored);
        EXPECT_TRUE(prompts.shown.isEmpty());
    }
}

TEST_F(ChapterPanelBackgroundReadTest, APageGoneDuringTheReadTakesNothingAndWritesNothing) {
    restore_and_start();
    ASSERT_TRUE(panel->is_reading());
    panel.reset();
    QTest::qWait(50);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(stored_bytes(), restored);
}

// An unreadable restored file leaves the page on its empty stand-in, which it never saves.
TEST_F(ChapterPanelBackgroundReadTest, AnUnreadableRestoredFileIsShownAsSuchAndNeverWrittenOver) {
    restore_and_start(UNREADABLE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 1; }, 5000));
    EXPECT_TRUE(panel->document.chapters.isEmpty());
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_FALSE(panel->written_version().has_value());
    panel->add_chapter();
    EXPECT_EQ(stored_bytes(), UNREADABLE);
    EXPECT_GE(count_shown("warning", QStringLiteral("無法編輯")), 1);
}

}  // namespace
