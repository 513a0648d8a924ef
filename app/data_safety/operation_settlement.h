#pragma once
// What the opening of a book does with an operation journal (see OperationJournal): the operation
// was cut short between its backup and its last write, so the book goes back to that backup
// through the staged whole-book restore, the files outside data/ it wrote are put back, and the
// journal goes. The author is told which operation was interrupted.
#include "app/books/book_opening_checks.h"
#include "app/books/book_paths.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace book_opening {

// Nothing when the book has no operation journal. Otherwise the notice for the author: the book is
// as it was before the operation (kept until shown, see keep_until_shown, before the journal goes);
// or, when data/ was put back but a file outside it was not, a warning saying what was done and
// what was not, with the journal left for the next opening to finish; or, when the journal or its
// backup cannot be used (or the restore fails), a warning saying so, with the book's data and the
// journal left as they are, so that nothing is lost and the next opening tries again. A file the
// journal names that leads out of the book through a symbolic link (the file, a folder on its path
// or its kept copy) is such a journal: it is refused before anything changes.
std::optional<OpeningNotice> settle_interrupted_operation(const BookPaths& book);

// What a whole-book restore chosen by the author did with an interrupted operation's journal.
struct StandingOperationEnd {
    QString operation;         // as the author is told it ("上次的「…」", or "上次的一項操作")
    QStringList not_put_back;  // files outside data/ whose kept copy is gone: left as found
    QString left_because;      // empty when the operation was ended; else why its journal stays
};

// After a whole-book restore that the author chose succeeded, ends the operation whose journal
// stands (nothing when none stands): the restore has put data/ back to a state the author picked,
// so the files outside data/ that the operation wrote are put back where their copies allow, and
// the journal and its copies go. A journal that cannot be read is ended the same way, with nothing
// put back. One naming a file that leads out of the book, or whose files cannot be put back, stays.
// Never called by the opening's settlement nor by an operation's own restore.
std::optional<StandingOperationEnd> end_after_full_restore(const BookPaths& book);

}  // namespace book_opening
