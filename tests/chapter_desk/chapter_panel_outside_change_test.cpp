// Another program (a sync tool, an editor) changes novel.json while the chapter page has it open:
// the last writer wins, but the other program's version is kept as a snapshot first.
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include "app/books/book_manager.h"
#include "app/chapters/desk/chapter_desk_session.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

namespace {

// What a sync tool brings from elsewhere: another layout, another chapter, another text.
const QByteArray OUTSIDE_VERSION =
    R"({"format_version":1,"novel_title":"霧港紀事","chapters":[)"
    R"({"title":"第1章","content":"別台電腦的正文","chapter_id":"00000000000000000000000000000001"},)"
    R"({"title":"第2章","content":"正文2","chapter_id":"00000000000000000000000000000002"},)"
    R"({"title":"外來章","content":"新增的","chapter_id":"00000000000000000000000000000009"}]})"
    "\n";

// One way the page saves the book, with the answers its boxes get.
struct SavingWay {
    const char* name;
    QList<QVariant> answers;
    std::function<void(ChapterPanelTest&)> run;
};

class ChapterPanelOutsideChangeTest : public ChapterPanelTest {
public:
    QString history() const { return book.file(".solvane/novel_history"); }
    QStringList snapshots() const { return QDir(history()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Replaces novel.json as a sync tool does: a new file renamed over it.
    void replace_from_outside(const QByteArray& bytes) {
        testenv::write_file(novel_path() + ".sync", bytes);
        ASSERT_EQ(std::rename(QFile::encodeName(novel_path() + ".sync").constData(),
                              QFile::encodeName(novel_path()).constData()),
                  0);
    }

    void set_mode(mode_t mode) const { ASSERT_EQ(::chmod(QFile::encodeName(novel_path()).constData(), mode), 0); }
};

TEST_F(ChapterPanelOutsideChangeTest, EverySaveKeepsAnotherProgramsVersionBeforeWritingOverIt) {
    const SavingWay cases[] = {
        {"autosave of an edit", {}, [](ChapterPanelTest& t) {
             t.type(QStringLiteral("雨"));
             ASSERT_TRUE(QTest::qWaitFor([&] { return !t.panel->has_pending_edit(); }, 3000));
         }},
        {"flush of an edit", {}, [](ChapterPanelTest& t) {
             t.type(QStringLiteral("雨"));
             EXPECT_TRUE(t.panel->flush_pending());
         }},
        {"rename", {QStringLiteral("新名")}, [](ChapterPanelTest& t) { t.panel->rename_chapter(); }},
        {"add", {QStringLiteral("新章")}, [](ChapterPanelTest& t) { t.panel->add_chapter(); }},
        {"novel title", {}, [](ChapterPanelTest& t) {
             auto* field = t.find<QLineEdit>("novel_title_edit");
             field->setText(QStringLiteral("新書名"));
             emit field->editingFinished();
         }},
    };
    const QRegularExpression name(R"(^before_overwrite_outside_change_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_[0-9a-f]{8}\.json$)");
    for (const SavingWay& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(history()).removeRecursively();
        write_numbered_book(2);
        open_panel();
        replace_from_outside(OUTSIDE_VERSION);
        prompts.answers = c.answers;
        c.run(*this);

        EXPECT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 0);
        const QStringList kept = snapshots();
        ASSERT_EQ(kept.size(), 1) << kept.join(", ").toStdString();
        EXPECT_TRUE(name.match(kept[0]).hasMatch()) << kept[0].toStdString();
        EXPECT_EQ(testenv::read_file(history() + "/" + kept[0]), OUTSIDE_VERSION);
        // The last writer wins: novel.json holds the page's book.
        EXPECT_EQ(stored().chapters.size(), panel->document.chapters.size());
        EXPECT_EQ(stored_content(id_of(1)), panel->document.chapters[0].content);
        EXPECT_EQ(status(), QStringLiteral("已儲存；其他程式修改過 novel.json，該版本已保留為版本備份 ") + kept[0] +
                                QStringLiteral("，可在「資料安全／版本復原」還原"));

        // The page now knows the file it wrote: the next save keeps nothing more.
        type(QStringLiteral("晴"));
        EXPECT_EQ(status(), QStringLiteral("等待自動儲存..."));
        EXPECT_TRUE(panel->flush_pending());
        EXPECT_EQ(snapshots().size(), 1);
        EXPECT_EQ(status(), QStringLiteral("已自動儲存"));
    }
}

TEST_F(ChapterPanelOutsideChangeTest, OwnSavesReloadsAndUnchangedBytesKeepNoSnapshot) {
    write_numbered_book(2);
    open_panel();
    type(QStringLiteral("一"));
    EXPECT_TRUE(panel->flush_pending());
    panel->move_chapter(1);

    // A program that writes the same bytes again (a new file, a new time) changed nothing.
    const QByteArray same = stored_bytes();
    replace_from_outside(same);
    type(QStringLiteral("二"));
    EXPECT_TRUE(panel->flush_pending());

    // Writers inside the program make the page read the book again (an import, a restore, an AI
    // draft): what the page writes next replaces the version it has read, which needs no snapshot.
    replace_from_outside(OUTSIDE_VERSION);
    panel->reload();
    EXPECT_EQ(panel->document.chapters.size(), 3);
    panel->select_chapter(id_of(1));
    type(QStringLiteral("三"));
    EXPECT_TRUE(panel->flush_pending());
    replace_from_outside(OUTSIDE_VERSION);
    panel->reload_discarding_edits();
    panel->select_chapter(id_of(2));
    type(QStringLiteral("四"));
    EXPECT_TRUE(panel->flush_pending());

    EXPECT_EQ(stored_content(id_of(2)), QStringLiteral("正文2四"));
    EXPECT_FALSE(QDir(history()).exists()) << snapshots().join(", ").toStdString();
    EXPECT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 0);
}

TEST_F(ChapterPanelOutsideChangeTest, TheBookAsItsOpeningReadItIsTheKnownVersion) {
    BookManager::write_missing_blank_files(book.path());
    write_numbered_book(1);
    OpenedBook opened = BookManager::open_book(book.path());
    EXPECT_EQ(opened.novel_version.sha256, FileVersion::on_disk(novel_path()).sha256);

    panel = std::make_unique<ChapterPanel>(novel_path(), std::move(opened.novel), std::move(opened.novel_version));
    settle();
    type(QStringLiteral("甲"));
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_TRUE(snapshots().isEmpty());

    replace_from_outside(OUTSIDE_VERSION);
    type(QStringLiteral("乙"));
    EXPECT_TRUE(panel->flush_pending());
    ASSERT_EQ(snapshots().size(), 1);
    EXPECT_EQ(testenv::read_file(history() + "/" + snapshots()[0]), OUTSIDE_VERSION);
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1甲乙"));
}

TEST_F(ChapterPanelOutsideChangeTest, ReadOnlyNovelStaysReadOnlyAndTheEditStaysPending) {
    write_numbered_book(1);
    open_panel();
    replace_from_outside(OUTSIDE_VERSION);
    set_mode(0444);
    type(QStringLiteral("雪"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(panel->flush_pending());
        ASSERT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), attempt + 1);
        EXPECT_EQ(prompts.shown.last().text,
                  QStringLiteral("無法儲存小說資料：檔案為唯讀，無法覆寫：") + panel->repository.storage_path);
        EXPECT_TRUE(panel->has_pending_edit());
        EXPECT_EQ(testenv::read_file(novel_path()), OUTSIDE_VERSION);
        EXPECT_EQ(QFileInfo(novel_path()).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
                  QFileDevice::Permissions());
        // The other program's version was kept once, however often the save is tried.
        EXPECT_EQ(snapshots().size(), 1);
        type(QStringLiteral("。"));
    }

    // Writable again: the edit is saved and the page says which version it replaced.
    set_mode(0644);
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1雪。。"));
    ASSERT_EQ(snapshots().size(), 1);
    EXPECT_TRUE(status().contains(snapshots()[0]));
    EXPECT_EQ(testenv::read_file(history() + "/" + snapshots()[0]), OUTSIDE_VERSION);
}

TEST_F(ChapterPanelOutsideChangeTest, AnOutsideVersionThatCannotBeKeptIsNotWrittenOver) {
    write_numbered_book(1);
    open_panel();
    testenv::write_file(history(), "a file where the snapshot folder belongs");
    replace_from_outside(OUTSIDE_VERSION);
    type(QStringLiteral("霧"));
    EXPECT_FALSE(panel->flush_pending());
    ASSERT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 1);
    EXPECT_TRUE(prompts.shown.last().text.startsWith(
        QStringLiteral("其他程式修改過 novel.json，但無法保留該版本，為避免覆蓋已停止儲存：")))
        << prompts.shown.last().text.toStdString();
    EXPECT_EQ(testenv::read_file(novel_path()), OUTSIDE_VERSION);
    EXPECT_TRUE(panel->has_pending_edit());
    EXPECT_EQ(panel->document.chapters[0].content, QStringLiteral("正文1霧"));
}

TEST_F(ChapterPanelOutsideChangeTest, FullDiskKeepsTheEditAndNamesTheCauseInChinese) {
    write_numbered_book(1);
    open_panel();
    const QByteArray before = stored_bytes();
    type(QStringLiteral("滿"));
    {
        ScopedWriteFailure full_disk(novel_path(), ENOSPC);
        EXPECT_FALSE(panel->flush_pending());
    }
    ASSERT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 1);
    EXPECT_TRUE(prompts.shown.last().text.startsWith(QStringLiteral("無法儲存小說資料：磁碟空間不足: ")))
        << prompts.shown.last().text.toStdString();
    EXPECT_EQ(stored_bytes(), before);
    EXPECT_EQ(QDir(book.file("data")).entryList(QDir::Files | QDir::Hidden), QStringList{"novel.json"});
    EXPECT_TRUE(panel->has_pending_edit());

    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1滿"));
    EXPECT_FALSE(QDir(history()).exists());  // its own failed write is no other program's change
}

}  // namespace

namespace {

// A reload finds novel.json as the page last read or wrote it (each way of writing it in turn) and
// shows that book again without parsing the file; another program's change after it is still read
// by the next reload and kept as a snapshot by the next save.
TEST_F(ChapterPanelOutsideChangeTest, AReloadOfTheFileThePageWroteShowsWhatItHoldsAndStillSeesLaterChanges) {
    const SavingWay writes[] = {
        {"nothing written since the read", {}, [](ChapterPanelTest&) {}},
        {"autosave", {}, [](ChapterPanelTest& t) {
             t.type(QStringLiteral("雨"));
             ASSERT_TRUE(QTest::qWaitFor([&] { return !t.panel->has_pending_edit(); }, 3000));
         }},
        {"flush", {}, [](ChapterPanelTest& t) {
             t.type(QStringLiteral("雨"));
             EXPECT_TRUE(t.panel->flush_pending());
         }},
        {"rename", {QStringLiteral("新名")}, [](ChapterPanelTest& t) { t.panel->rename_chapter(); }},
    };
    for (const SavingWay& c : writes) {
        SCOPED_TRACE(c.name);
        QDir(history()).removeRecursively();
        write_numbered_book(2);
        open_panel();
        panel->select_chapter(id_of(2));
        prompts.answers = c.answers;
        c.run(*this);

        panel->reload();
        const NovelDocument on_disk = stored();
        ASSERT_EQ(panel->document.chapters.size(), on_disk.chapters.size());
        for (qsizetype i = 0; i < on_disk.chapters.size(); ++i) {
            EXPECT_EQ(panel->document.chapters[i].title, on_disk.chapters[i].title);
            EXPECT_EQ(panel->document.chapters[i].content, on_disk.chapters[i].content);
        }
        EXPECT_EQ(panel->current_chapter_id(), id_of(2));
        EXPECT_EQ(content()->toPlainText(), on_disk.chapters[1].content);

        replace_from_outside(OUTSIDE_VERSION);
        panel->reload();
        ASSERT_EQ(panel->document.chapters.size(), 3);
        EXPECT_EQ(panel->document.chapters[0].content, QStringLiteral("別台電腦的正文"));
        // Read again, then changed once more behind the page: its next save keeps that version.
        panel->reload();
        replace_from_outside(QByteArray(OUTSIDE_VERSION).replace("新增的", "又改了"));
        type(QStringLiteral("晴"));
        EXPECT_TRUE(panel->flush_pending());
        ASSERT_EQ(snapshots().size(), 1);
        EXPECT_TRUE(testenv::read_file(history() + "/" + snapshots()[0]).contains("又改了"));
        EXPECT_EQ(count_shown("critical", QStringLiteral("儲存失敗")), 0);
    }
}

}  // namespace
