#pragma once
// The contents of a whole-book backup archive: collecting a book's data files for one, building
// it, and reading one back with every check its manifest allows. BookBackupService uses these;
// every failure is a RuntimeError with the message the author sees.
#include "app/common/errors.h"
#include "app/common/json_text.h"
#include "app/common/zip_archive.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace backup_archive {

struct DataFile {
    QString name;  // file name in data/
    QByteArray bytes;
    QString sha256;
};

struct Summary {
    QString novel_title;
    qint64 chapter_count = 0;
    qint64 character_count = 0;
    qint64 world_count = 0;
};

struct CollectedData {
    QList<DataFile> files;  // in file-name order
    Summary summary;
};

// The data could not be collected, and some data files are not UTF-8 JSON: the message is that
// of the first failure in file order (damage or not), `files` names every damaged file.
class DamagedDataError : public RuntimeError {
public:
    DamagedDataError(const QString& message, QStringList damaged) : RuntimeError(message), files(std::move(damaged)) {}
    QStringList files;
};

// The archive member of a data file: "data/" and its file name, as it lies in the book.
QString data_member(const QString& file_name);

// Reads and checks every data/*.json file whose name an archive may carry. The first failure in
// file order gives the message; when any file is damaged, that message comes as a
// DamagedDataError naming every damaged file.
CollectedData collect_data(const QString& data_dir);

// Deflate data of the newest archive in backup_dir (by modification time), by member path, for
// the data files whose size it records for their member: what a new backup of `data` may take over
// instead of compressing those files again. Whatever cannot be read, an archive that is damaged
// or no backup at all, gives nothing (or less): such members are compressed afresh. Never throws.
QHash<QString, ZipDeflatedData> earlier_members(const QString& backup_dir, const CollectedData& data);

// The archive's bytes: the manifest, then each data file, deflated. A file whose member is in
// `earlier` keeps that deflate data when it inflates to exactly the file's bytes; `kept`, when
// given, receives those members by path.
QByteArray build_archive(const CollectedData& data, const QString& backup_id, const QString& label,
                         const QString& created_at, const QHash<QString, ZipDeflatedData>& earlier = {},
                         QHash<QString, ZipDeflatedData>* kept = nullptr);

struct VerifiedArchive {
    ordered_json manifest;
    QList<DataFile> files;  // in manifest order; bytes empty for trusted members (below)
    qint64 total_size = 0;
};

// What the writer of an archive knows of one member's content.
struct KnownMember {
    QString sha256;  // digest of bytes already checked as JSON
    // Deflate data already checked to inflate to exactly those bytes, when the member kept it.
    std::optional<ZipDeflatedData> deflated;
};

// Reads an archive file and verifies it completely. `trusted` maps member paths to what is known
// of them (an archive just written): a member listed with that digest is not parsed again, and is
// hashed as it inflates without being kept; one whose stored data and record are exactly its known
// deflate data is not inflated again either.
VerifiedArchive verify_archive(const QString& path, const QHash<QString, KnownMember>& trusted = {});

}  // namespace backup_archive
