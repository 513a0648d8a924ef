#include "app/data_safety/data_files_snapshot.h"

#include "app/books/book_files.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/json_text.h"
#include "app/common/time_util.h"
#include "app/common/zip_archive.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstdio>

namespace data_files_snapshot {

namespace {

// The snapshot is made on the GUI thread before an operation and read only to put the files back:
// zlib's fastest level deflates the stores of a book at its limits (27 MB) over three times faster
// than the default level, for an archive about a tenth larger.
constexpr int SNAPSHOT_LEVEL = 1;
// The largest file a snapshot entry may put back; far above any store's own limit.
constexpr qint64 MAX_RESTORED_BYTES = qint64(1) << 31;

}  // namespace

QString write(const QString& data_dir, const QStringList& names, const QString& folder, const QString& prefix) {
    QList<ZipMemberData> members;
    ordered_json stored = ordered_json::array();
    for (const QString& name : names) {
        const QString path = data_dir + QLatin1Char('/') + name;
        if (!QFileInfo(path).isFile()) continue;
        members.append({name, read_file_bytes(path)});
        stored.push_back(name.toStdString());
    }
    JsonTextOptions one_line;
    one_line.ensure_ascii = false;
    members.append({MANIFEST_NAME, dump_json_bytes(ordered_json{{"files", stored}}, one_line)});
    const QByteArray archive = build_zip_archive(members, SNAPSHOT_LEVEL);
    book_files::make_folders(folder);
    const QString path =
        folder + QLatin1Char('/') + prefix + local_file_stamp() + QLatin1Char('_') + random_hex(8) + QStringLiteral(".zip");
    // Synced to disk with its folder before the first store is replaced, so that a power cut in the
    // middle of the writes still leaves the snapshot to put them back from.
    write_file_atomically(path, archive);
    return path;
}

namespace {

// The checks of read_verified; RuntimeError with the cause, the snapshot's name added by the caller.
VerifiedStores verify(const QByteArray& archive, const QStringList& names) {
    const ZipReader reader(archive);
    const QList<ZipEntryInfo> entries = reader.entries();
    QHash<QString, QList<qint64>> by_name;  // member name -> its archive indexes
    for (qint64 i = 0; i < entries.size(); ++i) by_name[entries[i].name].append(i);

    const QList<qint64> manifest_at = by_name.value(MANIFEST_NAME);
    if (manifest_at.isEmpty()) throw RuntimeError(QStringLiteral("快照缺少 ") + MANIFEST_NAME);
    if (manifest_at.size() > 1) throw RuntimeError(QStringLiteral("快照重複收有 ") + MANIFEST_NAME);
    ordered_json manifest;
    try {
        manifest = parse_json(reader.read(manifest_at.first(), 1 << 20));
    } catch (const ValueError&) {
        throw RuntimeError(QStringLiteral("快照清單格式不正確"));
    }
    if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array())
        throw RuntimeError(QStringLiteral("快照清單格式不正確"));

    // Only the stores the operation guards may be listed, each once: any other name (a path that
    // climbs out of data/, say) would make a guarded store look absent and be removed.
    QStringList listed;
    for (const ordered_json& file : manifest["files"]) {
        if (!file.is_string()) throw RuntimeError(QStringLiteral("快照清單格式不正確"));
        const QString name = json_to_text(file);
        if (!names.contains(name)) throw RuntimeError(QStringLiteral("快照清單記載的資料檔不正確：") + name);
        if (listed.contains(name)) throw RuntimeError(QStringLiteral("快照清單重複記載資料檔：") + name);
        listed << name;
    }
    for (auto member = by_name.cbegin(); member != by_name.cend(); ++member)
        if (member.key() != MANIFEST_NAME && !listed.contains(member.key()))
            throw RuntimeError(QStringLiteral("快照含有清單沒有記載的檔案：") + member.key());

    VerifiedStores verified;
    for (const QString& name : names) {
        if (!listed.contains(name)) {
            verified.absent << name;
            continue;
        }
        const QList<qint64> at = by_name.value(name);
        if (at.isEmpty()) throw RuntimeError(QStringLiteral("快照缺少 ") + name);
        if (at.size() > 1) throw RuntimeError(QStringLiteral("快照重複收有 ") + name);
        QByteArray bytes;
        try {
            // The reader checks the deflate data to its end and the content's CRC-32.
            bytes = reader.read(at.first(), MAX_RESTORED_BYTES);
        } catch (const ZipMemberTooLargeError&) {
            throw RuntimeError(QStringLiteral("快照中的 ") + name + QStringLiteral(" 大得不合理"));
        } catch (const std::exception& error) {
            throw RuntimeError(QStringLiteral("快照中的 ") + name + QStringLiteral(" 已損壞：") + error_message(error));
        }
        if (bytes.size() != entries[at.first()].declared_size)
            throw RuntimeError(QStringLiteral("快照中的 ") + name + QStringLiteral(" 已損壞：大小與記載不符"));
        verified.present.append({name, bytes});
    }
    return verified;
}

void remove_files(const QStringList& paths) {
    for (const QString& path : paths) QFile::remove(path);
}

}  // namespace

VerifiedStores read_verified(const QString& snapshot_path, const QStringList& names) {
    try {
        return verify(read_file_bytes(snapshot_path), names);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("操作前的快照「") + QFileInfo(snapshot_path).fileName() +
                           QStringLiteral("」無法使用：") + error_message(error));
    }
}

void put_back(const QString& data_dir, const VerifiedStores& stores) {
    // Every store is written beside its target first: a full disk or a read-only store stops the
    // put-back here, with the stores as they were.
    QStringList staged;
    for (const auto& [name, bytes] : stores.present) {
        const QString target = data_dir + QLatin1Char('/') + name;
        try {
            const QFileInfo info(target);
            if (info.exists() && !info.isFile()) throw RuntimeError(QStringLiteral("這個路徑不是檔案：") + target);
            AtomicWriteOptions options;
            options.temp_prefix = QStringLiteral(".") + name + QStringLiteral(".");
            options.temp_suffix = QStringLiteral(".restore");
            staged << write_file_beside(target, bytes, options);
        } catch (const std::exception& error) {
            remove_files(staged);
            throw NothingPutBackError(name + QStringLiteral("：") + error_message(error));
        }
    }
    QStringList replaced;
    for (qsizetype i = 0; i < stores.present.size(); ++i) {
        const QString& name = stores.present[i].first;
        const QString target = data_dir + QLatin1Char('/') + name;
        if (::rename(QFile::encodeName(staged[i]).constData(), QFile::encodeName(target).constData()) != 0) {
            const QString cause = name + QStringLiteral("：") + os_error_text(errno) + QStringLiteral(": ") + target;
            remove_files(staged.mid(i));
            if (replaced.isEmpty()) throw NothingPutBackError(cause);
            QStringList left;
            for (qsizetype j = i; j < stores.present.size(); ++j) left << stores.present[j].first;
            throw RuntimeError(cause + QStringLiteral("；沒有放回：") + (left + stores.absent).join(QStringLiteral("、")));
        }
        replaced << name;
    }
    QStringList failures;
    for (const QString& name : stores.absent) {
        // It did not exist before the operation.
        const QString target = data_dir + QLatin1Char('/') + name;
        if (!QFileInfo(target).exists() && !QFileInfo(target).isSymLink()) continue;
        QFile file(target);
        if (file.remove()) {
            replaced << name;
        } else {
            failures << name + QStringLiteral("：") + file_error_text(file, target);
        }
    }
    sync_folder(data_dir);
    if (!failures.isEmpty()) {
        if (replaced.isEmpty()) throw NothingPutBackError(failures.join(QStringLiteral("；")));
        throw RuntimeError(failures.join(QStringLiteral("；")));
    }
}

void restore(const QString& data_dir, const QStringList& names, const QString& snapshot_path) {
    put_back(data_dir, read_verified(snapshot_path, names));
}

}  // namespace data_files_snapshot
