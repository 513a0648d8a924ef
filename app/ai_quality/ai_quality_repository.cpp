/*
 * Reads and rewrites the whole JSON call log under the file's process-wide lock. append re-enters
 * that lock through load_all, which the recursive mutex allows. The read, the prepend, the cut to
 * MAX_RECORDS and the save therefore form one step that no other append on the file can
 * interleave.
 */
#include "app/ai_quality/ai_quality_repository.h"

#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"

#include <QFileInfo>
#include <QMutexLocker>

AIQualityRepository::AIQualityRepository(const QString& path) : path_(path), lock_(&path_lock(path)) {}

QList<AIQualityRecord> AIQualityRepository::load_all() const {
    QMutexLocker locker(lock_);
    QList<AIQualityRecord> records;
    try {
        const std::optional<ordered_json> data = read_json_file(path_, JsonReadOptions{.allow_bom = true});
        if (!data || !data->is_object()) return records;
        const auto list = data->find("records");
        if (list == data->end() || !list->is_array()) return records;
        for (const ordered_json& item : *list) {
            // Entries without a record_id are skipped silently, but a malformed count in a kept
            // entry makes from_dict throw and fails the whole load.
            if (!item.is_object() || json_text_field(item, "record_id").isEmpty()) continue;
            records.append(AIQualityRecord::from_dict(item));
        }
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("AI 品質紀錄無法讀取：") + error_message(error));
    }
    return records;
}

void AIQualityRepository::append(const AIQualityRecord& record) {
    QMutexLocker locker(lock_);
    QList<AIQualityRecord> records = load_all();
    records.prepend(record);
    // With 300 stored records a new one makes 301, and erasing from index 300 drops the oldest.
    if (records.size() > MAX_RECORDS) records.erase(records.begin() + MAX_RECORDS, records.end());
    save(records);
}

// Takes no lock itself; its only caller, append, already holds it.
void AIQualityRepository::save(const QList<AIQualityRecord>& records) const {
    ordered_json data = ordered_json::object();
    data["version"] = 1;
    data["privacy"] = PRIVACY_NOTE;
    ordered_json list = ordered_json::array();
    for (const AIQualityRecord& record : records) list.push_back(record.to_dict());
    data["records"] = std::move(list);

    JsonWriteOptions options;
    options.trailing_newline = false;
    // Named after the store file, then a random part and ".tmp", without a leading dot.
    options.file.temp_prefix = QFileInfo(path_).fileName() + QLatin1Char('.');
    try {
        write_json_file(path_, data, options);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("AI 品質紀錄無法保存：") + error_message(error));
    }
}
