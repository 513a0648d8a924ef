#pragma once
// The journal of a whole-book restore: written (synced) in the book's hidden folder before the
// live data/ is moved aside, removed once data/ stands complete again. A journal found when the
// book is opened means that a restore was cut short (the program was killed, the power failed)
// and names the folders that the opening needs to settle it.
//
// The names are plain folder names, checked on reading: a journal is a file on disk like any
// other, and must never make the opening move or delete anything outside the book.
#include "app/books/book_paths.h"

#include <QString>
#include <optional>

struct RestoreJournal {
    static constexpr int FORMAT_VERSION = 1;

    QString backup_file;      // the archive being restored, its name in book_backups
    QString rollback_folder;  // where the former data/ goes: its name in restore_rollbacks
    QString staging_folder;   // the staged copy of the archive: its name in the hidden folder
    QString started_at;       // UTC, ISO 8601

    // Writes the journal of `book`, synced to disk; RuntimeError with the cause.
    static void write(const BookPaths& book, const RestoreJournal& journal);
    // The journal of `book`; nullopt when there is none. RuntimeError when it cannot be read or
    // names a folder that a restore would not have made.
    static std::optional<RestoreJournal> read(const BookPaths& book);
    // Removes the journal (durably); false when it could not be removed.
    static bool remove(const BookPaths& book);

    // Fresh names in restore_rollbacks, after the local time stamp of the restore: for the former
    // data/ set aside, and for a staged copy kept after a failed or cut-short restore.
    static QString new_rollback_folder_name(const QString& stamp);
    static QString new_failed_restore_folder_name(const QString& stamp);

    // A name that only a restore's staging folder has: the prefix and six random letters or digits.
    static bool is_staging_folder_name(const QString& name);
};
