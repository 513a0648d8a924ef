/*
 * Keeps the training records in one JSON file and sends every change through modify, which holds
 * the file's process-wide lock across a fresh read, the caller's edit and the write, so changes
 * from pages and workers apply one after another. Reads go through read_records and writes through
 * write_records. Both run validate, so the record limit and unique ids hold for what is loaded and
 * for what is stored. File and parse errors are rethrown as RuntimeError with a read or a save
 * message.
 */
#include "app/ai_training/author_training_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"

#include <QMutexLocker>
#include <QSet>

#include <algorithm>

namespace {

const QString TOO_LARGE = QStringLiteral("AI 養成資料超過安全大小限制。");

// Runs on both read and write, so a write that would pass MAX_RECORDS or repeat an id throws
// before anything is encoded, and the file keeps its old contents.
void validate(const QList<TrainingRecord>& records) {
    if (records.size() > AuthorTrainingRepository::MAX_RECORDS)
        throw RuntimeError(QStringLiteral("AI 養成紀錄最多只能保存 %1 筆。").arg(AuthorTrainingRepository::MAX_RECORDS));
    QSet<QString> ids;
    for (const TrainingRecord& record : records) {
        if (ids.contains(record.record_id)) throw RuntimeError(QStringLiteral("AI 養成資料含有重複識別碼。"));
        ids.insert(record.record_id);
    }
}

}  // namespace

AuthorTrainingRepository::AuthorTrainingRepository(const QString& storage_path)
    : path_(resolved_path(storage_path)), lock_(&path_lock(path_)) {}

QList<TrainingRecord> AuthorTrainingRepository::load_all() const {
    // Writes replace the file in one rename, so a read needs no lock to see a whole file.
    return read_records();
}

void AuthorTrainingRepository::save_all(const QList<TrainingRecord>& records) const {
    QMutexLocker locker(lock_);
    write_records(records);
}

// There is no id check here: appending a record whose id is already stored makes write_records
// throw the duplicate-id error, and the file is left as it was.
TrainingRecord AuthorTrainingRepository::add(const TrainingRecord& record) const {
    modify([&](QList<TrainingRecord>& records) {
        records.append(record);
        return true;
    });
    return record;
}

TrainingRecord AuthorTrainingRepository::upsert(const TrainingRecord& record) const {
    TrainingRecord result = record;
    modify([&](QList<TrainingRecord>& records) {
        const auto stored = std::find_if(records.begin(), records.end(),
                                         [&](const TrainingRecord& r) { return r.record_id == record.record_id; });
        if (stored == records.end()) {
            records.append(result);
            return true;
        }
        // Only a replacement is touched; a newly appended record keeps the timestamps it came
        // with. Example: a given count of 2 against a stored count of 5 saves 5.
        result.touch();
        // A page's copy read before a worker counted a use must not take that use back.
        result.usage_count = std::max(result.usage_count, stored->usage_count);
        *stored = result;
        return true;
    });
    return result;
}

bool AuthorTrainingRepository::remove(const QString& record_id) const {
    bool removed = false;
    modify([&](QList<TrainingRecord>& records) {
        // removeIf returns how many records were taken out; returning false keeps modify from
        // writing an unchanged list.
        removed = records.removeIf([&](const TrainingRecord& record) { return record.record_id == record_id; }) > 0;
        return removed;
    });
    return removed;
}

QList<TrainingRecord> AuthorTrainingRepository::active_for_ai() const {
    QList<TrainingRecord> records = read_records();
    records.removeIf([](const TrainingRecord& record) { return !record.is_active(); });
    return records;
}

void AuthorTrainingRepository::mark_used(const QStringList& record_ids) const {
    if (record_ids.isEmpty()) return;
    // The set collapses repeated ids, so a list that names the same record twice still adds only
    // one use to it.
    const QSet<QString> ids(record_ids.begin(), record_ids.end());
    modify([&](QList<TrainingRecord>& records) {
        bool matched = false;
        for (TrainingRecord& record : records) {
            if (!ids.contains(record.record_id)) continue;
            record.usage_count += 1;
            record.touch();
            matched = true;
        }
        return matched;
    });
}

QString AuthorTrainingRepository::classify_revision(const QString& original, const QString& revised) {
    const qsizetype original_length = text::length(original);
    const auto delta = static_cast<double>(text::length(revised) - original_length);
    // The size threshold is 80 characters or 12% of the original, whichever is larger; 12% takes
    // over above about 667 characters. Example: a 1000-character original gives a limit of 120, so
    // a 1150-character revision (delta 150) counts as added content and an 850-character one
    // (delta -150) as trimming.
    const double limit = std::max(80.0, 0.12 * static_cast<double>(original_length));
    if (delta > limit) return QStringLiteral("補強描寫／內容");
    if (delta < -limit) return QStringLiteral("刪減冗詞／節奏");
    const QString quote = QStringLiteral("「");
    // When the length stays near the original, a change in the count of opening corner quotes
    // marks a dialogue edit; any other change is tone or style.
    if (original.count(quote) != revised.count(quote)) return QStringLiteral("對話調整");
    return QStringLiteral("語氣／文風修整");
}

void AuthorTrainingRepository::modify(const std::function<bool(QList<TrainingRecord>&)>& change) const {
    QMutexLocker locker(lock_);
    // The read happens inside the lock, so the edit sees every change written before it and two
    // writers cannot each drop the other's change.
    QList<TrainingRecord> records = read_records();
    if (change(records)) write_records(records);
}

QList<TrainingRecord> AuthorTrainingRepository::read_records() const {
    QList<TrainingRecord> records;
    try {
        const std::optional<ordered_json> data = read_json_file(path_, JsonReadOptions{.max_bytes = MAX_FILE_BYTES});
        if (!data || !data->is_object()) return records;
        const auto list = data->find("records");
        if (list == data->end() || list->is_null()) return records;
        // A records value that is neither null nor an array is rejected; the ValueError is caught
        // below and gets the read-failure prefix.
        if (!list->is_array()) throw ValueError(QStringLiteral("AI 養成紀錄格式不正確。"));
        for (const ordered_json& item : *list) records.append(TrainingRecord::from_dict(item));
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法讀取 AI 養成資料：") + error_message(error));
    }
    // validate runs outside the try, so its limit and duplicate-id errors reach the caller without
    // the read-failure prefix.
    validate(records);
    return records;
}

void AuthorTrainingRepository::write_records(const QList<TrainingRecord>& records) const {
    validate(records);
    ordered_json list = ordered_json::array();
    for (const TrainingRecord& record : records) list.push_back(record.to_dict());
    ordered_json data = ordered_json::object();
    // ordered_json keeps insertion order, so format_version is written before records.
    data["format_version"] = FORMAT_VERSION;
    data["records"] = std::move(list);

    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    try {
        write_json_file(path_, data, options);
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法儲存 AI 養成資料：") + error_message(error));
    }
}
