#pragma once
// The book's training records, data/ai_training.json: {"format_version": 1, "records": [...]} in
// stored order, at most MAX_RECORDS records and MAX_FILE_BYTES bytes, ids unique.
// Every operation reads the file again. The pages write on the GUI thread while AI workers count
// usage and add revision records, so every read-modify-write holds one lock per file path (shared
// by all repositories on that file in this process); an add and a count never undo each other.
#include "app/ai_training/training_record.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QRecursiveMutex;

class AuthorTrainingRepository {
public:
    static constexpr int MAX_RECORDS = 2000;
    static constexpr qint64 MAX_FILE_BYTES = 8'000'000;
    static constexpr int FORMAT_VERSION = 1;

    explicit AuthorTrainingRepository(const QString& storage_path);

    const QString& path() const { return path_; }

    // The records in stored order; a missing file, a top level that is not an object or an object
    // without "records" give none. Raises RuntimeError "AI 養成資料超過安全大小限制。", the limit and
    // duplicate-id errors, or "無法讀取 AI 養成資料：" + cause.
    QList<TrainingRecord> load_all() const;
    // Writes the whole list. Refuses more than MAX_RECORDS records, a repeated id or an encoding over
    // MAX_FILE_BYTES; raises "無法儲存 AI 養成資料：" + cause on a file-system failure, the old file kept.
    void save_all(const QList<TrainingRecord>& records) const;

    // Appends the record untouched and returns it.
    TrainingRecord add(const TrainingRecord& record) const;
    // Replaces the stored record of the same id (touching the given one) or appends it untouched.
    // A replaced record keeps the stored usage count when that is higher: counts only grow.
    TrainingRecord upsert(const TrainingRecord& record) const;
    // False, without writing, when no record has the id.
    bool remove(const QString& record_id) const;
    // The enabled, approved records in stored order.
    QList<TrainingRecord> active_for_ai() const;
    // Raises usage_count by one and touches every record with one of the ids; writes only when one
    // matched, and reads nothing for an empty list.
    void mark_used(const QStringList& record_ids) const;

    // The kind of change between an AI text and the author's revision of it.
    static QString classify_revision(const QString& original, const QString& revised);

private:
    // Under the file's lock: reads, lets `change` edit the list, and writes it when `change` says so.
    void modify(const std::function<bool(QList<TrainingRecord>&)>& change) const;
    QList<TrainingRecord> read_records() const;
    void write_records(const QList<TrainingRecord>& records) const;

    QString path_;
    QRecursiveMutex* lock_;  // the file's process-wide lock
};
