#pragma once
// The locks an operation holds when it may put a whole-book backup back: a restore replaces every
// file of data/, so every writer of this process must wait, not only the writers of the stores the
// operation itself writes (a write to another store meanwhile would be rolled back with them).
#include "app/books/book_paths.h"
#include "app/common/path_lock.h"

#include <QString>
#include <QStringList>

// Every *.json file directly in `data_dir` (no sub-folders), absolute, in order of file name by
// code point.
QStringList data_store_files(const QString& data_dir);

// Holds the path lock of every data/*.json file of the book, of every store the program keeps in
// data/ (whether its file exists yet or not) and of each file in `also` (files outside data/ such as
// the operation's history), from construction to destruction.
class DataStoreLocks {
public:
    explicit DataStoreLocks(const BookPaths& book, const QStringList& also = {});

private:
    PathLockGuard guard_;
};
