#pragma once
// A zip snapshot of a few of a book's data files, taken before an operation that writes only those
// and put back when it fails (or, after a kill, by the next opening). One entry per file that
// exists, named by its bare file name and holding its bytes unchanged, then a manifest
// `__manifest__.json` listing the files stored, so that a file that did not exist is removed again
// when the snapshot is put back.
#include "app/common/errors.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace data_files_snapshot {

inline const QString MANIFEST_NAME = QStringLiteral("__manifest__.json");

// Writes the snapshot of `names` (file names in `data_dir`) into `folder` (made when missing) as
// `prefix` + local time + "_" + 8 hex digits + ".zip", synced to disk with its folder. Returns its
// path; RuntimeError with the cause.
QString write(const QString& data_dir, const QStringList& names, const QString& folder, const QString& prefix);

// What a snapshot holds of the stores it guards, read whole and checked (see read_verified).
struct VerifiedStores {
    QList<QPair<QString, QByteArray>> present;  // file name -> its bytes before the operation, in `names` order
    QStringList absent;                          // the names that did not exist before it
};

// Put-back failed before the first store was replaced: every store is as it was found.
class NothingPutBackError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// Reads the snapshot at `snapshot_path` whole and checks it before anything is put back: its
// manifest must list only names among `names`, each once; each one listed must be a single member
// that inflates to its recorded size and checksum; and it may hold no other member. RuntimeError
// with the cause otherwise. Each of `names` the manifest does not list did not exist before.
VerifiedStores read_verified(const QString& snapshot_path, const QStringList& names);

// Puts `stores` back into `data_dir`: every present store is first written beside its target (a
// hidden ".<name>.<8 hex>.restore", which the opening's clean-up removes after a kill), and only once
// all are written are they renamed over the targets; then the absent ones are removed. A failure
// while writing (a full disk, a read-only store) removes what was written and throws
// NothingPutBackError naming the store with its cause; a later failure throws RuntimeError naming
// the stores left as found. Putting the same stores back again gives the same files, so a put-back
// cut short can simply be run again.
void put_back(const QString& data_dir, const VerifiedStores& stores);

// read_verified, then put_back: every one of `names` goes back as the snapshot holds it, or none does.
void restore(const QString& data_dir, const QStringList& names, const QString& snapshot_path);

}  // namespace data_files_snapshot
