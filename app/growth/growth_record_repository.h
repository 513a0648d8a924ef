#pragma once
// The book's growth log, data/growth_history.json: {"format_version": 1, "events": [...],
// "errors": [...]}, both lists oldest first, at most MAX_EVENTS events, MAX_ERRORS errors and
// MAX_FILE_BYTES bytes, ids unique within each list. A file that breaks a rule cannot be loaded and
// is never repaired here. Keeps nothing but its path: every call reads or writes the whole file, and
// every read-modify-write holds the file's path_lock from the read to the write.
//
// The log must never block the author's edits once it is full: saving keeps the newest records,
// dropping the oldest ones beyond the count limits and, when the encoding would still exceed the
// byte limit, the oldest events (and, when no event is left to drop, the oldest errors) until the
// file fits. Only a record too large to fit on its own is refused.
#include "app/growth/growth_event.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The two lists of the log, in stored order (oldest first).
struct GrowthLog {
    QList<GrowthEvent> events;
    QList<GrowthError> errors;
};

class GrowthRecordRepository {
public:
    static constexpr qint64 MAX_FILE_BYTES = 10'000'000;
    static constexpr int MAX_EVENTS = 10000;
    static constexpr int MAX_ERRORS = 2000;
    static constexpr int FORMAT_VERSION = 1;

    // The path is made absolute (and resolved) when the store is built.
    explicit GrowthRecordRepository(const QString& storage_path);

    const QString& storage_path() const { return path_; }

    // Both lists in stored order; a missing file gives two empty lists. RuntimeError, in this
    // order: "成長紀錄超過安全大小限制。" (unread), "無法讀取成長紀錄：" + cause, "成長紀錄必須是 JSON
    // 物件。", "成長紀錄內容格式不正確。" (events or errors not lists), "成長或錯誤紀錄筆數超過安全限制。",
    // "成長紀錄內容不正確：" + the record's message, "成長紀錄包含重複識別碼。", "錯誤紀錄包含重複識別碼。".
    // A record stored without an id gets one derived from its place and content, the same at every
    // read (so that an error can be deleted by the id the growth page showed).
    GrowthLog load() const;
    // Writes both lists: the newest MAX_EVENTS events and MAX_ERRORS errors; then the id checks of
    // load; then the byte limit as above, keeping at least the newest event and the newest error
    // ("成長紀錄超過安全大小限制。" when even they do not fit). "無法儲存成長紀錄：" + cause on a file
    // failure. Nothing is written when a step fails; the old file stays.
    void save(const QList<GrowthEvent>& events, const QList<GrowthError>& errors) const;

    // Read, append at the end, save. The new record is never the one dropped to fit the byte limit:
    // a record too large on its own is refused with "成長紀錄超過安全大小限制。" and nothing is written.
    void append_event(const GrowthEvent& event) const;
    void append_error(const GrowthError& error) const;
    // The events of one audited change, in order, by one read and one write.
    void append_events(const QList<GrowthEvent>& events) const;
    // Drops the error with that id; false without writing when there is none.
    bool delete_error(const QString& error_id) const;

    // The log of a file's bytes, with the checks and messages of load after reading.
    static GrowthLog log_from_bytes(const QByteArray& bytes);

private:
    void save_keeping(QList<GrowthEvent> events, QList<GrowthError> errors, int kept_events, int kept_errors) const;

    QString path_;
};
