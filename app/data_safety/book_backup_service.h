#pragma once
// Whole-book backups: ZIP copies of a book's data/*.json files in its book_backups folder, and a
// restore that stages an archive's files and swaps the whole data/ folder in two renames.
//
// create_backup either throws before anything of the book changed or returns the verified record
// of a complete archive; restore_backup either throws with data/ as it was, or returns with data/
// replaced. Every failure is a RuntimeError with the message the author sees.
#include "app/books/book_paths.h"
#include "app/data_safety/backup_record.h"

#include <QList>
#include <QString>
#include <functional>

class ValidatedBookRoot;

class BookBackupService {
public:
    static constexpr int FORMAT_VERSION = 1;
    static constexpr qint64 MAX_FILE_BYTES = 20'000'000;
    static constexpr qint64 MAX_TOTAL_BYTES = 100'000'000;  // data bytes, and the largest archive file
    static constexpr int MAX_FILES = 200;                   // data files; an archive adds its manifest
    static constexpr int MAX_BACKUPS = 200;                 // most archives listed
    // The only member paths a manifest may list (the whole path must match).
    static inline const QString SAFE_DATA_PATH =
        QStringLiteral("^") + BookPaths::DATA_FOLDER + QStringLiteral("/[A-Za-z0-9_.-]+\\.json$");

    // Moves a folder to a path where nothing exists, durably; throws RuntimeError with the cause.
    using FolderMover = std::function<void(const QString& source, const QString& target)>;

    // The steps of a restore, in order, each reported once it is done.
    enum class RestoreStep {
        Verified,             // the archive is read and verified
        SafetyBackupMade,     // the safety backup of the current data is written (or skipped for damaged data)
        Staged,               // the archive's files are written to the staging folder and checked
        JournalWritten,       // the restore journal names the rollback and staging folders
        DataSetAside,         // the live data/ is moved to restore_rollbacks
        RestoredDataMovedIn,  // the staged data/ is moved in as the book's data/
        JournalRemoved,       // the book is checked and the journal is gone: the restore is complete
        StagingRemoved,       // the staging folder is removed
    };
    using StepHook = std::function<void(RestoreStep done)>;

    // Validates the book (ValueError of BookManager::validate_book_root propagates). Creates nothing.
    explicit BookBackupService(const QString& book_root);
    // On a book already validated (an opened book): reads nothing. Creates nothing.
    explicit BookBackupService(const ValidatedBookRoot& book_root);

    const QString& book_root() const { return book_root_; }
    const QString& data_dir() const { return data_dir_; }
    const QString& backup_dir() const { return backup_dir_; }
    const QString& rollback_dir() const { return rollback_dir_; }

    // Archives every data/*.json file and returns the archive's record, read back and verified.
    // The label is cleaned (white space runs to one blank, at most 100 characters, "手動備份" when
    // empty); the prefix starts the file name (runs outside [A-Za-z0-9_-] become "_", at most 40,
    // "book" when empty).
    BackupRecord create_backup(const QString& label = QStringLiteral("手動備份"),
                               const QString& prefix = QStringLiteral("book")) const;

    // The archives in backup_dir, newest first (at most MAX_BACKUPS). An archive that cannot be
    // read or verified is listed as an invalid record; listing never throws for one archive.
    QList<BackupRecord> list_backups() const;

    // The verified record of one archive inside backup_dir.
    BackupRecord inspect_backup(const QString& backup_path) const;

    // Verifies the archive, backs up the current data (prefix "before_restore"), stages the
    // archive's files and swaps them in as data/; the former data/ moves to restore_rollbacks.
    // While data/ is being swapped a journal in the hidden folder names the two folders, so that
    // opening the book after the process was killed puts it in order (see book_opening); it stays
    // only when the former data could not be put back after a failure.
    // When the safety backup cannot be made and the current data holds damaged files (not UTF-8
    // JSON), the restore still goes ahead, since repairing such a book is what it is for: no
    // safety archive is made, and RestoreResult::damaged_files names those files, which are kept
    // with the rest of the former data/ in the rollback folder. Any other failure of the safety
    // backup ends the restore with its message.
    // The hidden folder, backup_dir and rollback_dir must lie inside the book once resolved (no
    // symbolic link leading elsewhere): checked before anything is written, else the restore fails
    // with "完整新書還原失敗：" and the path, having written nothing.
    // `before_swap`, when given, is called once the safety backup is made and before data/ moves,
    // with the safety backup's path (empty when the data was damaged and none was made): an operation
    // that restores as one of its steps journals it there. What it throws ends the restore, with
    // data/ as it was.
    using BeforeSwap = std::function<void(const QString& safety_backup_path)>;
    RestoreResult restore_backup(const QString& backup_path, const BeforeSwap& before_swap = {}) const;

    // Replaces how folders are moved during a restore (tests make a move fail).
    void set_folder_mover(FolderMover mover) { mover_ = std::move(mover); }
    // Called after each step of a restore (tests stop the process there).
    void set_step_hook(StepHook hook) { step_hook_ = std::move(hook); }

private:
    QString book_root_;
    QString hidden_dir_;
    QString data_dir_;
    QString backup_dir_;
    QString rollback_dir_;
    FolderMover mover_;
    StepHook step_hook_;

    void step(RestoreStep done) const;
};
