#pragma once
// What a whole-book backup archive holds, as read back and verified, and what a restore did.
#include <QString>
#include <QStringList>

class BackupRecord {
public:
    struct Fields {
        QString path;       // absolute, resolved path of the archive
        QString backup_id;  // 32 lower-case hex digits; empty for an unreadable archive
        QString label;
        // UTC "+00:00" time from the manifest; for an unreadable archive its modification time
        // as local time without offset.
        QString created_at;
        int file_count = 0;
        qint64 total_size = 0;  // uncompressed data bytes (the archive's size when unreadable)
        QString novel_title;
        qint64 chapter_count = 0;
        qint64 character_count = 0;
        qint64 world_count = 0;
        bool valid = true;
        QString error;  // why reading or verification failed
    };

    explicit BackupRecord(Fields fields) : f_(std::move(fields)) {}

    const QString& path() const { return f_.path; }
    const QString& backup_id() const { return f_.backup_id; }
    const QString& label() const { return f_.label; }
    const QString& created_at() const { return f_.created_at; }
    int file_count() const { return f_.file_count; }
    qint64 total_size() const { return f_.total_size; }
    const QString& novel_title() const { return f_.novel_title; }
    qint64 chapter_count() const { return f_.chapter_count; }
    qint64 character_count() const { return f_.character_count; }
    qint64 world_count() const { return f_.world_count; }
    bool valid() const { return f_.valid; }
    const QString& error() const { return f_.error; }

    // "1023 B", "1.0 KB", "1.0 MB" (one decimal, halves to even).
    QString size_label() const;
    // The ten lines shown to the author, or "備份不可使用：" and the error for an invalid archive.
    QString summary() const;

private:
    Fields f_;
};

class RestoreResult {
public:
    RestoreResult(QString backup_path, QString safety_backup_path, QString rollback_path,
                  QStringList damaged_files = {})
        : backup_path_(std::move(backup_path)),
          safety_backup_path_(std::move(safety_backup_path)),
          rollback_path_(std::move(rollback_path)),
          damaged_files_(std::move(damaged_files)) {}

    // The archive that was put back.
    const QString& backup_path() const { return backup_path_; }
    // The archive made of the data just before the restore; empty when that data held damaged
    // files and so could not be archived (see damaged_files).
    const QString& safety_backup_path() const { return safety_backup_path_; }
    // The folder in restore_rollbacks that now holds the former data/, damaged files included.
    const QString& rollback_path() const { return rollback_path_; }
    // File names of the former data/ that were not valid UTF-8 JSON, in name order. When not
    // empty no safety backup was made: those files, with all the others, survive only in the
    // rollback folder.
    const QStringList& damaged_files() const { return damaged_files_; }

private:
    QString backup_path_;
    QString safety_backup_path_;
    QString rollback_path_;
    QStringList damaged_files_;
};
