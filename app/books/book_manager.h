#pragma once
// Creating, filling and validating book folders, and judging book names. Holds no state.
#include "app/common/errors.h"
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

// A book that cannot be opened: no valid book folder, or its manuscript cannot be read. The
// message says why, for the author.
class BookOpenError : public ValueError {
public:
    using ValueError::ValueError;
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

    // Creates a new book folder named after the trimmed book name inside parent_directory.
    static QString create_book(const QString& parent_directory, const QString& book_name);

    // The absolute, resolved folder, or ValueError saying why it is not a readable book.
    static QString validate_book_root(const QString& book_root);

    // The message of the first name rule that fails, or nothing for a usable name.
    static std::optional<QString> validate_book_name(const QString& name);
};
