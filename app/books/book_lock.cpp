#include "app/books/book_lock.h"

#include "app/books/book_files.h"
#include "app/books/book_paths.h"

#include <QLockFile>
#include <QSysInfo>

namespace {

QString locked_message(const QString& book_root, const QString& lock_path, const QLockFile& file) {
    QString text = QStringLiteral("這本新書已在另一個視窗開啟，不能同時在兩個視窗編輯，以免一個視窗的儲存蓋掉另一個視窗的內容。\n\n"
                                  "新書資料夾：") +
                   book_root;
    qint64 pid = 0;
    QString host;
    QString application;
    const bool known = file.getLockInfo(&pid, &host, &application);
    if (known) text += QStringLiteral("\n開啟它的程式：%1（程序編號 %2，電腦 %3）").arg(application).arg(pid).arg(host);
    text += QStringLiteral("\n\n請回到已開啟這本新書的視窗繼續寫作；那個視窗關閉後，才能在這裡開啟。");
    // A lock made on another computer (a book in a synced or shared folder) cannot be checked from
    // here: only the author can tell whether that program still runs.
    if (known && host != QSysInfo::machineHostName())
        text += QStringLiteral("\n如果那台電腦上的程式已經關閉，請刪除鎖定檔 ") + lock_path + QStringLiteral(" 後再開啟。");
    return text;
}

}  // namespace

BookLock::BookLock(QString book_root, std::unique_ptr<QLockFile> file)
    : book_root_(std::move(book_root)), file_(std::move(file)) {}

BookLock::~BookLock() = default;

std::shared_ptr<BookLock> BookLock::acquire(const QString& book_root) {
    const BookPaths paths(book_root);
    try {
        book_files::make_folders(paths.hidden_dir());
    } catch (const RuntimeError& error) {
        throw RuntimeError(QStringLiteral("無法鎖定新書：") + error.message() + QStringLiteral(": ") + paths.hidden_dir());
    }
    auto file = std::make_unique<QLockFile>(paths.book_lock());
    // Held for as long as the book is open: only a lock whose process is gone is stale, never
    // one that is merely old.
    file->setStaleLockTime(0);
    if (!file->tryLock(0)) {
        switch (file->error()) {
        case QLockFile::LockFailedError:
            throw BookLockedError(locked_message(book_root, paths.book_lock(), *file));
        case QLockFile::PermissionError:
            throw RuntimeError(QStringLiteral("無法鎖定新書：沒有權限建立 ") + paths.book_lock());
        default:
            throw RuntimeError(QStringLiteral("無法鎖定新書：無法建立 ") + paths.book_lock());
        }
    }
    return std::shared_ptr<BookLock>(new BookLock(book_root, std::move(file)));
}
