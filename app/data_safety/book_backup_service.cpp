#include "app/data_safety/book_backup_service.h"

#include "app/books/book_files.h"
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/restore_journal.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/parallel_tasks.h"
#include "app/common/text.h"
#include "app/common/time_util.h"
#include "app/data_safety/backup_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace {

using backup_archive::DamagedDataError;
using backup_archive::VerifiedArchive;

const QString DEFAULT_LABEL = QStringLiteral("手動備份");
const QString DEFAULT_PREFIX = QStringLiteral("book");
const QString SAFETY_LABEL = QStringLiteral("還原前自動備份");
const QString SAFETY_PREFIX = QStringLiteral("before_restore");
constexpr qsizetype MAX_LABEL_LENGTH = 100;
constexpr qsizetype MAX_PREFIX_LENGTH = 40;

[[noreturn]] void fail(const QString& message) { throw RuntimeError(message); }
[[noreturn]] void unreadable(const QString& cause) { fail(QStringLiteral("無法讀取完整新書備份：") + cause); }
[[noreturn]] void cannot_create(const QString& cause) { fail(QStringLiteral("無法建立完整新書備份：") + cause); }

QString clean_label(const QString& label) {
    QString cleaned;
    bool in_space = false;
    for (const char32_t c : label.toUcs4()) {
        if (text::is_space(c)) {
            in_space = true;
            continue;
        }
        if (in_space && !cleaned.isEmpty()) cleaned += QLatin1Char(' ');
        in_space = false;
        cleaned += QString::fromUcs4(&c, 1);
    }
    cleaned = text::left(cleaned, MAX_LABEL_LENGTH);
    return cleaned.isEmpty() ? DEFAULT_LABEL : cleaned;
}

QString clean_prefix(const QString& prefix) {
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9_-]+"));
    QString cleaned = QString(prefix).replace(outside, QStringLiteral("_")).left(MAX_PREFIX_LENGTH);
    return cleaned.isEmpty() ? DEFAULT_PREFIX : cleaned;
}

QString checked_archive_path(const QString& backup_path, const QString& backup_dir) {
    const QString resolved = resolved_path(backup_path);
    if (!path_is_inside(resolved, backup_dir)) fail(QStringLiteral("備份路徑未通過安全驗證。"));
    if (!resolved.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) || !QFileInfo(resolved).isFile())
        fail(QStringLiteral("找不到指定的完整新書備份。"));
    return resolved;
}

QString without_zip_suffix(const QString& file_name) {
    return file_name.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) ? file_name.chopped(4) : file_name;
}

qint64 summary_count(const ordered_json& summary, const char* key) {
    const auto value = summary.find(key);
    if (value == summary.end() || value->is_null()) return 0;
    if (!value->is_number_integer()) unreadable(QStringLiteral("summary 的 %1 不是整數").arg(QLatin1String(key)));
    return value->get<qint64>();
}

BackupRecord record_of(const QString& path, const VerifiedArchive& verified) {
    const ordered_json& manifest = verified.manifest;
    BackupRecord::Fields fields;
    fields.path = path;
    fields.backup_id = json_text_field(manifest, "backup_id");
    fields.label = json_text_field(manifest, "label");
    if (fields.label.isEmpty()) fields.label = without_zip_suffix(QFileInfo(path).fileName());
    fields.created_at = json_text_field(manifest, "created_at");
    fields.file_count = static_cast<int>(verified.files.size());
    fields.total_size = verified.total_size;
    const auto summary = manifest.find("summary");
    if (summary != manifest.end() && !summary->is_null()) {
        if (!summary->is_object()) unreadable(QStringLiteral("summary 不是 JSON 物件"));
        fields.novel_title = json_text_field(*summary, "novel_title");
        fields.chapter_count = summary_count(*summary, "chapter_count");
        fields.character_count = summary_count(*summary, "character_count");
        fields.world_count = summary_count(*summary, "world_count");
    }
    return BackupRecord(fields);
}

BackupRecord invalid_record(const QFileInfo& archive, const QString& error) {
    BackupRecord::Fields fields;
    fields.path = resolved_path(archive.absoluteFilePath());
    fields.label = without_zip_suffix(archive.fileName());
    fields.created_at = archive.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    fields.total_size = archive.size();
    fields.valid = false;
    fields.error = error;
    return BackupRecord(fields);
}

// Archives data already collected and reads the archive back: every step of a backup after the
// data was read.
BackupRecord write_backup(const QString& backup_dir, const backup_archive::CollectedData& data, const QString& label,
                          const QString& prefix) {
    const QString backup_id = new_id();
    const QDateTime now = QDateTime::currentDateTime();
    const QString file_name = clean_prefix(prefix) + QLatin1Char('_') + local_file_stamp(now) + QLatin1Char('_') +
                              backup_id.left(8) + QStringLiteral(".zip");
    const QString path = backup_dir + QLatin1Char('/') + file_name;
    QHash<QString, ZipDeflatedData> kept;
    try {
        // Files unchanged since the newest backup keep its compressed members, checked against
        // their bytes: compressing a large book again is most of a backup's time.
        const QByteArray archive = backup_archive::build_archive(data, backup_id, clean_label(label), utc_iso(now),
                                                                 backup_archive::earlier_members(backup_dir, data), &kept);
        book_files::make_folders(backup_dir);
        AtomicWriteOptions options;
        options.temp_prefix = BookPaths::BACKUP_TEMP_PREFIX;
        options.create_parent = false;
        write_file_atomically(path, archive, options);
    } catch (const RuntimeError& error) {
        cannot_create(error.message());
    } catch (const std::exception& error) {
        cannot_create(error_message(error));
    }
    // Read back as any archive is; the bytes just checked as JSON need not be parsed again, nor
    // members inflated again whose kept deflate data was just checked against those bytes.
    QHash<QString, backup_archive::KnownMember> written;
    for (const backup_archive::DataFile& file : data.files) {
        const QString member = backup_archive::data_member(file.name);
        const auto deflated = kept.constFind(member);
        written.insert(member, {file.sha256, deflated == kept.constEnd() ? std::nullopt : std::make_optional(*deflated)});
    }
    const QString resolved = checked_archive_path(path, backup_dir);
    return record_of(resolved, backup_archive::verify_archive(resolved, written));
}

// ---- restoring ----

QString make_staging_folder(const QString& hidden_dir) {
    QTemporaryDir staging(hidden_dir + QLatin1Char('/') + BookPaths::RESTORE_STAGING_PREFIX + QStringLiteral("XXXXXX"));
    if (!staging.isValid()) fail(os_error_text(staging.errorString()));
    staging.setAutoRemove(false);
    return staging.path();
}

void stage_files(const QString& staging, const QList<backup_archive::DataFile>& files) {
    const QString data = BookPaths(staging).data_dir();
    book_files::make_folder(data);
    AtomicWriteOptions options;
    options.create_parent = false;
    // At once: each write waits for its own flush to disk.
    std::vector<std::function<void()>> writes;
    for (const backup_archive::DataFile& file : files)
        writes.push_back([&, path = data + QLatin1Char('/') + file.name] { write_file_atomically(path, file.bytes, options); });
    run_parallel(writes);
}

// The staged book: its required files must stand there complete. Their bytes passed the archive's
// JSON check before they were written, so a full copy on disk is a valid book without parsing it
// again; anything else gets the book validation and its message.
void validate_staged(const QString& staging, const QList<backup_archive::DataFile>& files) {
    QHash<QString, qint64> written;
    for (const backup_archive::DataFile& file : files) written.insert(file.name, file.bytes.size());
    for (const QString& name : BookManager::REQUIRED_FILES) {
        const QFileInfo staged(BookPaths(staging).data_file(name));
        if (staged.isFile() && !staged.isSymLink() && written.contains(name) && staged.size() == written.value(name)) continue;
        BookManager::validate_book_root(staging);
        fail(QStringLiteral("暫存的資料檔與備份不一致：") + name);
    }
}

void remove_staging(const QString& staging, const QString& hidden_dir) {
    if (staging.isEmpty() || !path_is_inside(staging, hidden_dir)) return;
    QDir(staging).removeRecursively();  // leftovers are harmless; a failure here is ignored
}

}  // namespace

BookBackupService::BookBackupService(const QString& book_root)
    : BookBackupService(BookManager::validated_book_root(book_root)) {}

BookBackupService::BookBackupService(const ValidatedBookRoot& book_root)
    : book_root_(book_root.path()),
      hidden_dir_(BookPaths(book_root_).hidden_dir()),
      data_dir_(BookPaths(book_root_).data_dir()),
      backup_dir_(BookPaths(book_root_).book_backups_dir()),
      rollback_dir_(BookPaths(book_root_).restore_rollbacks_dir()),
      mover_(book_files::move_durably) {}

void BookBackupService::step(RestoreStep done) const {
    if (step_hook_) step_hook_(done);
}

BackupRecord BookBackupService::create_backup(const QString& label, const QString& prefix) const {
    return write_backup(backup_dir_, backup_archive::collect_data(data_dir_), label, prefix);
}

QList<BackupRecord> BookBackupService::list_backups() const {
    QList<BackupRecord> records;
    if (!QFileInfo(backup_dir_).isDir()) return records;
    const QFileInfoList archives = QDir(backup_dir_).entryInfoList(
        {QStringLiteral("*.zip")}, QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::Time);
    for (const QFileInfo& archive : archives.mid(0, MAX_BACKUPS)) {
        try {
            records.append(inspect_backup(archive.absoluteFilePath()));
        } catch (const std::exception& error) {
            records.append(invalid_record(archive, error_message(error)));
        } catch (...) {
            records.append(invalid_record(archive, QStringLiteral("無法讀取完整新書備份：未知錯誤")));
        }
    }
    return records;
}

BackupRecord BookBackupService::inspect_backup(const QString& backup_path) const {
    const QString path = checked_archive_path(backup_path, backup_dir_);
    return record_of(path, backup_archive::verify_archive(path));
}

RestoreResult BookBackupService::restore_backup(const QString& backup_path, const BeforeSwap& before_swap) const {
    const QString stamp = local_file_stamp();
    const QString rollback_folder = RestoreJournal::new_rollback_folder_name(stamp);
    const QString rollback = rollback_dir_ + QLatin1Char('/') + rollback_folder;
    // Every folder the restore writes stays inside the book, checked before the first write: the
    // safety backup is a full copy of the book's data, and data/ itself moves into
    // restore_rollbacks. A folder that is a link elsewhere would carry them out of the book.
    try {
        require_inside_book(hidden_dir_, book_root_);  // the staging folder and the journal
        require_inside_book(backup_dir_, book_root_);  // the safety backup
        require_inside_book(rollback, book_root_);     // the former data/
    } catch (const RuntimeError& error) {
        fail(QStringLiteral("完整新書還原失敗：") + error.message());
    }
    const QString archive = checked_archive_path(backup_path, backup_dir_);
    // The current data, for the safety backup, is read while the archive is verified: both only
    // read, and the archive's verdict still comes first.
    std::future<backup_archive::CollectedData> current =
        std::async(std::launch::async, [this] { return backup_archive::collect_data(data_dir_); });
    const VerifiedArchive verified = backup_archive::verify_archive(archive);
    record_of(archive, verified);  // the same checks as inspecting: a manifest of wrong kinds stops here
    step(RestoreStep::Verified);

    // The archive's files are staged while the safety backup is made: the staging folder lies in
    // the hidden folder, apart from the book's data, and is removed whatever happens.
    QString staging;
    std::future<void> staged = std::async(std::launch::async, [&] {
        staging = make_staging_folder(hidden_dir_);
        stage_files(staging, verified.files);
    });
    auto remove_staging_at_end = qScopeGuard([&] {
        if (staged.valid()) staged.wait();
        remove_staging(staging, hidden_dir_);
    });

    QString safety_backup;
    QStringList damaged;
    try {
        safety_backup = write_backup(backup_dir_, current.get(), SAFETY_LABEL, SAFETY_PREFIX).path();
    } catch (const DamagedDataError& error) {
        // Damaged data is what a restore repairs: it goes ahead, and the damaged files survive
        // in the rollback folder with the rest of the former data/.
        damaged = error.files;
    }

    step(RestoreStep::SafetyBackupMade);
    if (before_swap) before_swap(safety_backup);

    // From here on a journal names the folders, so that an opening after a kill can settle the
    // restore (see book_opening): it is written before data/ moves and removed once data/ stands
    // complete again, whichever data that is.
    const BookPaths book(book_root_);
    try {
        RestoreJournal journal;
        journal.backup_file = QFileInfo(archive).fileName();
        journal.rollback_folder = rollback_folder;
        journal.started_at = utc_now_iso();
        book_files::make_folders(rollback_dir_);
        staged.get();
        require_inside_book(staging, book_root_);
        validate_staged(staging, verified.files);
        journal.staging_folder = QFileInfo(staging).fileName();
        step(RestoreStep::Staged);

        RestoreJournal::write(book, journal);
        step(RestoreStep::JournalWritten);
        // The journal goes once data/ is complete: the restored copy checked, or the former data
        // still (or again) in place. A restored copy that failed its check and could not be moved
        // aside keeps it, so that the next opening puts the former data back.
        bool restored_checked = false;
        const auto settle_journal = qScopeGuard([&] {
            if (book_files::exists_at(data_dir_) && (restored_checked || !book_files::exists_at(rollback)))
                RestoreJournal::remove(book);
        });
        mover_(data_dir_, rollback);
        step(RestoreStep::DataSetAside);
        try {
            mover_(BookPaths(staging).data_dir(), data_dir_);
            step(RestoreStep::RestoredDataMovedIn);
            BookManager::validate_book_root(book_root_);
            restored_checked = true;
        } catch (const std::exception& error) {
            const QString cause = error_message(error);
            if (book_files::exists_at(data_dir_))
                mover_(data_dir_, rollback_dir_ + QLatin1Char('/') + RestoreJournal::new_failed_restore_folder_name(stamp));
            mover_(rollback, data_dir_);
            fail(cause);
        }
    } catch (const std::exception& error) {
        fail(QStringLiteral("完整新書還原失敗：") + error_message(error));
    }
    step(RestoreStep::JournalRemoved);
    remove_staging_at_end.dismiss();
    remove_staging(staging, hidden_dir_);
    step(RestoreStep::StagingRemoved);
    return RestoreResult(archive, safety_backup, rollback, damaged);
}
