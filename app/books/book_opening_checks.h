#pragma once
// What the opening of a book does before it validates the book or writes any blank file: settle
// a whole-book restore that was cut short, then remove the temporary files and folders that
// killed saves, backups and restores left behind. Both run while the opening holds the book's
// lock, so no other window writes the book meanwhile.
#include "app/books/book_paths.h"

#include <QString>
#include <optional>

// What the opening found and did, for the window to tell the author once the book is shown.
struct OpeningNotice {
    bool warning = false;  // a warning box rather than an information box
    QString title;
    QString text;
    // Also kept in the hidden folder until the window has shown it (see keep_until_shown).
    bool kept = false;
};

namespace book_opening {

// One notice of two things an opening did, in the order they were done; a warning when either is.
std::optional<OpeningNotice> merged(const std::optional<OpeningNotice>& first, const std::optional<OpeningNotice>& second);

// A settlement removes its journal before the window can show what it did: an opening killed in
// between would open the book next time with no word of it. So the notice is first kept in the
// hidden folder (opening_notice.json, written atomically and synced), and stays there until the
// window has shown it. `settles` names the journal it settles: settled again (killed before the
// journal went), that journal's notice replaces the one kept before instead of being added twice.
// Returns the notice marked `kept`; unmarked when it could not be written (the journal still goes:
// keeping it would put the book back again at the next opening, over what the author writes now).
OpeningNotice keep_until_shown(const BookPaths& book, const QString& settles, OpeningNotice notice);
// Every notice kept and not yet shown, in the order kept, as one; nothing when there is none or
// the file cannot be read.
std::optional<OpeningNotice> unshown_notice(const BookPaths& book);
// Once the window has shown the opening's notice: the kept notices go (never through a hidden
// folder that leads out of the book: those notices are not this book's).
void notice_shown(const BookPaths& book);

// A warning when the book's hidden folder leads out of the book (it, or a folder on its path, is a
// symbolic link to a folder elsewhere, such as another book's hidden folder): the opening then
// settles no journal, cleans no leftover and removes no file there, since none of it is this
// book's to change. Nothing when the hidden folder lies inside the book.
std::optional<OpeningNotice> hidden_folder_elsewhere(const BookPaths& book);

// With a restore journal (see RestoreJournal), the restore was cut short:
// - data/ is missing: the former data named in the journal is moved back as data/, and the staged
//   copy is kept as a failed_restore_ folder in restore_rollbacks;
// - data/ stands and the former data lies in restore_rollbacks: the restored data was moved in
//   whole, so the restore is complete (a restored data/ that is no readable book is swapped back
//   for the former data, as the restore itself would have done);
// - data/ stands and the former data was never set aside: nothing changed.
// The notice says what was found and done; it is kept until shown (see keep_until_shown), then
// the journal is removed.
// Without a journal, a missing data/ beside a restore's folders (rollbacks or a staging folder)
// is a damaged book: ValueError naming where the former data may lie, and nothing is changed, so
// no blank files are written over the author's book. RuntimeError when a folder cannot be moved,
// or when a folder it would move leads out of the book (a symbolic link on its path): nothing has
// moved then and the journal stays. A staged copy outside the book is left where it is.
std::optional<OpeningNotice> settle_interrupted_restore(const BookPaths& book);

// Removes exactly what the program's own routines name as temporary, and only in the folders
// where they write: the stores' hidden temporary files (in data/, the hidden folder and
// novel_history, and the AI call log's own; data/'s also directly inside each folder of
// restore_rollbacks, where a restore moves a whole data/), a snapshot being put back over
// novel.json or over a store of data/, the recovery draft's, an archive being written in
// book_backups, an export being written in exports, the staging folders of restores in the hidden
// folder, and the copies an operation kept beside a journal that is no longer there (an operation
// journal itself stays). Nothing else is touched; a file that cannot be removed is left, and a
// folder that leads out of the book (a symbolic link on its path) is skipped. Returns how many
// files and folders were removed.
int remove_leftovers(const BookPaths& book);

}  // namespace book_opening
