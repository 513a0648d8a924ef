/*
 * Keeps a JSON history of applied linked updates for one book and marks entries as undone.
 * record_applied and mark_undone hold a lock on the history path around their load, change and
 * save, while last_applied reads without it. Loading rejects a file that is not an object, has too
 * many records, a record that fails to parse, or an empty or repeated transaction id; saving keeps
 * only the newest MAX_RECORDS. Each applied record also stores a fingerprint of the book's data
 * files, taken from their names and SHA-256 digests when the record is written.
 */
#include "app/chapters/desk/linked_update_history_repository.h"

#include "app/books/book_paths.h"
#include "app/books/data_store_locks.h"
#include "app/chapters/chapter.h"
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"
#include "app/common/time_util.h"
#include "app/linked_update/linked_update_candidate.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// The size, read and write messages the shared store helpers use for this file.
const StoreMessages HISTORY_MESSAGES{LinkedUpdateHistoryRepository::TOO_LARGE,
                                     LinkedUpdateHistoryRepository::READ_PREFIX,
                                     LinkedUpdateHistoryRepository::WRITE_PREFIX};

// An empty path stays empty; any other becomes absolute (relative paths resolve against the
// current directory), so stored backup and safety paths do not depend on later changes of
// directory.
QString absolute_path(const QString& path) { return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath(); }

}  // namespace

LinkedUpdateHistoryRepository::LinkedUpdateHistoryRepository(const QString& project_root)
    : path_(absolute_path(BookPaths(project_root).linked_update_history())),
      data_dir_(absolute_path(BookPaths(project_root).data_dir())) {}

QStringList LinkedUpdateHistoryRepository::data_files() const { return data_store_files(data_dir_); }

// No data files is an error, not an empty fingerprint. Each file adds its name, a NUL byte and its
// raw 32-byte digest in the order data_store_files returns them, so renaming a file changes the
// fingerprint as well as editing it.
QString LinkedUpdateHistoryRepository::data_fingerprint() const {
    const QStringList files = data_files();
    if (files.isEmpty()) throw RuntimeError(NO_DATA_FILES);
    Sha256Hasher fingerprint;
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        QString digest;
        try {
            digest = sha256_file_hex(path);
        } catch (const std::exception& error) {
            throw RuntimeError(QStringLiteral("無法核對資料檔：") + name + QStringLiteral("（") + error_message(error) +
                               QStringLiteral("）"));
        }
        fingerprint.add(name.toUtf8());
        fingerprint.add(QByteArrayView("\0", 1));
        fingerprint.add(QByteArray::fromHex(digest.toLatin1()));
    }
    return fingerprint.hex();
}

QList<LinkedUpdateTransaction> LinkedUpdateHistoryRepository::records_from_bytes(const QByteArray& bytes) {
    ordered_json data;
    try {
        data = parse_json(bytes);
    } catch (const ValueError& error) {
        throw RuntimeError(READ_PREFIX + error.message());
    }
    if (!data.is_object()) throw RuntimeError(FORMAT_ERROR);
    const auto found = data.find("transactions");
    // A missing "transactions" key reads as no history, while a key that is not an array is a
    // format error.
    if (found == data.end()) return {};
    if (!found->is_array()) throw RuntimeError(FORMAT_ERROR);
    // The count is checked before any record is parsed.
    if (found->size() > static_cast<size_t>(MAX_RECORDS)) throw RuntimeError(TOO_MANY);
    QList<LinkedUpdateTransaction> records;
    records.reserve(static_cast<qsizetype>(found->size()));
    // One record that fails from_dict fails the whole load rather than being skipped.
    for (const ordered_json& item : *found) {
        try {
            records.append(LinkedUpdateTransaction::from_dict(item));
        } catch (const ValueError& error) {
            throw RuntimeError(RECORD_PREFIX + error.message());
        }
    }
    QSet<QString> ids;
    for (const LinkedUpdateTransaction& record : records) {
        if (record.transaction_id().isEmpty() || ids.contains(record.transaction_id())) throw RuntimeError(BAD_IDS);
        ids.insert(record.transaction_id());
    }
    return records;
}

QList<LinkedUpdateTransaction> LinkedUpdateHistoryRepository::load_all() const {
    const std::optional<QByteArray> bytes = read_store_bytes(path_, {.max_bytes = MAX_FILE_BYTES}, HISTORY_MESSAGES);
    return bytes ? records_from_bytes(*bytes) : QList<LinkedUpdateTransaction>();
}

void LinkedUpdateHistoryRepository::save_all(const QList<LinkedUpdateTransaction>& records) const {
    ordered_json transactions = ordered_json::array();
    // Only the newest MAX_RECORDS are written: with a cap of N and N + 3 records, the loop starts
    // at index 3 and the three oldest are dropped.
    for (qsizetype i = std::max<qsizetype>(0, records.size() - MAX_RECORDS); i < records.size(); ++i)
        transactions.push_back(records[i].to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = FORMAT_VERSION;
    data["transactions"] = std::move(transactions);
    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    write_store_json(path_, data, options, HISTORY_MESSAGES);
}

LinkedUpdateTransaction LinkedUpdateHistoryRepository::record_applied(
    const Chapter& chapter, const QString& backup_path, const QList<LinkedUpdateCandidate>& candidates) const {
    // The lock covers load, append and save, so two recorders cannot each load the same list and
    // lose the other's record.
    const PathLockGuard guard(path_);
    QList<LinkedUpdateTransaction> records = load_all();
    // data_fingerprint runs before anything is saved, so if it throws no record is written.
    LinkedUpdateTransaction::Fields f{.transaction_id = new_id(),
                                      .chapter_id = chapter.chapter_id,
                                      .chapter_title = chapter.title,
                                      .created_at = utc_now_iso(),
                                      .backup_path = absolute_path(backup_path),
                                      .post_data_hash = data_fingerprint()};
    for (const LinkedUpdateCandidate& candidate : candidates) {
        f.selected_ids.append(candidate.candidate_id());
        f.changes.append(LinkedUpdateTransaction::change_of(candidate));
    }
    const LinkedUpdateTransaction transaction(std::move(f));
    records.append(transaction);
    save_all(records);
    return transaction;
}

// Scans from the newest record, so undone records are skipped and the latest applied one is
// returned; no applied record gives nullopt.
std::optional<LinkedUpdateTransaction> LinkedUpdateHistoryRepository::last_applied() const {
    const QList<LinkedUpdateTransaction> records = load_all();
    for (auto it = records.crbegin(); it != records.crend(); ++it)
        if (it->status() == LinkedUpdateTransaction::APPLIED) return *it;
    return std::nullopt;
}

// The record is rebuilt from its fields with the undone status, time and absolute safety path; the
// first match is saved and returned, and an unknown id throws NOT_FOUND without writing.
LinkedUpdateTransaction LinkedUpdateHistoryRepository::mark_undone(const QString& transaction_id,
                                                                   const QString& restore_safety_path) const {
    const PathLockGuard guard(path_);
    QList<LinkedUpdateTransaction> records = load_all();
    for (LinkedUpdateTransaction& record : records) {
        if (record.transaction_id() != transaction_id) continue;
        LinkedUpdateTransaction::Fields f = record.fields();
        f.status = LinkedUpdateTransaction::UNDONE;
        f.undone_at = utc_now_iso();
        f.restore_safety_path = absolute_path(restore_safety_path);
        record = LinkedUpdateTransaction(std::move(f));
        save_all(records);
        return record;
    }
    throw RuntimeError(NOT_FOUND);
}
