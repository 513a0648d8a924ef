#pragma once
// A zip snapshot of a few of a book's data files, taken before an operation that writes only those
// and put back when it fails (or, after a kill, by the next opening). One entry per file that
// exists, named by its bare file name and holding its bytes unchanged, then a manifest
// `__manifest__.json` listing the files stored, so that a file that did not exist is removed again
// when the snapshot is put back.
#include <QString>
#include <QStringList>

namespace data_files_snapshot {

inline const QString MANIFEST_NAME = QStringLiteral("__manifest__.json");

// Writes the snapshot of `names` (file names in `data_dir`) into `folder` (made when missing) as
// `prefix` + local time + "_" + 8 hex digits + ".zip", synced to disk with its folder. Returns its
// path; RuntimeError with the cause.
QString write(const QString& data_dir, const QStringList& names, const QString& folder, const QString& prefix);

// Puts every one of `names` back into `data_dir` as the snapshot holds it, and removes those it does
// not hold; goes on after a file fails and then raises RuntimeError naming each file left
// unrestored with its cause. Putting the same snapshot back again gives the same files, so a
// restore cut short can simply be run again.
void restore(const QString& data_dir, const QStringList& names, const QString& snapshot_path);

}  // namespace data_files_snapshot
