/*
 * Drives the story design panel end to end against a real repository in a temporary book folder,
 * with prompts answered and recorded by a scripted prompter. Form edits are checked for autosave
 * after a single-shot delay. Record add, edit, copy and delete must save at once and merge with
 * whatever another writer left in the file. Failed saves, damaged files and deleted records must
 * leave the file untouched. Editor dialogs are filled from a queue of fill functions, and saves
 * are counted by watching renames into the file's folder. A derived fixture builds the panel in
 * background-read mode, where nothing is read until the first reload and every write is refused
 * while a read is under way.
 */
#include "app/books/book_paths.h"
#include "app/common/background_refresh.h"
#include "app/story_design/foreshadow_dialog.h"
#include "app/story_design/plot_beat_dialog.h"
#include "app/story_design/story_design_panel.h"
#include "app/ui/novel_genre_combo_box.h"
#include "tests/story_design/story_design_fixtures.h"
#include "tests/support/dialog_filler.h"
#include "tests/support/scripted_prompter.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

using story_design_test::beat;
using story_design_test::foreshadow;
using story_design_test::OLD_TIME;

namespace {

// This is the prompt title shown when a save fails. Several tests count how many times it appears.
const QString PANEL_SAVE_FAILED = QStringLiteral("故事設計儲存失敗");
// This is the status text shown after a successful save.
const QString PANEL_SAVED_STATUS = QStringLiteral("已自動儲存；AI 將使用最新故事設計");

// Counts the saves of one file: each save replaces it by a rename into its folder.
class PanelSaveCounter {
public:
    // Watches the parent folder for IN_MOVED_TO, because a save lands as a rename into that
    // folder. Only the file name is kept, since inotify reports names relative to the watched
    // folder. The descriptor is nonblocking, so saves() never waits.
    explicit PanelSaveCounter(const QString& path) : name_(QFileInfo(path).fileName().toUtf8()) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_MOVED_TO), 0);
    }
    ~PanelSaveCounter() { ::close(fd_); }
    // Drains every event delivered so far and adds matching renames to a running total. Events
    // that have not arrived yet are not counted, so callers wait before asking.
    int saves() {
        // The buffer is aligned for inotify_event because events are read from it in place through
        // a cast.
        alignas(inotify_event) char buffer[4096];
        ssize_t size = 0;
        while ((size = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Events with a name carry it NUL-padded. The QByteArray comparison with the char
                // pointer stops at the first NUL. Renames of other files into the same folder are
                // ignored.
                if (event->len > 0 && name_ == event->name) ++saves_;
                // Each record is a fixed header followed by len bytes of name, so this steps to
                // the next event.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return saves_;
    }

private:
    QByteArray name_;
    int fd_ = -1;
    int saves_ = 0;
};

using PanelDialogFill = std::function<void(StoryRecordDialog&)>;

// Returns a fill that only sets the title. The dialog's other fields keep their defaults.
PanelDialogFill titled(const QString& title) {
    return [title](StoryRecordDialog& dialog) { dialog.title_edit->setText(title); };
}

// Leaves blueprint and style at their defaults, so only the lists differ between tests.
StoryDesignDocument panel_design(QList<PlotBeat> beats, QList<ForeshadowItem> foreshadows = {}) {
    StoryDesignDocument design;
    design.beats = std::move(beats);
    design.foreshadows = std::move(foreshadows);
    return design;
}

// Members are declared in dependency order. The store's path comes from the folder, and the
// prompter scope stays active for the whole test. panel is declared after them, so it is destroyed
// before the prompter scope, the store and the folder.
class StoryDesignPanelTest : public ::testing::Test {
protected:
    TempFolder book;
    BookPaths paths{book.path()};
    StoryDesignRepository store{paths.story_design()};
    ScriptedPrompter prompts;
    ScopedPrompter scope{prompts};
    std::unique_ptr<StoryDesignPanel> panel;
    // What the fake author does in each editor before pressing "儲存"; an editor still open after
    // that is cancelled and counted.
    QList<PanelDialogFill> fills;
    int dialogs_left_open = 0;

    // Saves first, so the new panel's read sees exactly this design.
    void open(const StoryDesignDocument& design) {
        store.save(design);
        open_stored();
    }
    void open_stored() {
        panel = std::make_unique<StoryDesignPanel>(store);
        // Every new panel gets the hook again. Tests that call open twice keep sharing the same
        // fills queue and open-dialog count.
        panel->on_dialog_shown = testenv::fill_and_save(fills, dialogs_left_open);
    }
    QByteArray on_disk() const { return testenv::read_file(paths.story_design()); }
    static QStringList rows(const QListWidget* list) {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
        return texts;
    }
    static QString current_id(const QListWidget* list) {
        // Returns an empty string when no row is current, so tests can compare without a null
        // check.
        return list->currentItem() ? list->currentItem()->data(StoryDesignPanel::RECORD_ID_ROLE).toString() : QString();
    }
    QPlainTextEdit* style_box(const QString& name) const {
        // qobject_cast gives nullptr when the named editor is missing or is not a plain text box,
        // such as the genre combo or the viewpoint line edit.
        return qobject_cast<QPlainTextEdit*>(panel->style_editors.value(name));
    }
    QPlainTextEdit* blueprint_box(const QString& name) const {
        return qobject_cast<QPlainTextEdit*>(panel->blueprint_editors.value(name));
    }
};

// Three keys are typed 200 ms apart. Each key restarts the single-shot timer, so the save fires
// about 700 ms after the last key. With keys at about 0, 200 and 400 ms, that is near 1,100 ms,
// and there is one save.
TEST_F(StoryDesignPanelTest, ARunOfKeystrokesIsSavedOnce700MsAfterTheLast) {
    open({});
    PanelSaveCounter counter(paths.story_design());
    EXPECT_EQ(panel->save_timer->interval(), StoryDesignPanel::AUTOSAVE_DELAY_MS);
    EXPECT_TRUE(panel->save_timer->isSingleShot());
    QPlainTextEdit* tone = style_box("tone");
    QElapsedTimer since_last_key;
    QElapsedTimer run;
    run.start();
    for (int key = 0; key < 3; ++key) {
        // Each pause of 200 ms is shorter than the autosave delay, so the timer never fires
        // between keys.
        if (key > 0) QTest::qWait(200);
        tone->insertPlainText(QStringLiteral("冷"));
        since_last_key.start();
        EXPECT_EQ(panel->save_status->text(), QStringLiteral("內容有變更，準備自動儲存…"));
    }
    const qint64 typing = run.elapsed();
    // Waits for the store itself rather than the timer, allowing up to 3 s on a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.load().style.tone == QStringLiteral("冷冷冷"); }, 3000));
    const qint64 after_last_key = since_last_key.elapsed();
    // The extra 300 ms lets a second, stray save arrive before the count is taken.
    QTest::qWait(300);
    // The 50 ms slack allows for timer granularity.
    EXPECT_GE(after_last_key, StoryDesignPanel::AUTOSAVE_DELAY_MS - 50);
    // Only a run whose pauses stayed shorter than the delay (not stretched by a busy machine) is one save.
    if (typing < StoryDesignPanel::AUTOSAVE_DELAY_MS) {
        EXPECT_EQ(counter.saves(), 1);
    }
    EXPECT_EQ(panel->save_status->text(), PANEL_SAVED_STATUS);
    EXPECT_FALSE(panel->has_pending_edit());
}

// The counter starts after the initial save in open, so only the rebuild, the idle flush and the
// reload are watched. None of them may write.
TEST_F(StoryDesignPanelTest, BuildingReloadingAndAnIdleFlushWriteNothing) {
    open(panel_design({beat(QStringLiteral("開端"), "b1")}));
    const QByteArray before = on_disk();
    PanelSaveCounter counter(paths.story_design());
    open_stored();
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("已載入故事設計"));
    EXPECT_FALSE(panel->has_pending_edit());
    // flush_pending returns true when there is nothing to save.
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_TRUE(panel->reload());
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("已重新載入故事設計"));
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_EQ(counter.saves(), 0);
    EXPECT_EQ(on_disk(), before);
}

// A flush while the timer is pending saves at once and stops the timer. The stored tone is trimmed
// of ASCII spaces and U+3000, while the box still shows the untrimmed text.
TEST_F(StoryDesignPanelTest, AFlushStoresTheCleanedValuesWhileTheEditorsKeepWhatWasTyped) {
    open({});
    style_box("tone")->setPlainText(QStringLiteral("  冷峻\u3000"));
    // An edit-text change in the genre combo counts as a form edit, like text typed into the
    // boxes.
    qobject_cast<NovelGenreComboBox*>(panel->blueprint_editors.value("genre"))->setEditText(QStringLiteral("蒸汽龐克"));
    qobject_cast<QLineEdit*>(panel->style_editors.value("viewpoint"))->setText(QStringLiteral("第一人稱"));
    ASSERT_TRUE(panel->save_timer->isActive());
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_FALSE(panel->save_timer->isActive());
    const StoryDesignDocument stored = store.load();
    EXPECT_EQ(stored.style.tone, QStringLiteral("冷峻"));
    EXPECT_EQ(stored.style.viewpoint, QStringLiteral("第一人稱"));
    EXPECT_EQ(stored.blueprint.genre, QStringLiteral("蒸汽龐克"));
    EXPECT_EQ(style_box("tone")->toPlainText(), QStringLiteral("  冷峻\u3000"));
}

// The beats are given out of order and the list shows them sorted by order. The two beats with
// order 2 come out as A then B, although B was given first. The foreshadow made with defaults
// shows the default status label and three stars.
TEST_F(StoryDesignPanelTest, ListsAreOrderedAndSelectingShowsTheDetail) {
    ForeshadowItem::Init planted = foreshadow(QStringLiteral("斷劍"), "f1");
    planted.status = ForeshadowItem::PLANTED;
    planted.importance = 5;
    open(panel_design({beat(QStringLiteral("三"), "b3", 3), beat(QStringLiteral("一"), "b1", 1),
                       beat(QStringLiteral("B"), "bB", 2), beat(QStringLiteral("A"), "bA", 2)},
                      {foreshadow(QStringLiteral("玉佩"), "f2"), ForeshadowItem(planted)}));
    EXPECT_EQ(rows(panel->beat_list), (QStringList{"1. " + QStringLiteral("一"), "2. A", "2. B", "3. " + QStringLiteral("三")}));
    EXPECT_EQ(rows(panel->foreshadow_list),
              (QStringList{QStringLiteral("[預計埋設] ★3  玉佩"), QStringLiteral("[已埋下] ★5  斷劍")}));
    // The first row is current right after the panel opens.
    EXPECT_EQ(current_id(panel->beat_list), "b1");
    EXPECT_EQ(panel->foreshadow_detail->toPlainText(), panel->document().foreshadows[0].to_context());

    panel->inner_tabs->setCurrentIndex(StoryDesignPanel::BLUEPRINT_TAB);
    // An unknown id returns false but still switches to the beats tab and leaves the current row
    // alone.
    EXPECT_FALSE(panel->select_beat("missing"));
    EXPECT_EQ(panel->inner_tabs->currentIndex(), StoryDesignPanel::BEATS_TAB);
    EXPECT_EQ(current_id(panel->beat_list), "b1");
    ASSERT_TRUE(panel->select_beat("b3"));
    EXPECT_EQ(panel->beat_detail->toPlainText(), QStringLiteral("3. 三"));
    ASSERT_TRUE(panel->select_foreshadow("f1"));
    EXPECT_EQ(panel->inner_tabs->currentIndex(), StoryDesignPanel::FORESHADOWS_TAB);
    EXPECT_EQ(panel->foreshadow_detail->toPlainText(), panel->document().foreshadows[1].to_context());
}

// Each record change is written before the call returns, with no autosave delay.
TEST_F(StoryDesignPanelTest, AddEditAndDeleteAreSavedAtOnce) {
    open(panel_design({beat(QStringLiteral("開端"), "b1", 1), beat(QStringLiteral("轉折"), "b2", 2)}));
    fills << [](StoryRecordDialog& d) {
        d.title_edit->setText(QStringLiteral("高潮"));
        static_cast<PlotBeatDialog&>(d).order_spin->setValue(3);
    };
    panel->add_beat();
    QList<PlotBeat> beats = store.load().beats;
    ASSERT_EQ(beats.size(), 3);
    EXPECT_EQ(beats[2].title, QStringLiteral("高潮"));
    EXPECT_EQ(current_id(panel->beat_list), beats[2].beat_id);
    EXPECT_EQ(panel->save_status->text(), PANEL_SAVED_STATUS);

    ASSERT_TRUE(panel->select_beat("b1"));
    fills << titled(QStringLiteral("新開端"));
    // Editing keeps the record's id and created_at, so the selection stays on b1.
    panel->_edit_beat();
    beats = store.load().beats;
    EXPECT_EQ(beats[0].title, QStringLiteral("新開端"));
    EXPECT_EQ(beats[0].created_at, OLD_TIME);
    EXPECT_EQ(current_id(panel->beat_list), "b1");

    ASSERT_TRUE(panel->select_beat("b2"));
    const QByteArray before = on_disk();
    // Answers are used in order. The first delete is declined and must leave the file byte for
    // byte as it was. The second is confirmed.
    prompts.answers << false << true;
    panel->delete_beat();
    EXPECT_EQ(on_disk(), before);
    panel->delete_beat();
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("刪除大綱節點"));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("確定刪除「轉折」？"));
    EXPECT_EQ(store.load().beats.size(), 2);
    // After b2 is deleted, the selection moves to row 0.
    EXPECT_EQ(panel->beat_list->currentRow(), 0);

    fills << [](StoryRecordDialog& d) {
        d.title_edit->setText(QStringLiteral("玉佩"));
        // Status index 2 is saved as "developing".
        static_cast<ForeshadowDialog&>(d).status_combo->setCurrentIndex(2);
    };
    panel->add_foreshadow();
    ASSERT_EQ(store.load().foreshadows.size(), 1);
    EXPECT_EQ(store.load().foreshadows[0].status, QStringLiteral("developing"));
    EXPECT_EQ(dialogs_left_open, 0);
}

// A copy takes the title plus a full-width suffix, cut to the 200-code-point title limit, and the
// next order, capped at 9999. Example: a title of 198 characters plus the 4-character suffix is
// cut back to 200, keeping only its first 2 characters.
TEST_F(StoryDesignPanelTest, ACopyIsAppendedWithANewIdAndItsTitleMarked) {
    struct Case {
        const char* what;
        QString title;
        int order;
        QString copy_title;
        int copy_order;
    };
    const QString long_title(198, QChar(u'長'));
    const QList<Case> cases = {
        {"plain", "T", 4, QStringLiteral("T（副本）"), 5},
        {"last order", "T", 9999, QStringLiteral("T（副本）"), 9999},
        {"title near the limit", long_title, 1, long_title + QStringLiteral("（副"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case saves over the file and builds a new panel, so the cases do not see each
        // other's copies.
        open(panel_design({beat(c.title, "b1", c.order)}));
        panel->copy_beat();
        const QList<PlotBeat> beats = store.load().beats;
        ASSERT_EQ(beats.size(), 2);
        EXPECT_EQ(beats[1].title, c.copy_title);
        EXPECT_EQ(beats[1].order, c.copy_order);
        EXPECT_NE(beats[1].beat_id, "b1");
        // A copy gets a fresh creation time instead of the source's.
        EXPECT_NE(beats[1].created_at, OLD_TIME);
        EXPECT_EQ(current_id(panel->beat_list), beats[1].beat_id);
    }

    // A foreshadow copy keeps the status and importance of the original.
    ForeshadowItem::Init item = foreshadow(QStringLiteral("玉佩"), "f1");
    item.status = ForeshadowItem::PLANTED;
    item.importance = 5;
    open(panel_design({}, {ForeshadowItem(item)}));
    panel->copy_foreshadow();
    const QList<ForeshadowItem> items = store.load().foreshadows;
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].title, QStringLiteral("玉佩（副本）"));
    EXPECT_EQ(items[1].status, ForeshadowItem::PLANTED);
    EXPECT_EQ(items[1].importance, 5);
}

// The store's limit is enforced by the save. The refused add leaves its editor open and changes
// neither the page nor the file.
TEST_F(StoryDesignPanelTest, The501stBeatIsRefusedWithTheStoresLimit) {
    QList<PlotBeat> beats;
    for (int i = 0; i < 500; ++i) beats.append(beat(QStringLiteral("節點%1").arg(i), QStringLiteral("b%1").arg(i)));
    open(panel_design(beats));
    const QByteArray before = on_disk();
    fills << titled(QStringLiteral("第五百零一"));
    panel->add_beat();
    ASSERT_EQ(prompts.titles(), QStringList{PANEL_SAVE_FAILED});
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("大綱節點最多只能保存 500 筆。"));
    EXPECT_EQ(dialogs_left_open, 1);
    EXPECT_EQ(panel->beat_list->count(), 500);
    EXPECT_EQ(panel->document().beats.size(), 500);
    EXPECT_EQ(on_disk(), before);
}

// Another writer changes the file behind the page; each save of the page applies only its own
// change to the file as it is now.
TEST_F(StoryDesignPanelTest, AnotherWritersChangeIsKeptByEverySave) {
    // Each step first changes the file through the same store with behind_the_page, then has the
    // page save its own change. Every earlier change must survive.
    StoryDesignDocument first = panel_design({beat(QStringLiteral("開端"), "b1")}, {foreshadow(QStringLiteral("玉佩"), "f1")});
    first.blueprint.premise = QStringLiteral("舊概念");
    open(first);
    const auto behind_the_page = [&](const std::function<void(StoryDesignDocument&)>& change) {
        StoryDesignDocument stored = store.load();
        change(stored);
        store.save(stored);
    };

    behind_the_page([](StoryDesignDocument& d) {
        d.blueprint.premise = QStringLiteral("別人的概念");
        d.foreshadows.append(foreshadow(QStringLiteral("他加的伏筆"), "f9"));
    });
    // Only the theme is edited on the page. The flush must not write back the page's stale
    // premise.
    blueprint_box("theme")->setPlainText(QStringLiteral("自由"));
    ASSERT_TRUE(panel->flush_pending());
    StoryDesignDocument stored = store.load();
    EXPECT_EQ(stored.blueprint.premise, QStringLiteral("別人的概念"));
    EXPECT_EQ(stored.blueprint.theme, QStringLiteral("自由"));
    EXPECT_EQ(stored.foreshadows.size(), 2);
    // The page shows the design as saved.
    EXPECT_EQ(blueprint_box("premise")->toPlainText(), QStringLiteral("別人的概念"));
    EXPECT_EQ(panel->foreshadow_list->count(), 2);
    EXPECT_FALSE(panel->has_pending_edit());

    behind_the_page([](StoryDesignDocument& d) { d.beats[0].title = QStringLiteral("別人改的開端"); });
    fills << titled(QStringLiteral("新節點"));
    panel->add_beat();
    stored = store.load();
    ASSERT_EQ(stored.beats.size(), 2);
    EXPECT_EQ(stored.beats[0].title, QStringLiteral("別人改的開端"));
    EXPECT_EQ(stored.beats[1].title, QStringLiteral("新節點"));

    behind_the_page([](StoryDesignDocument& d) {
        d.blueprint.genre = QStringLiteral("武俠");
        // Index 1 is f9, the foreshadow the other writer appended earlier.
        d.foreshadows[1].status = ForeshadowItem::PLANTED;
    });
    ASSERT_TRUE(panel->select_foreshadow("f1"));
    fills << titled(QStringLiteral("碎玉佩"));
    panel->_edit_foreshadow();
    stored = store.load();
    EXPECT_EQ(stored.blueprint.genre, QStringLiteral("武俠"));
    EXPECT_EQ(stored.foreshadows[0].title, QStringLiteral("碎玉佩"));
    EXPECT_EQ(stored.foreshadows[1].status, ForeshadowItem::PLANTED);

    // With no other writer the file is exactly the page's whole design.
    style_box("tone")->setPlainText(QStringLiteral("冷峻"));
    ASSERT_TRUE(panel->flush_pending());
    TempFolder other;
    const StoryDesignRepository whole(other.file("story_design.json"));
    whole.save(panel->document());
    EXPECT_EQ(on_disk(), testenv::read_file(whole.storage_path));
}

TEST_F(StoryDesignPanelTest, AFailedSaveKeepsTheEditorOpenAndTheFormEditPending) {
    open(panel_design({beat(QStringLiteral("開端"), "b1")}));
    const QByteArray before = on_disk();
    {
        // While this guard exists, writes to the design file fail with ENOSPC. Three save prompts
        // follow: the add, the flush, and the reload's attempt to save the pending edit first.
        ScopedWriteFailure full_disk(paths.story_design(), ENOSPC);
        fills << titled(QStringLiteral("存不進去"));
        panel->add_beat();
        EXPECT_EQ(dialogs_left_open, 1);
        EXPECT_EQ(rows(panel->beat_list), QStringList{QStringLiteral("1. 開端")});
        EXPECT_EQ(panel->document().beats.size(), 1);

        style_box("tone")->setPlainText(QStringLiteral("冷峻"));
        // The failed flush keeps the edit pending, so it can be retried.
        EXPECT_FALSE(panel->flush_pending());
        EXPECT_EQ(panel->save_status->text(), QStringLiteral("自動儲存失敗"));
        EXPECT_TRUE(panel->has_pending_edit());
        EXPECT_EQ(style_box("tone")->toPlainText(), QStringLiteral("冷峻"));
        // A reload does not read over the edit it could not save.
        EXPECT_FALSE(panel->reload());
        EXPECT_EQ(style_box("tone")->toPlainText(), QStringLiteral("冷峻"));
    }
    EXPECT_EQ(prompts.titles(), QStringList(3, PANEL_SAVE_FAILED));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法儲存故事設計資料：")));
    EXPECT_EQ(on_disk(), before);
    // After the guard is gone, the flush saves the tone that was still pending. The failed add is
    // not retried, so there is still one beat.
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(store.load().style.tone, QStringLiteral("冷峻"));
    EXPECT_EQ(store.load().beats.size(), 1);
}

// The record is deleted by another writer while its editor is open. The panel refuses the edit,
// keeps the editor open, and shows the design as stored after the deletion.
TEST_F(StoryDesignPanelTest, AnEditOfARecordRemovedMeanwhileIsRefusedAndWritesNothing) {
    const struct {
        const char* what;
        bool foreshadow;
        bool form_edit_pending;  // saved by the reload that follows the refusal, on its own
    } cases[] = {{"a beat", false, false}, {"a foreshadow, with a form edit pending", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        open(panel_design({beat(QStringLiteral("開端"), "b1"), beat(QStringLiteral("結局"), "b2")},
                          {foreshadow(QStringLiteral("玉佩"), "f1"), foreshadow(QStringLiteral("古劍"), "f2")}));
        ASSERT_TRUE(c.foreshadow ? panel->select_foreshadow("f1") : panel->select_beat("b1"));
        if (c.form_edit_pending) style_box("tone")->setPlainText(QStringLiteral("冷峻"));
        QByteArray after_removal;
        // The fill runs inside the edit call, so capturing c and after_removal by reference is
        // fine.
        fills << [&](StoryRecordDialog& dialog) {
            StoryDesignDocument stored = store.load();  // another writer deletes the record
            if (c.foreshadow) stored.foreshadows.removeFirst();
            else stored.beats.removeFirst();
            store.save(stored);
            after_removal = on_disk();
            dialog.title_edit->setText(QStringLiteral("改過的名稱"));
        };
        if (c.foreshadow) panel->_edit_foreshadow();
        else panel->_edit_beat();
        EXPECT_EQ(dialogs_left_open, 1);  // the editor keeps what was typed
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].title, QStringLiteral("資料已被刪除"));
        EXPECT_EQ(prompts.shown[0].text, QStringLiteral("這筆資料已被刪除（可能在其他頁面），這次修改未儲存。"));
        const StoryDesignDocument stored = store.load();
        // Two beats and two foreshadows less the one removed leave 3 records.
        EXPECT_EQ(stored.beats.size() + stored.foreshadows.size(), 3);
        if (c.form_edit_pending) {
            EXPECT_EQ(stored.style.tone, QStringLiteral("冷峻"));
            EXPECT_FALSE(panel->has_pending_edit());
        } else {
            // With no form edit pending, the refusal writes nothing after the other writer's save.
            EXPECT_EQ(on_disk(), after_removal);
        }
        // The page shows the design as stored now.
        EXPECT_EQ(rows(c.foreshadow ? panel->foreshadow_list : panel->beat_list).size(), 1);
        EXPECT_EQ(panel->document(), stored);
        // The next case counts its own open editor from zero.
        dialogs_left_open = 0;
    }
}

// A file whose beats are null fails to read. The page opens empty and read-only, refuses every
// write, and never writes over the damaged file.
TEST_F(StoryDesignPanelTest, ADamagedFileOpensAnEmptyPageThatWritesNothing) {
    testenv::write_file(paths.story_design(), "{\"beats\": null}\n");
    open_stored();
    const QString message = QStringLiteral("無法讀取故事設計資料：大綱與伏筆資料必須是清單。");
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("故事設計讀取失敗")});
    EXPECT_EQ(prompts.shown[0].text, message);
    EXPECT_TRUE(style_box("tone")->isReadOnly());
    // Nothing is pending, so the flush succeeds without writing.
    EXPECT_TRUE(panel->flush_pending());
    panel->add_beat();  // refused before any editor opens
    panel->add_foreshadow();
    EXPECT_EQ(prompts.titles().mid(1), QStringList(2, QStringLiteral("無法編輯")));
    EXPECT_EQ(testenv::read_file(paths.story_design()), QByteArray("{\"beats\": null}\n"));

    // A reload passes the error on to its caller; once the file is mended the page works again.
    EXPECT_EQ(message_of<RuntimeError>([&] { panel->reload(); }), message);
    store.save(panel_design({beat(QStringLiteral("開端"), "b1")}));
    EXPECT_TRUE(panel->reload());
    EXPECT_FALSE(style_box("tone")->isReadOnly());
    fills << titled(QStringLiteral("新節點"));
    panel->add_beat();
    EXPECT_EQ(store.load().beats.size(), 2);
}

// A reload that fails keeps the rows already shown, but the page refuses writes until a later read
// succeeds.
TEST_F(StoryDesignPanelTest, AFailedReloadKeepsThePageAndRefusesWrites) {
    open(panel_design({beat(QStringLiteral("開端"), "b1")}));
    testenv::write_file(paths.story_design(), "[]");
    EXPECT_EQ(message_of<RuntimeError>([&] { panel->reload(); }),
              QStringLiteral("無法讀取故事設計資料：故事設計資料格式不正確。"));
    EXPECT_EQ(rows(panel->beat_list), QStringList{QStringLiteral("1. 開端")});
    panel->copy_beat();
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("無法編輯")});
    EXPECT_EQ(testenv::read_file(paths.story_design()), QByteArray("[]"));
}

// A plain reload saves the pending edit before reading. reload_discarding_edits drops it, leaves
// the file unchanged, and stops the timer.
TEST_F(StoryDesignPanelTest, ReloadSavesAPendingEditButTheRestoreReloadDropsIt) {
    open({});
    style_box("tone")->setPlainText(QStringLiteral("甲"));
    EXPECT_TRUE(panel->reload());
    EXPECT_EQ(store.load().style.tone, QStringLiteral("甲"));

    style_box("tone")->setPlainText(QStringLiteral("還原前打的字"));
    StoryDesignDocument restored;
    restored.style.tone = QStringLiteral("還原");
    store.save(restored);
    const QByteArray restored_bytes = on_disk();
    panel->reload_discarding_edits();
    EXPECT_EQ(on_disk(), restored_bytes);
    EXPECT_EQ(style_box("tone")->toPlainText(), QStringLiteral("還原"));
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_FALSE(panel->save_timer->isActive());
}

// The editor opens with the selected foreshadow's current title. Cancelling it leaves the file
// unchanged.
TEST_F(StoryDesignPanelTest, TheTrackerPathCancelledWritesNothing) {
    open(panel_design({}, {foreshadow(QStringLiteral("玉佩"), "f1"), foreshadow(QStringLiteral("斷劍"), "f2")}));
    const QByteArray before = on_disk();
    ASSERT_TRUE(panel->reload());
    ASSERT_TRUE(panel->select_foreshadow("f2"));
    QString edited_title;
    panel->on_dialog_shown = [&](StoryRecordDialog* dialog) {
        edited_title = dialog->title_edit->text();
        dialog->cancel_button->click();
    };
    panel->_edit_foreshadow();
    EXPECT_EQ(edited_title, QStringLiteral("斷劍"));
    EXPECT_EQ(on_disk(), before);
}

TEST_F(StoryDesignPanelTest, MenusOfferRowActionsOnlyOnARowAndEditNeedsASelection) {
    open(panel_design({beat(QStringLiteral("開端"), "b1")}, {foreshadow(QStringLiteral("玉佩"), "f1")}));
    // The menu belongs to the caller, so the helper deletes it after reading its actions.
    const auto texts = [](QMenu* menu) {
        QStringList found;
        for (QAction* action : menu->actions()) found << (action->isSeparator() ? QStringLiteral("-") : action->text());
        delete menu;
        return found;
    };
    // With no row, the menu offers only the add action.
    EXPECT_EQ(texts(panel->create_beat_menu(nullptr)), QStringList{QStringLiteral("新增大綱節點")});
    EXPECT_EQ(texts(panel->create_beat_menu(panel->beat_list->item(0))),
              (QStringList{QStringLiteral("新增大綱節點"), "-", QStringLiteral("編輯大綱節點"), QStringLiteral("複製大綱節點"),
                           QStringLiteral("刪除大綱節點")}));
    EXPECT_EQ(texts(panel->create_foreshadow_menu(panel->foreshadow_list->item(0))),
              (QStringList{QStringLiteral("新增伏筆"), "-", QStringLiteral("編輯伏筆"), QStringLiteral("複製伏筆"),
                           QStringLiteral("刪除伏筆")}));

    // With no records, edit asks for a selection. copy_beat and delete_foreshadow do nothing and
    // show no prompt, which is why only two prompts appear for four calls.
    open(panel_design({}));
    const QByteArray before = on_disk();
    panel->_edit_beat();
    panel->_edit_foreshadow();
    panel->copy_beat();
    panel->delete_foreshadow();
    EXPECT_EQ(prompts.titles(), QStringList(2, QStringLiteral("尚未選取")));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請先選取要編輯的大綱節點。"));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("請先選取要編輯的伏筆。"));
    EXPECT_EQ(on_disk(), before);
}

// The page as the window builds it: nothing read until its first reload, then every read on a worker.
class StoryDesignBackgroundReadTest : public StoryDesignPanelTest {
protected:
    // The refresh order is handed to the panel for its background reads.
    RefreshOrder order;

    // With FirstRead::WhenShown, the constructor reads nothing. The page stays empty until reload
    // runs its read on a worker.
    void open_in_background() {
        panel = std::make_unique<StoryDesignPanel>(store, QString(), nullptr, std::function<bool()>{}, nullptr,
                                                   FirstRead::WhenShown);
        panel->on_dialog_shown = testenv::fill_and_save(fills, dialogs_left_open);
        panel->read_in_background(&order);
    }
    // Reads and waits for the result; the page shows it.
    void read_and_wait() {
        // reload returns true once the read has started. The result arrives later through the
        // event loop.
        ASSERT_TRUE(panel->reload());
        ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_refreshing(); }));
    }
    bool reading_line_shown() const {
        // The reading line is found by its object name. A missing line counts as not shown.
        const auto* line = panel->findChild<QLabel*>(QStringLiteral("store_reading_line"));
        return line && !line->isHidden();
    }
};

// The first reload leaves the page empty and read-only until its result arrives, then fills the
// list once. Later, two reloads are asked for before either result is shown. Only the newer design
// is shown, with one model reset, and both queued steps run after it, in the order they were
// added.
TEST_F(StoryDesignBackgroundReadTest, TheReadRunsOnAWorkerAndItsResultIsShownOnce) {
    store.save(panel_design({beat(QStringLiteral("開端"), "b1")}, {foreshadow(QStringLiteral("玉佩"), "f1")}));
    open_in_background();
    QSignalSpy fills_of_list(panel->beat_list->model(), &QAbstractItemModel::modelReset);
    ASSERT_TRUE(panel->reload());
    // Nothing is shown until the result comes back through the event loop.
    EXPECT_TRUE(panel->is_refreshing());
    EXPECT_TRUE(reading_line_shown());
    EXPECT_EQ(panel->beat_list->count(), 0);
    EXPECT_TRUE(style_box("tone")->isReadOnly());
    ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_refreshing(); }));
    EXPECT_EQ(rows(panel->beat_list), QStringList{QStringLiteral("1. 開端")});
    EXPECT_EQ(panel->foreshadow_list->count(), 1);
    EXPECT_EQ(fills_of_list.count(), 1);
    EXPECT_FALSE(reading_line_shown());
    EXPECT_FALSE(style_box("tone")->isReadOnly());
    EXPECT_EQ(panel->save_status->text(), QStringLiteral("已重新載入故事設計"));
    EXPECT_TRUE(prompts.shown.isEmpty());

    // A newer read supersedes one not yet shown: only the design as it is now is shown, once, and
    // what waited for the first read runs after the newer one, in order.
    fills_of_list.clear();
    QList<int> rows_seen;
    ASSERT_TRUE(panel->reload());
    panel->when_read([&] { rows_seen << panel->beat_list->count(); });
    store.save(panel_design({beat(QStringLiteral("開端"), "b1"), beat(QStringLiteral("轉折"), "b2", 2)}));
    ASSERT_TRUE(panel->reload());
    panel->when_read([&] { rows_seen << -panel->beat_list->count(); });
    EXPECT_TRUE(rows_seen.isEmpty());
    ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_refreshing(); }));
    EXPECT_EQ(rows(panel->beat_list), (QStringList{QStringLiteral("1. 開端"), QStringLiteral("2. 轉折")}));
    EXPECT_EQ(panel->foreshadow_list->count(), 0);
    EXPECT_EQ(fills_of_list.count(), 1);
    // Both steps see the final two rows, so the superseded read's single row was never shown.
    EXPECT_EQ(rows_seen, (QList<int>{2, -2}));
    // With no read under way a step runs at once.
    panel->when_read([&] { rows_seen << 0; });
    EXPECT_EQ(rows_seen.size(), 3);
}

// After one finished read, a second reload is started. Every write is refused with the same prompt
// before any editor or question opens.
TEST_F(StoryDesignBackgroundReadTest, EveryWriteIsRefusedWhileTheDesignIsRead) {
    store.save(panel_design({beat(QStringLiteral("開端"), "b1")}, {foreshadow(QStringLiteral("玉佩"), "f1")}));
    open_in_background();
    read_and_wait();
    // The reload follows a completed read, so the page already has content when the new read is
    // under way.
    ASSERT_TRUE(panel->reload());
    ASSERT_TRUE(panel->is_refreshing());
    const QByteArray before = on_disk();
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"add beat", [&] { panel->add_beat(); }},
        {"edit beat", [&] { panel->_edit_beat(); }},
        {"copy beat", [&] { panel->copy_beat(); }},
        {"delete beat", [&] { panel->delete_beat(); }},
        {"add foreshadow", [&] { panel->add_foreshadow(); }},
        {"edit foreshadow", [&] { panel->_edit_foreshadow(); }},
        {"copy foreshadow", [&] { panel->copy_foreshadow(); }},
        {"delete foreshadow", [&] { panel->delete_foreshadow(); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        prompts.shown.clear();
        write();  // refused before any editor or question opens
        ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("無法編輯")});
        EXPECT_EQ(prompts.shown[0].text, QStringLiteral("故事設計資料尚在讀取中，請等讀取完成後再編輯。"));
    }
    // The forms take no keystroke that the read would fill over.
    EXPECT_TRUE(style_box("tone")->isReadOnly());
    EXPECT_TRUE(blueprint_box("premise")->isReadOnly());
    EXPECT_EQ(on_disk(), before);
    EXPECT_EQ(dialogs_left_open, 0);

    ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_refreshing(); }));
    fills << titled(QStringLiteral("新節點"));
    panel->add_beat();
    EXPECT_EQ(store.load().beats.size(), 2);
}

// The failed read keeps the old rows and refuses writes. A step queued with when_read still runs
// and sees read_failed. A later successful read clears the failure and allows writes again.
TEST_F(StoryDesignBackgroundReadTest, AFailedReadRefusesWritesUntilAReadSucceeds) {
    store.save(panel_design({beat(QStringLiteral("開端"), "b1")}));
    open_in_background();
    read_and_wait();
    testenv::write_file(paths.story_design(), "[]");
    ASSERT_TRUE(panel->reload());
    // What waits for the read runs once it has failed, and sees the failure.
    bool failure_seen = false;
    panel->when_read([&] { failure_seen = panel->read_failed(); });
    ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_refreshing(); }));
    EXPECT_TRUE(failure_seen);
    // The page tells the failure itself and keeps what it showed.
    ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("故事設計讀取失敗")});
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法讀取故事設計資料：")));
    EXPECT_FALSE(reading_line_shown());
    EXPECT_EQ(rows(panel->beat_list), QStringList{QStringLiteral("1. 開端")});
    EXPECT_TRUE(panel->read_failed());
    EXPECT_TRUE(style_box("tone")->isReadOnly());
    panel->copy_beat();
    panel->add_foreshadow();
    EXPECT_EQ(prompts.titles().mid(1), QStringList(2, QStringLiteral("無法編輯")));
    EXPECT_EQ(on_disk(), QByteArray("[]"));

    store.save(panel_design({beat(QStringLiteral("轉折"), "b2")}));
    read_and_wait();
    EXPECT_FALSE(panel->read_failed());
    EXPECT_EQ(rows(panel->beat_list), QStringList{QStringLiteral("1. 轉折")});
    EXPECT_FALSE(style_box("tone")->isReadOnly());
    panel->copy_beat();
    EXPECT_EQ(store.load().beats.size(), 2);
}

// A reload saves the typed text before its read starts, so the store already holds it. The restore
// reload drops the typed text and leaves the file byte for byte as it was. Either way the page
// then shows what was stored.
TEST_F(StoryDesignBackgroundReadTest, AReloadSavesAPendingEditFirstWhileTheRestoreReloadDropsIt) {
    struct Case {
        const char* name;
        bool restore;
        QString stored_tone;  // right after the reload was asked for, before its read is in
        QString shown_tone;   // once the read is in
    };
    const Case cases[] = {
        {"reload", false, QStringLiteral("作者打的字"), QStringLiteral("作者打的字")},
        {"restore reload", true, QStringLiteral("還原"), QStringLiteral("還原")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        prompts.shown.clear();
        StoryDesignDocument stored;
        stored.style.tone = QStringLiteral("還原");
        // Each case saves the same starting design and opens a new background panel, so the first
        // case's save does not carry over.
        store.save(stored);
        open_in_background();
        read_and_wait();
        style_box("tone")->setPlainText(QStringLiteral("作者打的字"));
        ASSERT_TRUE(panel->has_pending_edit());
        const QByteArray before = on_disk();
        if (row.restore) panel->reload_discarding_edits();
        else ASSERT_TRUE(panel->reload());
        EXPECT_TRUE(panel->is_refreshing());
        EXPECT_FALSE(panel->has_pending_edit());
        EXPECT_FALSE(panel->save_timer->isActive());
        EXPECT_EQ(store.load().style.tone, row.stored_tone);
        if (row.restore) {
            EXPECT_EQ(on_disk(), before);
        }
        ASSERT_TRUE(testenv::wait_until([&] { return !panel->is_refreshing(); }));
        EXPECT_EQ(style_box("tone")->toPlainText(), row.shown_tone);
        EXPECT_FALSE(panel->has_pending_edit());
        EXPECT_TRUE(prompts.shown.isEmpty());
    }
}

}  // namespace
