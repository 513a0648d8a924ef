#pragma once
// File operations for laying out book folders: they never replace what is already on disk and
// turn operating-system failures into RuntimeError carrying the cause.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace book_files {

// True when anything is at the path, a dangling symbolic link included.
bool exists_at(const QString& path);

// Creates the folder with its parents when missing; RuntimeError with the cause on failure
// (also when something other than a folder is in the way).
void make_folders(const QString& path);

// Creates exactly this folder; fails when its parent is missing or anything is already there.
void make_folder(const QString& path);

// Writes bytes to a new file, created exclusively: fails with "File exists" when anything is at the
// path, which is left unchanged. A file this call created but could not finish is removed again,
// so a half-written file never stays behind. A valid `modified` becomes its modification time.
void write_new_file(const QString& path, const QByteArray& bytes, const QDateTime& modified = {});

// Moves a file or folder to a path where nothing exists, in one rename(2) (atomic on the book's
// file system), then syncs both parent folders so that the move survives a power cut. Refuses to
// replace anything: RuntimeError with the cause.
void move_durably(const QString& source, const QString& target);

// Copies a regular file's bytes and modification time to a path where nothing exists yet.
void copy_new_file(const QString& source, const QString& target);

}  // namespace book_files
