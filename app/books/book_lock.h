#pragma once
// One window per book: while a book is open, its window holds a lock file in the book's hidden
// folder. Two windows on one book would each save whole files over the other's, so a second
// window (of this or another instance) is refused. A lock left behind by a crashed or killed
// instance is recognised as stale (its process is gone) and taken over, and so is a lock file that
// names no owner (killed between creating and filling it) once it is a few seconds old.
#include "app/common/errors.h"

#include <QString>

#include <memory>

class QLockFile;

// The book is open in another window; the message says so in the author's words.
class BookLockedError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
    // The title of the box that shows the message.
    static inline const QString TITLE = QStringLiteral("新書已在其他視窗開啟");
};

class BookLock {
public:
    // Takes the lock of the book in `book_root` (a resolved folder), creating its hidden folder
    // when missing. BookLockedError while another live window holds it (or a lock of another
    // computer, or one still being written, names it); RuntimeError
    // "無法鎖定新書：…" when the lock file cannot be made.
    static std::shared_ptr<BookLock> acquire(const QString& book_root);

    ~BookLock();  // releases the lock (the lock file is removed)
    BookLock(const BookLock&) = delete;
    BookLock& operator=(const BookLock&) = delete;

    const QString& book_root() const { return book_root_; }

    // Test seam: when set, taking over a lock file that names no owner calls it after opening that
    // file and before removing it, so a test can hold one opener there while another tries. Null
    // (the default) goes straight on.
    using TakeoverPauseForTesting = void (*)();
    static void set_takeover_pause_for_testing(TakeoverPauseForTesting pause);

private:
    BookLock(QString book_root, std::unique_ptr<QLockFile> file);

    QString book_root_;
    std::unique_ptr<QLockFile> file_;
};
