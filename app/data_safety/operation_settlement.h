#pragma once
// What the opening of a book does with an operation journal (see OperationJournal): the operation
// was cut short between its backup and its last write, so the book goes back to that backup
// through the staged whole-book restore, the files outside data/ it wrote are put back, and the
// journal goes. The author is told which operation was interrupted.
#include "app/books/book_opening_checks.h"
#include "app/books/book_paths.h"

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

}  // namespace book_opening
