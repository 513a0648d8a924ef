/*
 * Tests of how the chapter page handles recovery drafts: the live draft written while the author
 * types, the kept draft, and further numbered kept slots that hold drafts left for later. Opening
 * the page runs a deferred check that offers any kept drafts before the live one. The offer is a
 * choose box, answered with RESTORE, DISCARD or LATER. RESTORE writes the chapter back and saves
 * it; DISCARD asks a yes-or-no question first; LATER moves a draft recovered at the check into a
 * kept slot. The tests also cover the content preview, unreadable or missing drafts, and a restore
 * whose save fails.
 */
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include "app/chapters/desk/chapter_desk_session.h"
#include "app/data_safety/chapter_recovery_service.h"

#include <QAction>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

// The scripted answer to the offer box is the index of the chosen option, in this order.
constexpr int RESTORE = 0;
constexpr int DISCARD = 1;
constexpr int LATER = 2;

const QString OFFER_TITLE = QStringLiteral("發現未完成的章節草稿");

}  // namespace

class ChapterRecoveryDraftTest : public ChapterPanelTest {
public:
    // Writes and reads the default draft file, the one draft_path() names.
    ChapterRecoveryService live() const { return ChapterRecoveryService(book.path()); }
    ChapterRecoveryService kept() const {
        return ChapterRecoveryService(book.path(), ChapterDeskSession::KEPT_DRAFT_FILE_NAME);
    }
    // The slot that a second recovered draft left for later is moved into.
    ChapterRecoveryService second_kept() const {
        return ChapterRecoveryService(book.path(), QStringLiteral("kept_chapter_draft_2.json"));
    }
    bool action_visible() const { return panel->findChild<QAction*>("recovery_action")->isVisible(); }
};

TEST_F(ChapterRecoveryDraftTest, DraftEqualToItsStoredChapterIsRemovedSilently) {
    write_book({chapter(1, QStringLiteral("第1章"), QStringLiteral("正文"), QStringLiteral("摘"), QStringLiteral("註"))});
    // Both drafts match the stored chapter field for field, so the check removes them without
    // showing any box.
    live().write(id_of(1), QStringLiteral("第1章"), QStringLiteral("正文"), QStringLiteral("摘"), QStringLiteral("註"));
    kept().write(id_of(1), QStringLiteral("第1章"), QStringLiteral("正文"), QStringLiteral("摘"), QStringLiteral("註"));
    open_panel();
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
    EXPECT_FALSE(QFileInfo::exists(kept_draft_path()));
    EXPECT_FALSE(panel->recovery_available());
    EXPECT_FALSE(action_visible());
}

TEST_F(ChapterRecoveryDraftTest, RecoveredDraftIsOfferedAfterTheReloadAndRestored) {
    write_numbered_book(2);
    const ChapterRecoveryDraft draft = live().write(id_of(1), QStringLiteral("第1章 新名"), QStringLiteral("復原的正文"),
                                                    QStringLiteral("摘"), QStringLiteral("註"));
    // Only the offer needs an answer; the information box that follows does not.
    prompts.answers << RESTORE;
    panel = std::make_unique<ChapterPanel>(novel_path());
    QSignalSpy changed(panel.get(), &ChapterPanel::novel_changed);
    EXPECT_TRUE(prompts.shown.isEmpty());  // the check waits for the next turn of the event loop
    // Running the event loop lets the deferred check show the offer and apply the restore.
    settle();

    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("choose"));
    EXPECT_EQ(prompts.shown[0].title, OFFER_TITLE);
    // The offer names the draft's own title, explains the choices, then shows the save time and a
    // preview of the content.
    EXPECT_EQ(prompts.shown[0].text,
              QStringLiteral("「第1章 新名」有一份異常中斷前保留的內容。\n---\n"
                             "選擇「恢復內容」會先放回章節並立即儲存；也可以保留草稿稍後處理。\n---\n"
                             "保留時間：%1\n\n復原的正文")
                  .arg(draft.saved_at()));
    EXPECT_EQ(prompts.shown[1].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("草稿恢復完成"));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("「第1章 新名」已恢復並安全寫入目前新書。"));

    const Chapter restored = stored().chapters[0];
    EXPECT_EQ(restored.title, QStringLiteral("第1章 新名"));
    EXPECT_EQ(restored.content, QStringLiteral("復原的正文"));
    EXPECT_EQ(restored.summary, QStringLiteral("摘"));
    EXPECT_EQ(restored.notes, QStringLiteral("註"));
    EXPECT_EQ(stored().chapters.size(), 2);
    ASSERT_EQ(changed.count(), 1);
    // The signal carries the id of the restored chapter.
    EXPECT_EQ(changed[0][0].toString(), id_of(1));
    EXPECT_EQ(status(), QStringLiteral("復原草稿已恢復並儲存"));
    EXPECT_EQ(content()->toPlainText(), QStringLiteral("復原的正文"));
    EXPECT_EQ(find<QLabel>("chapter_title_label")->text(), QStringLiteral("第1章 新名"));
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("1. 第1章 新名"));
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
    EXPECT_FALSE(panel->recovery_available());
}

TEST_F(ChapterRecoveryDraftTest, DraftOfADeletedChapterComesBackAsTheLastChapter) {
    write_numbered_book(2);
    // Id 9 is not in the two-chapter book, so restoring appends it as chapter 3 with that same id.
    live().write(id_of(9), QStringLiteral("被刪的章"), QStringLiteral("還在"));
    prompts.answers << RESTORE;
    open_panel();
    EXPECT_EQ(stored_titles(), (QStringList{QStringLiteral("第1章"), QStringLiteral("第2章"), QStringLiteral("被刪的章")}));
    EXPECT_EQ(stored().chapters[2].chapter_id, id_of(9));
    EXPECT_EQ(panel->current_chapter_id(), id_of(9));
    EXPECT_EQ(list()->currentItem()->text(), QStringLiteral("3. 被刪的章"));
}

TEST_F(ChapterRecoveryDraftTest, OfferPreviewsTheContent) {
    // A single code point stored as two UTF-16 units, used to check that the cut counts code
    // points.
    const QString wide = QString::fromUcs4(U"\U00020000");
    const struct {
        const char* name;
        QString content;
        QString preview;
    } cases[] = {
        {"empty", QString(), QStringLiteral("（正文空白）")},
        {"blank", QStringLiteral(" \u3000\r\n "), QStringLiteral("（正文空白）")},
        {"trimmed, CR LF turned into LF", QStringLiteral("  甲\r\n乙\u3000"), QStringLiteral("甲\n乙")},
        {"1200 characters kept whole", QString(1200, QChar(u'字')), QString(1200, QChar(u'字'))},
        {"1500 characters cut", QString(1199, QChar(u'字')) + QStringLiteral(" ") + QString(300, QChar(u'尾')),
         QString(1199, QChar(u'字')) + QStringLiteral("\n……")},
        {"cut by code points", wide.repeated(1500), wide.repeated(1200) + QStringLiteral("\n……")},
    };
    write_numbered_book(1);
    open_panel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChapterRecoveryDraft draft = live().write(id_of(1), QStringLiteral("第1章"), c.content);
        // Each case clears the boxes and queues one LATER, so shown[0] is this case's offer.
        prompts.shown.clear();
        prompts.answers << LATER;
        panel->offer_recovery_draft();
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_TRUE(prompts.shown[0].text.endsWith(
            QStringLiteral("\n---\n保留時間：%1\n\n").arg(draft.saved_at()) + c.preview));
    }
}

TEST_F(ChapterRecoveryDraftTest, DiscardAsksFirstAndNoKeepsTheDraft) {
    write_numbered_book(1);
    live().write(id_of(1), QStringLiteral("第1章"), QStringLiteral("丟不丟"));
    // DISCARD opens a question box; false answers it with No, so the draft is kept and still
    // offered.
    prompts.answers << DISCARD << false;
    open_panel();
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[1].kind, QStringLiteral("question"));
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("確認捨棄復原草稿"));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("確定永久捨棄這份未完成內容嗎？"));
    EXPECT_TRUE(panel->recovery_available());
    EXPECT_TRUE(action_visible());

    // The draft answered with No was recovered at the check; it is still offered by the action.
    prompts.answers << DISCARD << true;
    // This time the question is answered Yes, so the draft files are deleted and the stored
    // chapter is left unchanged.
    trigger("recovery_action");
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
    EXPECT_FALSE(QFileInfo::exists(kept_draft_path()));
    EXPECT_FALSE(panel->recovery_available());
    EXPECT_FALSE(action_visible());
    EXPECT_EQ(stored().chapters[0].content, QStringLiteral("正文1"));
}

TEST_F(ChapterRecoveryDraftTest, RecoveredDraftLeftForLaterSurvivesTheNextKeystrokes) {
    write_numbered_book(2);
    live().write(id_of(2), QStringLiteral("第2章"), QStringLiteral("救回的字"));
    // LATER at the check moves the live draft into the kept file and leaves no live draft.
    prompts.answers << LATER;
    open_panel();
    ASSERT_TRUE(QFileInfo::exists(kept_draft_path()));
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
    EXPECT_EQ(kept().load()->content(), QStringLiteral("救回的字"));
    EXPECT_EQ(kept().load()->chapter_id(), id_of(2));
    EXPECT_TRUE(action_visible());
    const QByteArray kept_bytes = testenv::read_file(kept_draft_path());

    // Typing in chapter 1 writes its own draft without touching the kept one.
    type(QStringLiteral("新字"));
    // Typing writes a live draft for chapter 1 after a delay, so the test waits up to two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(draft_path()); }, 2000));
    EXPECT_EQ(testenv::read_file(kept_draft_path()), kept_bytes);

    // The action offers the kept draft first; later leaves it alone.
    prompts.shown.clear();
    prompts.answers << LATER;
    // The action shows the kept chapter 2 draft, not the one for the current typing.
    trigger("recovery_action");
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("「第2章」")));

    // A save removes only the live draft.
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
    EXPECT_EQ(testenv::read_file(kept_draft_path()), kept_bytes);
    EXPECT_TRUE(action_visible());

    // A reload offers it again; restoring it removes the kept file.
    prompts.shown.clear();
    prompts.answers << RESTORE;
    // The reload runs the check again; restoring it saves 救回的字 into chapter 2, and chapter 1's
    // saved typing stays.
    panel->reload();
    settle();
    EXPECT_EQ(prompts.titles(), (QStringList{OFFER_TITLE, QStringLiteral("草稿恢復完成")}));
    EXPECT_EQ(stored_content(id_of(2)), QStringLiteral("救回的字"));
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1新字"));
    EXPECT_FALSE(QFileInfo::exists(kept_draft_path()));
    EXPECT_FALSE(action_visible());
}

TEST_F(ChapterRecoveryDraftTest, KeptDraftIsOfferedBeforeTheLiveOneAndNeverReplaced) {
    write_numbered_book(2);
    // The kept and live drafts both exist before the page opens; the kept one is offered first.
    kept().write(id_of(1), QStringLiteral("第1章"), QStringLiteral("甲稿"));
    live().write(id_of(2), QStringLiteral("第2章"), QStringLiteral("乙稿"));
    const QByteArray kept_bytes = testenv::read_file(kept_draft_path());
    const QByteArray live_bytes = testenv::read_file(draft_path());
    prompts.answers << LATER << LATER;
    open_panel();
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("「第1章」")));
    EXPECT_TRUE(prompts.shown[1].text.startsWith(QStringLiteral("「第2章」")));
    EXPECT_EQ(testenv::read_file(kept_draft_path()), kept_bytes);
    // The second recovered draft goes into a kept slot of its own, byte for byte.
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
    // The second LATER copies the live draft unchanged into the second kept slot.
    EXPECT_EQ(testenv::read_file(second_kept().draft_path()), live_bytes);

    // Discarding the first kept draft leaves the second, which the action offers next.
    prompts.shown.clear();
    // DISCARD and true remove the first kept draft; LATER answers the second trigger, which offers
    // the other draft.
    prompts.answers << DISCARD << true << LATER;
    trigger("recovery_action");
    EXPECT_FALSE(QFileInfo::exists(kept_draft_path()));
    EXPECT_TRUE(panel->recovery_available());
    trigger("recovery_action");
    ASSERT_EQ(prompts.shown.size(), 3);
    EXPECT_TRUE(prompts.shown[2].text.startsWith(QStringLiteral("「第2章」")));
    EXPECT_EQ(second_kept().load()->content(), QStringLiteral("乙稿"));
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
}

// A kept draft exists; a second recovered draft left for later must not be lost to the next
// keystroke, and each of them stays offered until it is restored or discarded.
TEST_F(ChapterRecoveryDraftTest, EveryRecoveredDraftLeftForLaterSurvivesTypingUntilRestoredOrDiscarded) {
    write_numbered_book(3);
    kept().write(id_of(2), QStringLiteral("第2章"), QStringLiteral("甲稿"));
    live().write(id_of(3), QStringLiteral("第3章"), QStringLiteral("乙稿"));
    prompts.answers << LATER << LATER;
    open_panel();
    ASSERT_EQ(prompts.shown.size(), 2);

    type(QStringLiteral("新字"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(draft_path()); }, 2000));
    // Both the wait and the flush touch only the live draft; the two kept slots keep their text.
    ASSERT_TRUE(panel->flush_pending());
    EXPECT_EQ(kept().load()->content(), QStringLiteral("甲稿"));
    EXPECT_EQ(second_kept().load()->content(), QStringLiteral("乙稿"));

    // The action walks through both; leaving one for later brings the other next time.
    prompts.shown.clear();
    prompts.answers << LATER << RESTORE;
    trigger("recovery_action");
    trigger("recovery_action");
    // The first trigger's LATER keeps the chapter 2 draft; the second trigger offers chapter 3 and
    // restores it.
    ASSERT_EQ(prompts.titles(), (QStringList{OFFER_TITLE, OFFER_TITLE, QStringLiteral("草稿恢復完成")}));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("「第2章」")));
    EXPECT_TRUE(prompts.shown[1].text.startsWith(QStringLiteral("「第3章」")));
    EXPECT_EQ(stored_content(id_of(3)), QStringLiteral("乙稿"));
    EXPECT_FALSE(QFileInfo::exists(second_kept().draft_path()));

    // A reload offers the one still kept; discarding it leaves nothing.
    prompts.shown.clear();
    prompts.answers << DISCARD << true;
    // The reload offers only the draft still kept; DISCARD and a confirmed Yes remove it, and
    // chapter 2 keeps its stored text.
    panel->reload();
    settle();
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("「第2章」")));
    EXPECT_FALSE(QFileInfo::exists(kept_draft_path()));
    EXPECT_FALSE(panel->recovery_available());
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1新字"));
    EXPECT_EQ(stored_content(id_of(2)), QStringLiteral("正文2"));
}

TEST_F(ChapterRecoveryDraftTest, DraftOfThisSessionLeftForLaterStaysUntilTheNextSave) {
    write_numbered_book(1);
    open_panel();
    EXPECT_FALSE(action_visible());
    type(QStringLiteral("打字"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(draft_path()); }, 2000));
    prompts.answers << LATER;
    // A draft written in this session stays the live draft when left for later and is never moved
    // into a kept slot.
    trigger("recovery_action");
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_TRUE(prompts.shown[0].text.contains(QStringLiteral("正文1打字")));
    EXPECT_FALSE(QFileInfo::exists(kept_draft_path()));
    EXPECT_TRUE(action_visible());

    type(QStringLiteral("再打"));
    // Further typing keeps rewriting the same live draft, and the next offer shows the newer text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return live().load()->content() == QStringLiteral("正文1打字再打"); }, 2000));
    prompts.answers << LATER;
    trigger("recovery_action");
    EXPECT_TRUE(prompts.shown.last().text.contains(QStringLiteral("正文1打字再打")));

    // Saving clears the live draft, so nothing is left to offer and the action is hidden.
    EXPECT_TRUE(panel->save_current(false));
    EXPECT_FALSE(action_visible());
    EXPECT_FALSE(QFileInfo::exists(draft_path()));
}

TEST_F(ChapterRecoveryDraftTest, UnreadableOrMissingDraftsAreReported) {
    write_numbered_book(1);
    // An unsupported format_version makes the check report a warning instead of an offer.
    testenv::write_file(draft_path(), R"({"format_version": 2, "chapter_id": "c1", "title": "t"})");
    open_panel();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("復原草稿讀取失敗"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("復原草稿版本不受支援"));
    EXPECT_FALSE(panel->recovery_available());

    QFile::remove(draft_path());
    prompts.shown.clear();
    // With no draft on disk, an explicit offer shows an information box instead of the choose box.
    panel->offer_recovery_draft();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("沒有復原草稿"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("目前沒有需要恢復的內容。"));
}

TEST_F(ChapterRecoveryDraftTest, RestoreWhoseSaveFailsChangesNothing) {
    write_numbered_book(1);
    open_panel();
    QSignalSpy changed(panel.get(), &ChapterPanel::novel_changed);
    live().write(id_of(5), QStringLiteral("新章"), QStringLiteral("草稿"));
    // Saving breaks before the restore and is repaired only afterwards, so the restore's own save
    // fails.
    break_saving();
    prompts.answers << RESTORE;
    panel->offer_recovery_draft();
    repair_saving();
    EXPECT_EQ(prompts.titles(), (QStringList{OFFER_TITLE, QStringLiteral("儲存失敗")}));
    // The failed restore leaves the page's document, its selection and the draft file as they
    // were, and emits no signal.
    ASSERT_EQ(panel->document.chapters.size(), 1);
    EXPECT_EQ(panel->document.chapters[0].content, QStringLiteral("正文1"));
    EXPECT_EQ(panel->current_chapter_id(), id_of(1));
    EXPECT_TRUE(QFileInfo::exists(draft_path()));
    EXPECT_TRUE(panel->recovery_available());
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ChapterRecoveryDraftTest, RestoreSavesAPendingEditOfAnotherChapterFirst) {
    write_numbered_book(2);
    open_panel();
    // The kept draft is written after opening, so only the explicit offer below shows it.
    kept().write(id_of(2), QStringLiteral("第2章"), QStringLiteral("保留稿"));
    type(QStringLiteral("未存"));
    prompts.answers << RESTORE;
    panel->offer_recovery_draft();
    // The unsaved typing in chapter 1 is saved before the page switches to the restored chapter 2.
    EXPECT_EQ(stored_content(id_of(1)), QStringLiteral("正文1未存"));
    EXPECT_EQ(stored_content(id_of(2)), QStringLiteral("保留稿"));
    EXPECT_EQ(panel->current_chapter_id(), id_of(2));
}
