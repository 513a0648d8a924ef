// A linked update or its take-back killed at any of its writes: the next opening puts the book and
// the linked-update history back as they were before the operation, and says which was interrupted.
#include "app/books/operation_journal.h"
#include "app/chapters/desk/chapter_linked_update_coordinator.h"
#include "tests/chapter_desk/linked_update_fixture.h"
#include "tests/support/operation_kill.h"

#include <QDir>

namespace {

using Coordinator = ChapterLinkedUpdateCoordinator;

const QString APPLY_TEXT = QStringLiteral("林青來到北城。林青拿到青鋒劍。小白升到第五級。玉佩之謎終於出現。");
const QString HISTORY = BookPaths::HIDDEN_FOLDER + QStringLiteral("/linked_updates/history.json");

class LinkedUpdateKillTest : public LinkedUpdateBookTest {
protected:
    void SetUp() override {
        LinkedUpdateBookTest::SetUp();
        write_chapter(APPLY_TEXT);
    }
    operation_kill::Operation operation(const QStringList& args, const QString& name) const {
        return {QStringLiteral(LINKED_UPDATE_KILL_CHILD), args, root, testenv::files_under(root), name, {HISTORY}, {}};
    }
};

TEST_F(LinkedUpdateKillTest, AnApplyKilledAtAnyWriteIsPutBackAtTheNextOpening) {
    // An earlier apply in the history: the one killed must not disturb it.
    Coordinator coordinator(root);
    const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
    coordinator.apply(report, ids_of(report, {QStringLiteral("更新「林青」目前位置")}));
    QDir(paths.book_backups_dir()).removeRecursively();

    const auto op = operation({QStringLiteral("apply"), CHAPTER_ID}, OperationJournal::LINKED_UPDATE);
    // The backup, the history's copy, the journal, five stores or more, the growth log, the history.
    EXPECT_GE(operation_kill::expect_every_kill_undone(op, 9), 9);
}

TEST_F(LinkedUpdateKillTest, ATakeBackKilledAtAnyWriteOrRestoreStepLeavesTheApplyAndItsRecord) {
    Coordinator coordinator(root);
    const LinkedUpdateReport report = coordinator.analyze(CHAPTER_ID);
    QStringList all;
    for (const LinkedUpdateCandidate& candidate : report.candidates()) all << candidate.candidate_id();
    coordinator.apply(report, all);

    auto op = operation({QStringLiteral("undo")}, OperationJournal::LINKED_UPDATE_UNDO);
    using Step = BookBackupService::RestoreStep;
    for (const Step step : {Step::SafetyBackupMade, Step::Staged, Step::JournalWritten, Step::DataSetAside,
                            Step::RestoredDataMovedIn, Step::JournalRemoved, Step::StagingRemoved})
        op.extra_points << QStringLiteral("step:") + QString::number(static_cast<int>(step));
    // The safety backup, the staged files, the history's copy, the journal, the history.
    operation_kill::expect_every_kill_undone(op, 5);

    // Settled, the take-back can be made again and then holds.
    operation_kill::put_back_book(op);
    const std::optional<LinkedUpdateTransaction> applied = Coordinator(root).last_applied_transaction();
    ASSERT_TRUE(applied);
    EXPECT_EQ(Coordinator(root).undo_last().transaction_id, applied->transaction_id());
}

}  // namespace
