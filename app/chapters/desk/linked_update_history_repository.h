#pragma once
// The book's linked-update history, .solvane/linked_updates/history.json: {"format_version": 1,
// "transactions": [...]} oldest first, at most MAX_RECORDS transactions and MAX_FILE_BYTES bytes.
// It lies outside data/, so that restoring a whole-book backup never rewinds the history itself.
// Keeps nothing but its paths: every call reads or writes the whole file, and every
// read-modify-write holds the file's path_lock from the read to the write.
//
// It also takes the fingerprint of the book's data files, which tells an undo whether anything in
// data/ has changed since an apply.
#include "app/chapters/desk/linked_update_transaction.h"

#include <QList>
#include <QString>

#include <optional>

struct Chapter;
class LinkedUpdateCandidate;

class LinkedUpdateHistoryRepository {
public:
    static constexpr int FORMAT_VERSION = 1;
    static constexpr int MAX_RECORDS = 200;
    static constexpr qint64 MAX_FILE_BYTES = 2'000'000;

    static inline const QString TOO_LARGE = QStringLiteral("正文連動交易記錄超過安全大小限制。");
    static inline const QString READ_PREFIX = QStringLiteral("無法讀取正文連動交易記錄：");
    static inline const QString WRITE_PREFIX = QStringLiteral("無法儲存正文連動交易記錄：");
    static inline const QString FORMAT_ERROR = QStringLiteral("正文連動交易記錄格式不正確。");
    static inline const QString TOO_MANY = QStringLiteral("正文連動交易記錄筆數超過安全限制。");
    static inline const QString RECORD_PREFIX = QStringLiteral("正文連動交易內容不正確：");
    static inline const QString BAD_IDS = QStringLiteral("正文連動交易包含空白或重複識別碼。");
    static inline const QString NOT_FOUND = QStringLiteral("找不到要復原的正文連動交易。");
    static inline const QString NO_DATA_FILES = QStringLiteral("目前新書沒有可核對的資料檔。");

    // On the book folder; touches nothing on disk.
    explicit LinkedUpdateHistoryRepository(const QString& project_root);

    const QString& storage_path() const { return path_; }
    const QString& data_dir() const { return data_dir_; }

    // One SHA-256 over every *.json file directly in data/, in order of file name (by code point):
    // for each, its name as UTF-8, one zero byte and the 32-byte digest of its bytes; lower-case
    // hex. RuntimeError NO_DATA_FILES when there is none, "無法核對資料檔：" + name + "（" + cause +
    // "）" when one cannot be read.
    QString data_fingerprint() const;
    // The data files the fingerprint covers, in its order (absolute paths).
    QStringList data_files() const;

    // Appends a new applied transaction of the chapter (new id, now, the backup path made absolute,
    // the fingerprint taken now, the candidates' ids and changes) and saves the newest MAX_RECORDS.
    // Raises what load_all, data_fingerprint and save_all raise; nothing is written then.
    LinkedUpdateTransaction record_applied(const Chapter& chapter, const QString& backup_path,
                                           const QList<LinkedUpdateCandidate>& candidates) const;
    // The newest transaction whose status is "applied", or nothing.
    std::optional<LinkedUpdateTransaction> last_applied() const;
    // Marks the transaction undone now, with the safety backup's path made absolute, and saves.
    // RuntimeError NOT_FOUND when no transaction has that id. Returns the updated transaction.
    LinkedUpdateTransaction mark_undone(const QString& transaction_id, const QString& restore_safety_path) const;

    // The transactions oldest first; a missing file gives none. RuntimeError, in this order:
    // TOO_LARGE (the file is not read), READ_PREFIX + cause (unreadable, not UTF-8, not JSON),
    // FORMAT_ERROR (not an object, or "transactions" not a list), TOO_MANY, RECORD_PREFIX + the
    // record's message, BAD_IDS (an empty or repeated id).
    QList<LinkedUpdateTransaction> load_all() const;
    // Writes the newest MAX_RECORDS through a hidden temporary file beside the target. TOO_LARGE
    // when the encoding exceeds MAX_FILE_BYTES, WRITE_PREFIX + cause on a file failure; the old file
    // stays as it was either way.
    void save_all(const QList<LinkedUpdateTransaction>& records) const;

    // The transactions of a file's bytes, with the checks and messages of load_all after reading.
    static QList<LinkedUpdateTransaction> records_from_bytes(const QByteArray& bytes);

private:
    QString path_;
    QString data_dir_;
};
