#pragma once
// The journal of an operation that writes several stores one after another under a whole-book
// backup (a linked update and its take-back, a GPT control apply, a record-proposal apply, the
// clean-up of a record's references) or under a snapshot of the stores it writes (the import of a
// manuscript analysis). It is written, synced, in the book's hidden folder before the operation's
// first write and removed after its last; a journal found when the book is opened means the
// operation was cut short, and the opening puts the book back to the backup or snapshot it names.
//
// Files outside data/ that the operation writes (its history) are not in the backup: their bytes
// before the operation are kept beside the journal, so that the opening can put them back too.
//
// Every name read from a journal is checked: a journal is a file like any other and must never
// make the opening read or write outside the book.
#include "app/books/book_paths.h"
#include "app/common/errors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A journalled operation refused because the journal of an interrupted one stands: not a failure to
// write, nothing was attempted.
class StandingJournalError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

struct OperationJournal {
    static constexpr int FORMAT_VERSION = 1;

    // The operations, named as the author met them: the control that started it, and where it was
    // when the control alone does not say.
    static inline const QString LINKED_UPDATE = QStringLiteral("正文資料連動更新");
    static inline const QString LINKED_UPDATE_UNDO = QStringLiteral("復原最近一次套用（正文資料連動更新）");
    static inline const QString GPT_CONTROL = QStringLiteral("確認套用全部預覽（GPT 控制通道）");
    static inline const QString AI_PROPOSAL = QStringLiteral("確認收入勾選資料（AI 架構提案落地）");
    static inline const QString CASCADE_DELETE = QStringLiteral("清除連帶關係");
    static inline const QString ANALYSIS_IMPORT = QStringLiteral("確認收入目前新書（文章分析／收入）");

    // A file outside data/ that the operation writes.
    struct KeptFile {
        QString path;          // relative to the hidden folder, "/" between names
        bool existed = false;  // it existed before the operation; its copy is operation_kept_file(n)
    };

    QString operation;    // one of the names above
    // What the book goes back to: either the whole-book backup taken before the operation (its name
    // in book_backups), or, for an operation that guards a few stores only, the snapshot of those
    // stores (its path relative to the hidden folder) and the stores it guards.
    QString backup_file;
    QString snapshot_file;
    QStringList snapshot_stores;
    QList<KeptFile> kept_files;
    QString started_at;   // UTC, ISO 8601
    // Set by the opening once data/ (or the snapshot's stores) is back as before the operation:
    // a later opening only finishes what is left (the files outside data/) and never puts the
    // backup back again over what the author wrote since. `interrupted_data` names, for the
    // author only, where the data found at that opening was kept.
    bool data_restored = false;
    QString interrupted_data;

    bool restores_snapshot() const { return !snapshot_file.isEmpty(); }
    // What names this journal's settlement among the notices an opening keeps until shown (see
    // book_opening::keep_until_shown): the same for every opening that settles it.
    QString settles_key() const;
    // The backup's full path in `book`.
    QString backup_path(const BookPaths& book) const;
    // The snapshot's full path in `book`.
    QString snapshot_path(const BookPaths& book) const;

    // The operation named by the journal standing in `book` ("上次的一項操作" style wording when it
    // cannot be read); nullopt when nothing is at the journal's path.
    static std::optional<QString> standing_operation(const BookPaths& book);
    // StandingJournalError when anything is at the journal's path (an unreadable file or a link
    // too): `operation` must not start, for its journal would take the place of the one standing,
    // whose operation would then never be put back. The message names the interrupted operation
    // and the author's ways out. Called first by begin*, and by an operation before its backup.
    static void refuse_if_standing(const BookPaths& book, const QString& operation);

    // Before the operation's first write: refuses while a journal stands (see refuse_if_standing),
    // keeps a synced copy of each of `outside_files` (absolute paths inside the hidden folder) that
    // exists, then writes the journal, synced. RuntimeError with the cause; nothing of the book's
    // data has changed then.
    static void begin(const BookPaths& book, const QString& operation, const QString& backup_path,
                      const QStringList& outside_files = {});
    // The same for an operation that writes only `stores` (file names in data/) after a snapshot of
    // them (see DataFilesSnapshot) at `snapshot_path`, inside the hidden folder.
    static void begin_with_snapshot(const BookPaths& book, const QString& operation, const QString& snapshot_path,
                                    const QStringList& stores);
    // After the operation's last write (or after it put its backup back itself): removes the
    // journal, durably, then the kept copies. RuntimeError when the journal stays, saying that the
    // next opening will put the book back to before the operation.
    static void finish(const BookPaths& book, const QString& operation);

    // The journal of `book`; nullopt when there is none. RuntimeError when it cannot be read or
    // names anything that an operation would not have written.
    static std::optional<OperationJournal> read(const BookPaths& book);
    // The opening has put data/ back: the journal is written again, synced, saying so (see
    // data_restored). RuntimeError with the cause; the journal stands as it was then.
    void mark_data_restored(const BookPaths& book, const QString& interrupted_data);
    // Writes the kept copies back over the files outside data/, and removes those that did not
    // exist before the operation. A file whose kept copy is gone can never be put back: it is left
    // as found and its path (as in kept_files) is returned. RuntimeError with the cause of any
    // other failure.
    QStringList put_back_kept_files(const BookPaths& book) const;
    // RuntimeError naming the first file that put_back_kept_files would write, remove or read
    // (a kept file or its copy) and that leads out of the book, through a symbolic link to a
    // folder or a file: the names are checked as text on reading, the links only here.
    void require_kept_files_inside_book(const BookPaths& book) const;
    // Copies left by an operation killed before its journal was written: true for such a name.
    static bool is_kept_file_name(const QString& name);

private:
    // What the journal names to go back to: one of the two is set.
    struct Before {
        QString backup_path;
        QString snapshot_path;
        QStringList snapshot_stores;
    };
    static void begin_journal(const BookPaths& book, const QString& operation, const Before& before,
                              const QStringList& outside_files);
    static void write_journal(const BookPaths& book, const QString& operation, const Before& before,
                              const QStringList& outside_files);
    void write(const BookPaths& book) const;
};
