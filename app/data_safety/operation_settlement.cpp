#include "app/data_safety/operation_settlement.h"

#include "app/books/operation_journal.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/data_files_snapshot.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace book_opening {

namespace {

const QString CUT_SHORT = QStringLiteral("在寫入途中被中斷（例如程式被強制結束或電腦斷電），這本新書的資料可能只寫入了一部分。");

OpeningNotice not_settled(const QString& what, const QString& cause, const BookPaths& book) {
    return {true, QStringLiteral("中斷的操作尚未復原"),
            what + CUT_SHORT + QStringLiteral("\n\n系統無法把這本新書放回操作之前的狀態：") + cause +
                QStringLiteral("\n\n為了不遺失任何資料，系統沒有變更這本新書，也保留了操作紀錄檔：") + book.operation_journal() +
                QStringLiteral("\n下次開啟時會再試一次；也可以到「資料安全／版本復原」頁自行還原操作前的備份。")};
}

// The paragraph that says what stays for the next opening once data/ is back and something after
// it failed: that opening only finishes the rest; data/ is not put back again.
QString next_opening_finishes(const BookPaths& book) {
    return QStringLiteral("\n\n系統保留了操作紀錄檔：") + book.operation_journal() +
           QStringLiteral("\n下次開啟這本新書時，系統只會完成上面尚未完成的部分，不會再把備份放回資料夾 data；"
                          "在那之前對這本新書所做的變更都會保留。");
}

// The paragraph for a journal that could not be marked or removed once data/ was back: the next
// opening finds it as it was and puts the same backup back again.
QString next_opening_again(const BookPaths& book) {
    return QStringLiteral("\n\n系統保留了操作紀錄檔：") + book.operation_journal() +
           QStringLiteral("\n下次開啟這本新書時，系統會再用同一份備份復原一次，並完成上面尚未完成的部分；"
                          "在那之前對這本新書的變更，屆時會先另存為備份。");
}

QString joined(const QStringList& files) { return files.join(QStringLiteral("、")); }

// How data/ came back: at this opening from the backup, or at an earlier one.
QString data_back_text(const OperationJournal& journal, const QString& backup, const QString& kept) {
    QString text;
    if (journal.data_restored) {
        text = QStringLiteral("\n\n先前的開啟已用操作前的備份「") + QFileInfo(backup).fileName() +
               QStringLiteral("」把這本新書的資料（資料夾 data）放回「") + journal.operation +
               QStringLiteral("」之前的狀態，當時資料內容與開始前相同；之後對資料所做的變更都保留，這次沒有再放回備份。");
        if (!journal.interrupted_data.isEmpty()) text += QStringLiteral("\n當時中斷的資料另存為備份：") + journal.interrupted_data;
        return text;
    }
    text = QStringLiteral("\n\n系統已用操作前的備份「") + QFileInfo(backup).fileName() +
           QStringLiteral("」把這本新書的資料（資料夾 data）放回「") + journal.operation +
           QStringLiteral("」之前的狀態，資料內容與開始前相同。");
    if (!kept.isEmpty()) text += QStringLiteral("\n中斷時的資料另存為備份：") + kept;
    return text;
}

// data/ is back as before the operation, but a file outside it could not be put back yet.
OpeningNotice data_restored_only(const OperationJournal& journal, const QString& backup, const QString& kept,
                                 const QString& what, const QString& cause, const QString& next) {
    QStringList files;
    for (const OperationJournal::KeptFile& file : journal.kept_files) files << file.path;
    return {true, QStringLiteral("中斷的操作尚未復原"),
            what + CUT_SHORT + data_back_text(journal, backup, kept) +
                QStringLiteral("\n\n但這次操作在資料夾 data 以外寫過的檔案（") + joined(files) +
                QStringLiteral("）還沒有放回：") + cause + next};
}

// Some stores of a snapshot were put back and some could not be: the stores as found are kept.
OpeningNotice snapshot_partly_restored(const OperationJournal& journal, const QString& kept, const QString& what,
                                       const QString& cause, const BookPaths& book) {
    return {true, QStringLiteral("中斷的操作尚未復原"),
            what + CUT_SHORT + QStringLiteral("\n\n系統已把中斷時的資料另存為備份：") + kept +
                QStringLiteral("\n再用操作前的快照「") + QFileInfo(journal.snapshot_file).fileName() +
                QStringLiteral("」放回資料時，有些資料檔沒有放回：") + cause + next_opening_again(book)};
}

// The snapshot of a snapshot journal is read whole and checked (into `verified`) before anything is
// written; then the stores, as the kill left them, go beside the snapshot (the path is returned).
// The snapshot itself, its folder and every store are checked to lie inside the book first.
QString keep_stores_found(const BookPaths& book, const OperationJournal& journal,
                          data_files_snapshot::VerifiedStores& verified) {
    const QString snapshot = journal.snapshot_path(book);
    require_inside_book(snapshot, book.root());
    const QString folder = QFileInfo(snapshot).absolutePath();
    require_inside_book(folder, book.root());
    for (const QString& store : journal.snapshot_stores)
        require_inside_book(book.data_dir() + QLatin1Char('/') + store, book.root());
    verified = data_files_snapshot::read_verified(snapshot, journal.snapshot_stores);
    return data_files_snapshot::write(book.data_dir(), journal.snapshot_stores, folder, BookPaths::STORES_FOUND_SNAPSHOT_PREFIX);
}

}  // namespace

std::optional<OpeningNotice> settle_interrupted_operation(const BookPaths& book) {
    std::optional<OperationJournal> journal;
    try {
        journal = OperationJournal::read(book);
    } catch (const RuntimeError& error) {
        return not_settled(QStringLiteral("上次的一項操作"), error.message(), book);
    }
    if (!journal) return std::nullopt;

    const QString what = QStringLiteral("上次的「") + journal->operation + QStringLiteral("」");
    const QString backup = journal->restores_snapshot() ? journal->snapshot_path(book) : journal->backup_path(book);
    QString kept;
    // Once data/ is back (at this opening or an earlier one), the backup is never put back again:
    // the author may have written since.
    if (!journal->data_restored) {
        if (!QFileInfo(backup).isFile())
            return not_settled(what, QStringLiteral("操作前的備份不存在：") + backup, book);
        data_files_snapshot::VerifiedStores verified;
        try {
            // Every file the settlement would touch outside data/ is checked before data/ changes.
            journal->require_kept_files_inside_book(book);
            // The staged restore is itself journalled: killed here, the next opening settles it first
            // and then comes back to this journal, which still stands.
            if (journal->restores_snapshot())
                kept = keep_stores_found(book, *journal, verified);
            else
                kept = BookBackupService(book.root()).restore_backup(backup).safety_backup_path();
        } catch (const std::exception& error) {
            return not_settled(what, error_message(error), book);
        }
        if (journal->restores_snapshot()) {
            // Every store is staged before the first is replaced: killed or failed half-way through
            // the replacing, the same snapshot is simply put back again.
            try {
                data_files_snapshot::put_back(book.data_dir(), verified);
            } catch (const data_files_snapshot::NothingPutBackError& error) {
                // Nothing changed: the copy of the stores found holds what the stores still hold.
                QFile::remove(kept);
                return not_settled(what, error.message(), book);
            } catch (const std::exception& error) {
                return snapshot_partly_restored(*journal, kept, what, error_message(error), book);
            }
        }
    }
    // Said in the journal before anything else is done; when it cannot be, the next opening finds
    // the journal as it was and restores the same backup again, which is still sound.
    bool marked = journal->data_restored;
    const OperationJournal as_found = *journal;
    if (!marked) {
        try {
            journal->mark_data_restored(book, kept);
            marked = true;
        } catch (const std::exception&) {
        }
    }
    const QString next = marked ? next_opening_finishes(book) : next_opening_again(book);
    QStringList gone;
    try {
        gone = journal->put_back_kept_files(book);
    } catch (const std::exception& error) {
        return data_restored_only(as_found, backup, kept, what, error_message(error), next);
    }
    QString text = what + CUT_SHORT;
    if (as_found.data_restored) {
        text += data_back_text(as_found, backup, kept) + QStringLiteral("\n\n這次已把資料夾 data 以外的檔案也放回，「") +
                journal->operation + QStringLiteral("」的復原已經完成；這次操作沒有套用，如仍需要請再做一次。");
    } else {
        text += QStringLiteral("\n\n系統已用操作前的備份「") + QFileInfo(backup).fileName() +
                QStringLiteral("」把這本新書放回「") + journal->operation +
                QStringLiteral("」之前的狀態，內容與開始前相同；這次操作沒有套用，如仍需要請再做一次。");
        if (!kept.isEmpty()) text += QStringLiteral("\n\n中斷時的資料另存為備份：") + kept;
    }
    if (!gone.isEmpty())
        text += QStringLiteral("\n\n但這次操作在資料夾 data 以外寫過的檔案（") + joined(gone) +
                QStringLiteral("）的操作前副本已經不在，永遠無法放回：這些檔案保留為中斷時找到的內容，其餘的資料都已放回。");
    OpeningNotice notice{true, QStringLiteral("「") + journal->operation + QStringLiteral("」未完成，已復原"), text};
    // Kept before the journal goes, so that an opening killed before the window shows it still tells.
    const QString settles = journal->settles_key();
    notice = keep_until_shown(book, settles, notice);
    try {
        OperationJournal::finish(book, journal->operation);
    } catch (const std::exception&) {
        // The journal stays: the next opening finishes (or, unmarked, puts the same backup back) again.
        notice.text += QStringLiteral("\n\n但操作紀錄檔無法移除。") + next;
        notice = keep_until_shown(book, settles, notice);
    }
    return notice;
}

std::optional<StandingOperationEnd> end_after_full_restore(const BookPaths& book) {
    const std::optional<QString> standing = OperationJournal::standing_operation(book);
    if (!standing) return std::nullopt;
    StandingOperationEnd ended{*standing, {}, {}};
    std::optional<OperationJournal> journal;
    if (!QFileInfo(book.operation_journal()).isSymLink()) {
        try {
            journal = OperationJournal::read(book);
        } catch (const std::exception&) {
            // Unreadable: it names nothing that could be put back; it goes all the same.
        }
    }
    try {
        if (journal) ended.not_put_back = journal->put_back_kept_files(book);
    } catch (const std::exception& error) {
        ended.left_because = error_message(error);
        return ended;
    }
    try {
        OperationJournal::finish(book, journal ? journal->operation : *standing);
    } catch (const std::exception&) {
        ended.left_because = QStringLiteral("操作紀錄檔無法移除：") + book.operation_journal();
    }
    return ended;
}

}  // namespace book_opening
