// The desk session on its own: no page, no widget; only its timers, its signals and the draft files.
#include "app/chapters/desk/chapter_desk_session.h"

#include "app/chapters/novel_document.h"
#include "app/data_safety/chapter_recovery_service.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

enum class Answer { Restore, Discard, Later };

// Coarse timers may fire up to 5 % early; a loaded machine may run them late.
constexpr double EARLY = 0.95;
// The earliest a timer of the delay can fire, as a stopwatch read in whole milliseconds shows it.
double earliest_ms(int delay_ms) { return delay_ms * EARLY - 1; }
constexpr qint64 LATE_MS = 1500;

QString id_of(int number) { return QStringLiteral("%1").arg(number, 32, 10, QChar(u'0')); }

}  // namespace

class ChapterDeskSessionTest : public ::testing::Test {
public:
    TempFolder book;
    ChapterDeskSession session{book.path()};
    // Chapters 1..3 titled 第N章 holding 正文N.
    NovelDocument document = [] {
        NovelDocument d(QStringLiteral("霧港紀事"));
        for (int i = 1; i <= 3; ++i)
            d.chapters.append(Chapter(QStringLiteral("第%1章").arg(i), QStringLiteral("正文%1").arg(i), QString(),
                                      QString(), id_of(i)));
        return d;
    }();
    QStringList offered;
    QStringList reported;

    // A draft of chapter 2 holding `content` in the named file.
    void write_draft(const QString& file_name, const QString& content) const {
        ChapterRecoveryService(book.path(), file_name).write(id_of(2), QStringLiteral("第2章"), content);
    }
    // The contents of the draft files on disk, by file name.
    QMap<QString, QString> drafts_on_disk() const {
        QMap<QString, QString> contents;
        for (const QString& name : session.draft_files())
            contents.insert(name, ChapterRecoveryService(book.path(), name).load()->content());
        return contents;
    }
    // Answers each offer in turn (later when the list runs out); a restore or discard removes the
    // draft as the page does.
    ChapterDeskSession::OfferDraft answering(QList<Answer> answers) {
        return [this, answers](const ChapterRecoveryDraft& draft, const QString& file_name) mutable {
            offered.append(draft.content());
            const Answer answer = answers.isEmpty() ? Answer::Later : answers.takeFirst();
            if (answer != Answer::Later) session.remove_draft(file_name);
        };
    }
    ChapterDeskSession::ReportReadError reporting() {
        return [this](const QString& message) { reported.append(message); };
    }
};

TEST_F(ChapterDeskSessionTest, ARunOfEditsLeadsToOneDraftAndOneAutosaveAfterTheLastEdit) {
    QElapsedTimer since_last_edit;
    QList<qint64> draft_at;
    QList<qint64> autosave_at;
    QObject::connect(&session, &ChapterDeskSession::draft_due, [&] { draft_at.append(since_last_edit.elapsed()); });
    QObject::connect(&session, &ChapterDeskSession::autosave_due, [&] { autosave_at.append(since_last_edit.elapsed()); });
    // Started before the edit that starts the timers, so that the pause is never under-measured.
    QElapsedTimer pause;
    pause.start();
    session.note_edit();
    QTest::qWait(100);  // shorter than either delay: the next edit starts both timers again
    const qint64 gap = pause.elapsed();
    // A busy machine may stretch the pause past a delay; only a real pause shows that the first
    // edit's timers never fired.
    if (gap < earliest_ms(ChapterDeskSession::RECOVERY_DELAY_MS)) {
        EXPECT_TRUE(draft_at.isEmpty());
        EXPECT_TRUE(autosave_at.isEmpty());
    }
    draft_at.clear();
    autosave_at.clear();
    // Started before the edit that starts the timers: a thread paused between the two must not
    // make a timer look early.
    since_last_edit.start();
    session.note_edit();
    EXPECT_TRUE(session.has_pending_edit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !autosave_at.isEmpty(); }, ChapterDeskSession::AUTOSAVE_DELAY_MS + LATE_MS));
    QTest::qWait(100);
    ASSERT_EQ(draft_at.size(), 1);
    EXPECT_EQ(autosave_at.size(), 1);
    EXPECT_GE(draft_at.last(), earliest_ms(ChapterDeskSession::RECOVERY_DELAY_MS));
    EXPECT_LE(draft_at.last(), ChapterDeskSession::RECOVERY_DELAY_MS + LATE_MS);
    EXPECT_GE(autosave_at.last(), earliest_ms(ChapterDeskSession::AUTOSAVE_DELAY_MS));
    EXPECT_GT(autosave_at.last(), draft_at.last());
}

TEST_F(ChapterDeskSessionTest, WhatStopsTheTimers) {
    const struct {
        const char* name;
        std::function<void(ChapterDeskSession&)> after_edit;
        bool draft;
        bool autosave;
    } cases[] = {
        // A save stops the draft but not the autosave, which saves once more when it fires.
        {"saved", [](ChapterDeskSession& s) { s.edit_saved(); }, false, true},
        {"editors reloaded", [](ChapterDeskSession& s) { s.clear_pending_edit(); }, false, true},
        {"edit dropped", [](ChapterDeskSession& s) { s.drop_pending_edit(); }, false, false},
        {"flushed", [](ChapterDeskSession& s) { s.stop_timers(); }, false, false},
        {"nothing", [](ChapterDeskSession&) {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy draft(&session, &ChapterDeskSession::draft_due);
        QSignalSpy autosave(&session, &ChapterDeskSession::autosave_due);
        session.note_edit();
        c.after_edit(session);
        if (c.autosave)
            EXPECT_TRUE(autosave.wait(ChapterDeskSession::AUTOSAVE_DELAY_MS + LATE_MS));
        else
            QTest::qWait(ChapterDeskSession::AUTOSAVE_DELAY_MS + 200);
        QTest::qWait(50);
        EXPECT_EQ(draft.count(), c.draft ? 1 : 0);
        EXPECT_EQ(autosave.count(), c.autosave ? 1 : 0);
        session.drop_pending_edit();
    }
}

TEST_F(ChapterDeskSessionTest, SaveRemovesOnlyTheLiveDraft) {
    write_draft(ChapterDeskSession::KEPT_DRAFT_FILE_NAME, QStringLiteral("留著"));
    const QByteArray kept = testenv::read_file(session.draft_path(ChapterDeskSession::KEPT_DRAFT_FILE_NAME));
    QSignalSpy changed(&session, &ChapterDeskSession::drafts_changed);
    session.note_edit();
    ASSERT_TRUE(session.write_live_draft(id_of(1), QStringLiteral("第1章"), QStringLiteral("打字"), QString(), QString()));
    EXPECT_TRUE(session.draft_available());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(session.edit_saved());
    EXPECT_FALSE(session.has_pending_edit());
    EXPECT_FALSE(QFileInfo::exists(session.draft_path(ChapterDeskSession::LIVE_DRAFT_FILE_NAME)));
    EXPECT_EQ(testenv::read_file(session.draft_path(ChapterDeskSession::KEPT_DRAFT_FILE_NAME)), kept);
    EXPECT_FALSE(session.draft_available());  // the kept one is not known until a check finds it
    EXPECT_EQ(changed.count(), 2);
}

// What the check after a reload offers, and which drafts are on disk after the author's answers.
TEST_F(ChapterDeskSessionTest, CheckKeepsEveryRecoveredDraftUntilRestoredOrDiscarded) {
    const QString kept1 = ChapterDeskSession::KEPT_DRAFT_FILE_NAME;
    const QString kept2 = QStringLiteral("kept_chapter_draft_2.json");
    const QString kept3 = QStringLiteral("kept_chapter_draft_3.json");
    const QString kept4 = QStringLiteral("kept_chapter_draft_4.json");
    const QString live = ChapterDeskSession::LIVE_DRAFT_FILE_NAME;
    using Files = QMap<QString, QString>;
    const struct {
        const char* name;
        Files before;
        QList<Answer> answers;
        QStringList offered;
        Files after;
    } cases[] = {
        {"recovered live draft left for later becomes the first kept draft", {{live, "乙"}}, {Answer::Later}, {"乙"},
         {{kept1, "乙"}}},
        {"a second one gets its own slot, the older kept draft untouched", {{kept1, "甲"}, {live, "乙"}},
         {Answer::Later, Answer::Later}, {"甲", "乙"}, {{kept1, "甲"}, {kept2, "乙"}}},
        {"kept drafts oldest first; a new one goes after the highest number",
         {{kept3, "丙"}, {kept1, "甲"}, {live, "乙"}}, {}, {"甲", "丙", "乙"},
         {{kept1, "甲"}, {kept3, "丙"}, {kept4, "乙"}}},
        {"restored and discarded drafts are gone", {{kept1, "甲"}, {live, "乙"}},
         {Answer::Restore, Answer::Discard}, {"甲", "乙"}, {}},
        {"a draft equal to its stored chapter goes unoffered and frees its slot", {{kept1, "正文2"}, {live, "乙"}},
         {Answer::Later}, {"乙"}, {{kept1, "乙"}}},
        {"names that are not drafts are ignored", {{"kept_chapter_draft_1.json", "x"}, {"kept_chapter_draft_0.json", "y"}},
         {}, {}, {{"kept_chapter_draft_1.json", "x"}, {"kept_chapter_draft_0.json", "y"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ChapterDeskSession fresh(folder.path());
        for (auto it = c.before.cbegin(); it != c.before.cend(); ++it)
            ChapterRecoveryService(folder.path(), it.key()).write(id_of(2), QStringLiteral("第2章"), it.value());
        QStringList shown;
        QList<Answer> answers = c.answers;
        fresh.check(
            document,
            [&](const ChapterRecoveryDraft& draft, const QString& file_name) {
                shown.append(draft.content());
                const Answer answer = answers.isEmpty() ? Answer::Later : answers.takeFirst();
                if (answer != Answer::Later) fresh.remove_draft(file_name);
            },
            reporting());
        EXPECT_EQ(shown, c.offered);
        Files after;
        QDir recovery(QFileInfo(fresh.draft_path(live)).absolutePath());
        for (const QString& name : recovery.entryList({QStringLiteral("*.json")}, QDir::Files))
            after.insert(name, ChapterRecoveryService(folder.path(), name).load()->content());
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(fresh.draft_available(), !c.offered.isEmpty() && !c.after.isEmpty());
        // The live file is free for the next keystroke without losing anything.
        EXPECT_FALSE(QFileInfo::exists(fresh.draft_path(live)));
    }
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(ChapterDeskSessionTest, TheActionOffersEachDraftInTurn) {
    EXPECT_EQ(session.offer_next(document, answering({}), reporting()), ChapterDeskSession::OfferResult::NoDraft);
    write_draft(ChapterDeskSession::KEPT_DRAFT_FILE_NAME, QStringLiteral("甲"));
    write_draft(QStringLiteral("kept_chapter_draft_2.json"), QStringLiteral("乙"));
    session.note_edit();
    ASSERT_TRUE(session.write_live_draft(id_of(1), QStringLiteral("第1章"), QStringLiteral("打字中"), QString(), QString()));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(session.offer_next(document, answering({}), reporting()), ChapterDeskSession::OfferResult::Offered);
    EXPECT_EQ(offered, (QStringList{"甲", "乙", "打字中", "甲"}));
    // The draft of this session's typing, left for later, stays the live draft: the next save takes it.
    EXPECT_EQ(drafts_on_disk().value(ChapterDeskSession::LIVE_DRAFT_FILE_NAME), QStringLiteral("打字中"));

    // A discard takes one out of the round; the next offer is the one after it.
    offered.clear();
    EXPECT_EQ(session.offer_next(document, answering({Answer::Discard}), reporting()),
              ChapterDeskSession::OfferResult::Offered);
    EXPECT_EQ(session.offer_next(document, answering({}), reporting()), ChapterDeskSession::OfferResult::Offered);
    EXPECT_EQ(offered, (QStringList{"乙", "打字中"}));
    EXPECT_EQ(session.draft_files(),
              (QStringList{ChapterDeskSession::KEPT_DRAFT_FILE_NAME, ChapterDeskSession::LIVE_DRAFT_FILE_NAME}));
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(ChapterDeskSessionTest, AnUnreadableDraftIsReportedWithoutHidingTheOthers) {
    testenv::write_file(session.draft_path(ChapterDeskSession::KEPT_DRAFT_FILE_NAME), "{broken");
    EXPECT_EQ(session.offer_next(document, answering({}), reporting()), ChapterDeskSession::OfferResult::ReadFailed);
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].startsWith(QStringLiteral("無法讀取復原草稿：")));

    write_draft(QStringLiteral("kept_chapter_draft_2.json"), QStringLiteral("乙"));
    reported.clear();
    session.check(document, answering({}), reporting());
    EXPECT_EQ(offered, QStringList{"乙"});
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(session.draft_available());
    // The unreadable file is left as it was, for the author to look at.
    EXPECT_EQ(testenv::read_file(session.draft_path(ChapterDeskSession::KEPT_DRAFT_FILE_NAME)), "{broken");
}
