#pragma once
#include <QString>

class QFileDevice;

// Absolute path with symbolic links and ".." resolved as far as the path exists
// (the missing tail is appended lexically), like Python's Path.resolve().
QString resolved_path(const QString& path);
// True when `path` (resolved) lies inside `folder` (resolved), the folder itself excluded.
bool path_is_inside(const QString& path, const QString& folder);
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
