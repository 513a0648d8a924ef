#pragma once
// Creating, filling and validating book folders, and judging book names. Holds no state.
#include "app/chapters/novel_document.h"
#include "app/common/file_version.h"
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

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

// A book as its opening read it: the validated folder and data/novel.json, parsed once for both
// the validation and the pages, with the version of novel.json that was read (the chapter editor
// compares it with the file before it writes over it).
struct OpenedBook {
    ValidatedBookRoot root;
    NovelDocument novel;
    FileVersion novel_version;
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
    static ValidatedBookRoot validated_book_root(const QString& book_root);
    // Validates the folder as validate_book_root does and keeps the novel it read on the way:
    // ValueError as there, RuntimeError "無法讀取小說資料：…" when novel.json is JSON but no novel.
    static OpenedBook open_book(const QString& book_root);

    // The message of the first name rule that fails, or nothing for a usable name.
    static std::optional<QString> validate_book_name(const QString& name);
};
