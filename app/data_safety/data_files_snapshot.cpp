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

void restore(const QString& data_dir, const QStringList& names, const QString& snapshot_path) {
    QHash<QString, qint64> listed;  // file name -> archive index
    QStringList failures;
    try {
        const ZipReader reader(read_file_bytes(snapshot_path));
        const QList<ZipEntryInfo> entries = reader.entries();
        qint64 manifest_index = -1;
        for (qint64 i = 0; i < entries.size(); ++i)
            if (entries[i].name == MANIFEST_NAME) manifest_index = i;
        if (manifest_index < 0) throw RuntimeError(QStringLiteral("快照缺少 ") + MANIFEST_NAME);
        const ordered_json manifest = parse_json(reader.read(manifest_index, 1 << 20));
        if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array())
            throw RuntimeError(QStringLiteral("快照清單格式不正確"));
        QHash<QString, qint64> by_name;
        for (qint64 i = 0; i < entries.size(); ++i) by_name.insert(entries[i].name, i);
        for (const ordered_json& file : manifest["files"]) {
            const QString name = json_to_text(file);
            if (!names.contains(name)) continue;
            if (!by_name.contains(name)) throw RuntimeError(QStringLiteral("快照缺少 ") + name);
            listed.insert(name, by_name.value(name));
        }
        for (const QString& name : names) {
            const QString target = data_dir + QLatin1Char('/') + name;
            try {
                if (!listed.contains(name)) {
                    // It did not exist before the operation.
                    if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
                        QFile file(target);
                        if (!file.remove()) throw RuntimeError(file_error_text(file, target));
                    }
                    continue;
                }
                AtomicWriteOptions options;
                options.temp_prefix = QStringLiteral(".") + name + QStringLiteral(".");
                options.temp_suffix = QStringLiteral(".restore");
                write_file_atomically(target, reader.read(listed.value(name), MAX_RESTORED_BYTES), options);
            } catch (const std::exception& error) {
                failures << name + QStringLiteral("：") + error_message(error);
            }
        }
    } catch (const std::exception& error) {
        // The snapshot itself could not be read: no file was put back.
        throw RuntimeError(error_message(error) + QStringLiteral("；未能還原：") + names.join(QStringLiteral("、")));
    }
    if (!failures.isEmpty()) throw RuntimeError(failures.join(QStringLiteral("；")));
}

}  // namespace data_files_snapshot
