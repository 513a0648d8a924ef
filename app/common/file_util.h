#pragma once
#include <QString>

class QFileDevice;

// Absolute path with symbolic links and ".." resolved as far as the path exists
// (the missing tail is appended lexically), like Python's Path.resolve().
QString resolved_path(const QString& path);
// True when `path` (resolved) lies inside `folder` (resolved), the folder itself excluded.
bool path_is_inside(const QString& path, const QString& folder);
// For a path that a file of a book names (a journal, a folder's name) and that is about to be
// written, moved or removed: RuntimeError naming the path unless it lies inside `book_root` once
// both are resolved, parent folders and symbolic links included (path_is_inside).
void require_inside_book(const QString& path, const QString& book_root);
// The cause of an operating-system error as the author reads it: the common causes (no space, no
// permission, read-only file system, missing file or folder, too many open files, a folder where a
// file belongs or a file where a folder belongs) in Chinese, every other one as the system words it.
QString os_error_text(int error_number);
// The same for a cause that the system or Qt has already put into words (QFile::errorString()).
QString os_error_text(const QString& system_words);
// The cause of a failed operation of `file` on `path`: os_error_text of its error, ": " and the path.
QString file_error_text(const QFileDevice& file, const QString& path);

// Syncs a folder's entries (a created, renamed or removed name in it) to disk; a folder that
// cannot be opened is skipped (the change itself already happened).
void sync_folder(const QString& folder);
