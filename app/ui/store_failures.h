#pragma once
// What the author is told when a page cannot read one of the book's stores.
//
// The page shows the failure on itself, on a line of its own at its top (it holds nothing it may
// save until a read works, see StoreReadGuard), and the author is told in a box. While the main
// window opens a book it holds those boxes, checks every store of the book in the background (the
// pages read theirs only when first shown), and then shows one box that lists every unreadable
// store with its cause; afterwards each failure is told once, not again by every page that reads
// the same store, until that store has been read without a fault. A page used on its own (no book
// opened by the window) tells each failure in its own box, as its title says.
#include <QString>
#include <QStringList>

class QWidget;

namespace store_failures {

// The title of the box that lists the unreadable stores of a book being opened.
inline const QString OPENING_TITLE = QStringLiteral("部分資料檔無法讀取");

// A book is being opened: what was told of the previous one is forgotten, and failures are held
// until `release`.
void hold();
// The book's pages are built: until `release`, only what a page could not read (`report`) waits
// for the opening's box; any other failure (`tell`) is told as it comes.
void hold_reads_only();
// Shows one box for the failures held since `hold` (none when there were none); later failures are
// told as they come, each once.
void release(QWidget* parent);
// The book could not be opened after all: what was held is dropped untold, and the book still
// open is told of as before the attempt (its own held failures wait for their release again).
void discard();
// A check of the book's stores found `file_name` unreadable: held for the next `release`'s box,
// like a page's failure but with no line on a page. A failure told already (the same message, or
// the same file) is not listed twice; a message told without its file gets the file's name.
void found(const QString& file_name, const QString& message);

// A page could not read `file_name` (a data file's name, e.g. "characters.json"): its line says
// `message`, and the author is told (in a box titled `title` outside a book's opening).
void report(QWidget* page, const QString& title, const QString& file_name, const QString& message);
// A failure that follows from a store that cannot be read (a sync, a check), told in a box titled
// `title` unless the same message was told already since the book opened; no line on the page.
void tell(QWidget* page, const QString& title, const QString& message);
// The page has read `file_name` without a fault: its line goes, and a later failure is told again.
void clear(QWidget* page, const QString& file_name);

// The files whose failures have been reported since the book was opened, in the order reported.
QStringList unreadable_files();

// The text of the line a page shows for a failure (`file_name` may be empty when the message alone
// names what could not be read).
QString line_text(const QString& file_name, const QString& message);

// The window that took charge of telling is gone: pages tell their own failures again.
void forget();

}  // namespace store_failures
