#pragma once
// Writes one confirmed AI repair into the book: the record is read again and compared with the hash
// the analysis saw, its store file is copied byte for byte into the snapshot folder, the changed
// record is saved and read back, and on any failure after the snapshot the store gets the
// snapshot's bytes again. The store's lock is held from the first read to the end of a restore, so
// no other writer in the process slips in between. Runs on the GUI thread; keeps nothing between
// applies.
#include "app/novel_debug/novel_repair_records.h"

#include <QString>

#include <functional>

class NovelRepairManager {
public:
    // Where an apply has got to, for a test that changes the world between two steps.
    enum class Step { SnapshotWritten, Saved };
    using StepHook = std::function<void(Step, const QString& snapshot_path)>;

    static inline const QString SNAPSHOT_PREFIX = QStringLiteral("before_ai_debug_");
    static inline const QString RESTORE_TEMP_PREFIX = QStringLiteral(".ai-debug-restore.");

    explicit NovelRepairManager(const QString& project_root);

    // Applies the proposal; every failure becomes an error of the result (nothing is raised for
    // them), and the result says where the snapshot lies once one was written.
    RepairApplyResult apply(const NovelRepairProposal& proposal) const;

    // Puts a snapshot's bytes back over a store file through a temporary file beside it. Raises
    // RuntimeError "修正備份路徑未通過安全驗證。" for a snapshot outside the snapshot folder, and the
    // cause of a failed read or write (the temporary file is then removed).
    void restore_snapshot(const QString& snapshot_path, const QString& store_path) const;

    const QString& project_root() const { return project_root_; }
    const QString& snapshot_dir() const { return snapshot_dir_; }

    void set_step_hook(StepHook hook) { step_hook_ = std::move(hook); }

private:
    QString project_root_;
    QString snapshot_dir_;
    StepHook step_hook_;
};
