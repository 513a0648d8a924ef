#pragma once
// The book's custom world categories, data/custom_categories.json:
// {"format_version": 1, "categories": [...]} in the author's order. The file has no byte limit;
// the limit of MAX_CATEGORIES is tested on writing only, so a file holding more still reads.
// Keeps nothing but its path.
#include "app/world/custom_category_definition.h"

#include <QList>
#include <QString>

class CustomCategoryRepository {
public:
    static constexpr int MAX_CATEGORIES = 30;
    static constexpr int FORMAT_VERSION = 1;

    explicit CustomCategoryRepository(const QString& storage_path);

    // Resolved to an absolute path; its path_lock serialises read-modify-write of the file.
    const QString& storage_path() const { return path_; }

    // The definitions in file order. A missing file, or a top level that is not an object or has
    // no "categories", gives none. RuntimeError: "無法讀取自訂分類：" + cause, "自訂分類資料必須是
    // JSON 清單", "自訂分類內容不正確：" + the definition's message, or "自訂分類名稱或識別碼重複"
    // (the same id, or labels equal after case folding).
    QList<CustomCategoryDefinition> load_all() const;
    // Writes all definitions as given (not validated again). RuntimeError "每本書最多建立 30 個自訂分類"
    // before writing, or "無法儲存自訂分類：" + cause with the old file kept.
    void save_all(const QList<CustomCategoryDefinition>& definitions) const;

private:
    QString path_;
};
