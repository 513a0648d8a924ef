#include "app/books/book_lock.h"

#include "app/books/book_files.h"
#include "app/books/book_paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <atomic>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a lock file whose owner cannot be read is left alone: another instance may be writing
// it this very moment (it creates the file first and fills it afterwards).
constexpr qint64 UNREADABLE_LOCK_GRACE_MS = 5000;
constexpr qint64 MAX_LOCK_BYTES = 4096;

// The owner lines a lock file starts with (process id, program, computer), each ended by a line
// break: a file without them all, or not ended by one, was cut short while it was written (the
// program was killed between creating and filling it) and names nobody who could still hold it.
bool owner_readable(const QString& lock_path) {
    QFile file(lock_path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.read(MAX_LOCK_BYTES);
    if (!bytes.endsWith('\n')) return false;
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 4) return false;  // three lines and what follows the last line break
    bool number = false;
    return lines[0].toLongLong(&number) > 0 && number;
}

// A lock file left unreadable for longer than the grace: its writer is gone.
bool unreadable_and_old(const QString& lock_path) {
    const QDateTime modified = QFileInfo(lock_path).lastModified();
    // A time in the future (another computer's clock) is no age at all.
    return modified.isValid() && modified.msecsTo(QDateTime::currentDateTime()) > UNREADABLE_LOCK_GRACE_MS &&
           !owner_readable(lock_path);
}

std::atomic<BookLock::TakeoverPauseForTesting> takeover_pause{nullptr};

// Whether the open file `fd` is the one `path` names now (not one removed and replaced since).
bool same_file(int fd, const QString& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Removes the lock file at `path` if it still names no owner and is past its grace. A file that a
// process holds an OS lock on (every live QLockFile does) is left alone, and so is a file put in
// its place since it was opened: removing by name what another opener has just locked would let
// both windows edit the book.
bool remove_unowned_lock(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (const BookLock::TakeoverPauseForTesting pause = takeover_pause.load()) pause();
    const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path) && unreadable_and_old(path) &&
                         ::unlink(name.constData()) == 0;
    ::close(fd);  // drops the OS lock
    return removed;
}

// Takes over a lock file that names no owner, one opener at a time: the takeover runs under an OS
// lock on a small file beside it that is never removed, and so dies with its process. An opener
// that finds another one taking over at this moment is refused like any second window; the other
// one holds the book a moment later.
bool take_over_unowned_lock(const BookPaths& paths, QLockFile& file) {
    const int guard = ::open(QFile::encodeName(paths.book_lock_guard()).constData(),
                             O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (guard < 0) return false;
    const bool taken =
        ::flock(guard, LOCK_EX | LOCK_NB) == 0 && remove_unowned_lock(paths.book_lock()) && file.tryLock(0);
    ::close(guard);  // the lock is held by now: the next opener that takes the guard finds it readable
    return taken;
}

QString locked_message(const QString& book_root, const QString& lock_path, const QLockFile& file) {
    QString text = QStringLiteral("這本新書已在另一個視窗開啟，不能同時在兩個視窗編輯，以免一個視窗的儲存蓋掉另一個視窗的內容。\n\n"
                                  "新書資料夾：") +
                   book_root;
    qint64 pid = 0;
    QString host;
    QString application;
    const bool known = owner_readable(lock_path) && file.getLockInfo(&pid, &host, &application);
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

void BookLock::set_takeover_pause_for_testing(TakeoverPauseForTesting pause) { takeover_pause.store(pause); }

std::shared_ptr<BookLock> BookLock::acquire(const QString& book_root) {
    const BookPaths paths(book_root);
    try {
        book_files::make_folders(paths.hidden_dir());
    } catch (const RuntimeError& error) {
        throw RuntimeError(QStringLiteral("無法鎖定新書：") + error.message() + QStringLiteral(": ") + paths.hidden_dir());
    }
    auto file = std::make_unique<QLockFile>(paths.book_lock());
    // Held for as long as the book is open: only a lock whose process is gone is stale, never
    // one that is merely old. A lock file that names no owner at all is the exception once its
    // grace is over.
    file->setStaleLockTime(0);
    bool locked = file->tryLock(0);
    if (!locked && file->error() == QLockFile::LockFailedError && unreadable_and_old(paths.book_lock()))
        locked = take_over_unowned_lock(paths, *file);
    if (!locked) {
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
