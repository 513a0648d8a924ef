#pragma once
#include <QString>

// Absolute path with symbolic links and ".." resolved as far as the path exists
// (the missing tail is appended lexically), like Python's Path.resolve().
QString resolved_path(const QString& path);
// True when `path` (resolved) lies inside `folder` (resolved), the folder itself excluded.
bool path_is_inside(const QString& path, const QString& folder);
// The OS error text for errno, e.g. "Permission denied".
QString os_error_text(int error_number);
