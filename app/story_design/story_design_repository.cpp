#include "app/story_design/story_design_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"

#include <QMutexLocker>
#include <QSet>

namespace {

const QString TOO_LARGE = QStringLiteral("故事設計資料超過安全大小限制。");

RuntimeError read_error(const std::exception& cause) {
    return RuntimeError(QStringLiteral("無法讀取故事設計資料：") + error_message(cause));
}

template <typename Record, typename Fields>
bool has_repeated_id(const QList<Record>& records, QString Fields::*id) {
    QSet<QString> seen;
    seen.reserve(records.size());
    for (const Record& record : records) {
        if (seen.contains(record.*id)) return true;
        seen.insert(record.*id);
    }
    return false;
}

}  // namespace

StoryDesignRepository::StoryDesignRepository(const QString& path) : storage_path(resolved_path(path)) {}

StoryDesignDocument StoryDesignRepository::load() const {
    std::optional<QByteArray> bytes;
    try {
        bytes = read_store_bytes(storage_path, JsonReadOptions{.max_bytes = MAX_FILE_BYTES});
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const std::exception& error) {
        throw read_error(error);
    }
    if (!bytes) return StoryDesignDocument();
    StoryDesignDocument document;
    try {
        document = StoryDesignDocument::from_dict(parse_json(*bytes));
    } catch (const std::exception& error) {
        throw read_error(error);
    }
    validate(document);
    return document;
}

void StoryDesignRepository::save(const StoryDesignDocument& document) const {
    validate(document);
    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    QMutexLocker locker(&path_lock(storage_path));
    try {
        write_json_file(storage_path, document.to_dict(), options);
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法儲存故事設計資料：") + error_message(error));
    }
}

StoryDesignDocument StoryDesignRepository::update(const std::function<void(StoryDesignDocument&)>& change) const {
    QMutexLocker locker(&path_lock(storage_path));
    StoryDesignDocument document = load();
    change(document);
    save(document);
    return document;
}

void StoryDesignRepository::validate(const StoryDesignDocument& document) {
    if (document.beats.size() > MAX_BEATS)
        throw RuntimeError(QStringLiteral("大綱節點最多只能保存 %1 筆。").arg(MAX_BEATS));
    if (document.foreshadows.size() > MAX_FORESHADOWS)
        throw RuntimeError(QStringLiteral("伏筆最多只能保存 %1 筆。").arg(MAX_FORESHADOWS));
    if (has_repeated_id(document.beats, &PlotBeat::beat_id))
        throw RuntimeError(QStringLiteral("大綱節點含有重複識別碼。"));
    if (has_repeated_id(document.foreshadows, &ForeshadowItem::item_id))
        throw RuntimeError(QStringLiteral("伏筆資料含有重複識別碼。"));
}
