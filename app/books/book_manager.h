#pragma once
// Creating, filling and validating book folders, and judging book names. Holds no state.
#include "app/books/book_opening_checks.h"
#include "app/chapters/novel_document.h"
#include "app/common/file_version.h"
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class BookLock;

// The resolved folder of a book that BookManager has validated. Only BookManager makes one, so a
// page or service handed one need not read the data files again to check them.
class ValidatedBookRoot {
public:
    const QString& path() const { return path_; }

private:
    friend class BookManager;
    explicit ValidatedBookRoot(QString path) : path_(std::move(path)) {}
    QString path_;
};

// A book as its opening read it: the folder, checked to be a book, and data/novel.json, read once
// for the pages, with the version of novel.json that was read (the chapter editor compares it with
// the file before it writes over it).
struct OpenedBook {
    ValidatedBookRoot root;
    NovelDocument novel;
    FileVersion novel_version;
    // Why novel.json could not be read (empty when it could): `novel` is then an empty stand-in
    // that must never be saved.
    QString novel_error;
    // The book's lock, held for as long as the book is open: whoever shows the book keeps it.
    std::shared_ptr<BookLock> lock;
    // What the opening found and did before reading the book (a restore that was cut short), for
    // the author to be told once the book is shown, with what earlier openings settled and no
    // window has shown yet. Whoever shows it calls book_opening::notice_shown afterwards.
    std::optional<OpeningNotice> notice;
};

// How a book is opened.
struct BookOpening {
    // The lock of the book the caller has open now: opening that same book again keeps it instead
    // of waiting for itself, and leaves the temporary files of its own writes alone.
    std::shared_ptr<BookLock> held_lock{};
    // Fills in missing data files after the opening checks and before the validation (the default
    // book of a packaged run); without it, a folder that is no book gets nothing written into it.
    std::function<void(const QString& book_root)> fill_missing{};
    // Puts back an operation cut short (an operation journal in the hidden folder, see
    // OperationJournal) before anything reads the book, and says what it did: the data safety
    // area's book_opening::settle_interrupted_operation. Without it a book holding such a journal is
    // refused, so that a half-written book is never opened as if it were whole.
    std::function<std::optional<OpeningNotice>(const BookPaths& book)> settle_operation{};
};

class BookManager {
public:
    // The files a folder needs (in data/) to count as a book, in this order.
    static const QStringList REQUIRED_FILES;

    // The eleven blank data files of a new book, in writing order.
    static QList<QPair<QString, ordered_json>> initial_data(const QString& book_name);

    // Makes the folder and its data/ when missing and writes each blank file where nothing exists
    // yet (an author's file is never touched). Returns the validated, resolved folder.
    static QString ensure_blank_book_root(const QString& book_root,
                                          const QString& book_name = QStringLiteral("未命名新書"));
    // The same without the validation, for a caller that opens the book next. Returns the resolved folder.
    static QString write_missing_blank_files(const QString& book_root,
                                             const QString& book_name = QStringLiteral("未命名新書"));

    // Creates a new book folder named after the trimmed book name inside parent_directory.
    static QString create_book(const QString& parent_directory, const QString& book_name);

    // The absolute, resolved folder, or ValueError saying why it is not a readable book.
    static QString validate_book_root(const QString& book_root);
    // The first half of that check, which reads no file: the resolved folder when it exists and its
    // data/ holds the required files, else validate_book_root's ValueError for a missing folder or
    // missing files. For a caller that must answer at once and leaves the parsing to later reads.
    static QString book_root_with_required_files(const QString& book_root);
    static ValidatedBookRoot validated_book_root(const QString& book_root);
    // Opens a book: takes its lock (BookLockedError while another window has it open), settles a
    // restore that was cut short and removes the program's leftover temporary files (see
    // book_opening), then checks that the folder holds every required file (ValueError as
    // validate_book_root) and reads novel.json. A store that cannot be read does not keep the book
    // from opening: its pages show the failure and write nothing over it, and the data safety page
    // can restore a backup; so a novel.json that cannot be read gives `novel_error`, and the other
    // stores are read by their pages alone. When the book cannot be opened after the checks settled
    // a restore, the error says what they did too.
    static OpenedBook open_book(const QString& book_root, const BookOpening& how = {});

    // The message of the first name rule that fails, or nothing for a usable name.
    static std::optional<QString> validate_book_name(const QString& name);
};
