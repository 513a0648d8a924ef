/*
 * Reads and writes the custom category list as one JSON document. load_all reads the store and
 * hands it to definitions_from_json, which builds each element and then rejects repeated ids or
 * case-folded labels. save_all checks the count, builds {"format_version", "categories"} and
 * writes it while holding the path's lock. Only the path is kept, so every call goes to the file.
 */
#include "app/world/custom_category_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"

#include <QMutexLocker>
#include <QSet>

namespace {

// The custom categories have no byte limit, so they have no message for one.
const StoreMessages CATEGORY_MESSAGES = {QString(), QStringLiteral("無法讀取自訂分類："), QStringLiteral("無法儲存自訂分類：")};

// Parsing runs in two passes: every element is built first, so a malformed element is reported
// before any repeat. Only then are ids and folded labels compared; labels "Magic" and "magic" fold
// alike and fail as a repeat.
QList<CustomCategoryDefinition> definitions_from_json(const ordered_json& data) {
    QList<CustomCategoryDefinition> definitions;
    if (!data.is_object()) return definitions;
    const auto list = data.find("categories");
    if (list == data.end()) return definitions;
    // A "categories" member that is present but not a list is an error, while a top level that is
    // not an object reads as empty.
    if (!list->is_array()) throw RuntimeError(QStringLiteral("自訂分類資料必須是 JSON 清單"));
    QSet<QString> ids;
    QSet<QString> labels;
    for (const ordered_json& item : *list) {
        try {
            definitions.append(CustomCategoryDefinition::from_dict(item));
        } catch (const ValueError& error) {
            throw RuntimeError(QStringLiteral("自訂分類內容不正確：") + error.message());
        }
    }
    for (const CustomCategoryDefinition& definition : definitions) {
        const QString label = text::case_fold(definition.label());
        if (ids.contains(definition.category_id()) || labels.contains(label))
            throw RuntimeError(QStringLiteral("自訂分類名稱或識別碼重複"));
        ids.insert(definition.category_id());
        labels.insert(label);
    }
    return definitions;
}

}  // namespace

CustomCategoryRepository::CustomCategoryRepository(const QString& storage_path)
    : path_(resolved_path(storage_path)) {}

QList<CustomCategoryDefinition> CustomCategoryRepository::load_all() const {
    const std::optional<ordered_json> data = read_store_json(path_, JsonReadOptions{}, CATEGORY_MESSAGES);
    if (!data) return {};
    return definitions_from_json(*data);
}

void CustomCategoryRepository::save_all(const QList<CustomCategoryDefinition>& definitions) const {
    // The count is checked before anything is built or written, so a list of 31 leaves the file as
    // it was.
    if (definitions.size() > MAX_CATEGORIES) throw RuntimeError(QStringLiteral("每本書最多建立 30 個自訂分類"));
    ordered_json list = ordered_json::array();
    for (const CustomCategoryDefinition& definition : definitions) list.push_back(definition.to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = FORMAT_VERSION;
    data["categories"] = std::move(list);
    // The lock covers only the write; the JSON tree is built before it is taken.
    QMutexLocker locker(&path_lock(path_));
    write_store_json(path_, data, JsonWriteOptions{}, CATEGORY_MESSAGES);
}
