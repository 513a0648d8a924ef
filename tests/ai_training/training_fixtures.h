#pragma once
// Small builders shared by the training-record tests.
#include "app/ai_training/author_training_repository.h"
#include "app/ai_training/training_record.h"
#include "app/common/json_text.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QStringList>

namespace training_test {

inline const QString OLD_TIME = QStringLiteral("2020-01-01T00:00:00+00:00");

// A record with a fixed id and times, so that files and orders are predictable.
inline TrainingRecord make(const QString& category, const QString& title, const QString& id,
                           const QString& status = TrainingRecord::APPROVED, bool enabled = true,
                           const QString& updated_at = OLD_TIME) {
    TrainingRecord::Init init;
    init.category = category;
    init.title = title;
    init.content = title + QStringLiteral("的內容");
    init.status = status;
    init.enabled = enabled;
    init.record_id = id;
    init.created_at = OLD_TIME;
    init.updated_at = updated_at;
    return TrainingRecord(std::move(init));
}

inline QStringList ids_of(const QList<TrainingRecord>& records) {
    QStringList ids;
    for (const TrainingRecord& record : records) ids.append(record.record_id);
    return ids;
}

// A store file of `count` rule records written directly (compact, as no writer of ours would),
// so that a test can tell whether the store rewrote it.
inline void write_raw_store(const QString& path, int count) {
    ordered_json list = ordered_json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(make(TrainingRecord::RULE, QStringLiteral("規則%1").arg(i), QStringLiteral("id%1").arg(i)).to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = 1;
    data["records"] = std::move(list);
    testenv::write_file(path, QByteArray::fromStdString(data.dump()));
}

}  // namespace training_test
