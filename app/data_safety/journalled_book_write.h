#pragma once
// The write step of every operation that changes several stores after a whole-book backup: a
// journal naming the backup stands from the first write to the last, so that a process killed in
// between is put back by the next opening, and a failure anywhere in the write puts the backup
// back at once. The book is never left half-written.
#include <QString>
#include <QStringList>

#include <functional>

class BookBackupService;

// Why a journalled write failed.
struct JournalledWriteFailure {
    QString cause;          // what the write raised
    QString restore_cause;  // why the backup could not be put back; empty when it was
};

// Writes the operation journal (`operation`, the name the author is told, the backup at
// `backup_path` and the files outside data/ that `write` changes, see OperationJournal::begin),
// runs `write`, then removes the journal. When `write` throws, puts the backup back, removes the
// journal and calls `failed`, which raises the error the author is shown (a RuntimeError with the
// cause when it returns). The journal goes in both cases: the author is told what happened, and a
// later opening must not roll back what is written after that. A journal that cannot be written
// ends the call with its RuntimeError before `write` runs.
void write_under_journal(const BookBackupService& backups, const QString& backup_path, const QString& operation,
                         const QStringList& outside_files, const std::function<void()>& write,
                         const std::function<void(const JournalledWriteFailure&)>& failed);

// The same for writers that only name the outcome: RuntimeError `restored_prefix` + cause when the
// backup was put back; `failed_prefix` + cause + "｜" + the restore's cause + "｜寫入前備份：" + the
// backup's path when it could not be, so the author knows what to restore by hand.
void write_or_restore(const BookBackupService& backups, const QString& backup_path, const QString& operation,
                      const std::function<void()>& write, const QString& restored_prefix,
                      const QString& failed_prefix);
