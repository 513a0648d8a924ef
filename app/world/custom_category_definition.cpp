/*
 * Writes a custom category to JSON and rebuilds one from JSON. The rebuild checks every part in a
 * fixed order and throws ValueError at the first fault.
 */
#include "app/world/custom_category_definition.h"

#include "app/common/errors.h"
#include "app/common/text.h"

#include <QSet>

namespace {

// Ids and labels alike go through text::trimmed before any check, so what is checked is the
// trimmed text.
QString trimmed_text(const ordered_json& data, const char* key) {
    return text::trimmed(json_text_field(data, key));
}

// Rejects an empty label and any label longer than MAX_LABEL_LENGTH, as measured by text::length.
bool label_fits(const QString& label) {
    return !label.isEmpty() && text::length(label) <= CustomCategoryDefinition::MAX_LABEL_LENGTH;
}

}  // namespace

CustomCategoryDefinition::CustomCategoryDefinition(QString category_id, QString label, CategoryFields fields)
    : category_id_(std::move(category_id)), label_(std::move(label)), fields_(std::move(fields)) {}

ordered_json CustomCategoryDefinition::to_dict() const {
    // Fields are written as an array in their stored order, and from_dict appends them back in
    // array order, so the order survives a round trip.
    ordered_json fields = ordered_json::array();
    for (const auto& [key, label] : fields_) {
        ordered_json field = ordered_json::object();
        field["key"] = to_std(key);
        field["label"] = to_std(label);
        fields.push_back(std::move(field));
    }
    ordered_json data = ordered_json::object();
    data["category_id"] = to_std(category_id_);
    data["label"] = to_std(label_);
    data["fields"] = std::move(fields);
    return data;
}

CustomCategoryDefinition CustomCategoryDefinition::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("自訂分類格式不正確"));
    const QString category_id = trimmed_text(data, "category_id");
    const QString label = trimmed_text(data, "label");
    if (!is_custom_category_key(category_id)) throw ValueError(QStringLiteral("自訂分類識別碼不正確"));
    if (!label_fits(label)) throw ValueError(QStringLiteral("自訂分類名稱必須為 1 到 40 個字元"));

    // A missing "fields" key is not rejected here, but it leaves the list empty and fails the
    // at-least-one check below. A "fields" that is not an array is rejected at once.
    const auto list = data.find("fields");
    if (list != data.end() && !list->is_array()) throw ValueError(QStringLiteral("自訂分類欄位格式不正確"));
    CategoryFields fields;
    QSet<QString> keys;
    QSet<QString> folded_labels;
    if (list != data.end()) {
        for (const ordered_json& item : *list) {
            if (!item.is_object()) throw ValueError(QStringLiteral("自訂欄位格式不正確"));
            const QString key = trimmed_text(item, "key");
            const QString field_label = trimmed_text(item, "label");
            if (!is_custom_field_key(key)) throw ValueError(QStringLiteral("自訂欄位識別碼不正確"));
            if (!label_fits(field_label)) throw ValueError(QStringLiteral("自訂欄位名稱必須為 1 到 40 個字元"));
            // Labels are compared after text::case_fold, so two labels equal under that folding
            // count as the same label.
            const QString folded = text::case_fold(field_label);
            // A repeated key or folded label rejects the whole definition rather than dropping the
            // second copy.
            if (keys.contains(key) || folded_labels.contains(folded)) throw ValueError(QStringLiteral("自訂欄位不可重複"));
            keys.insert(key);
            folded_labels.insert(folded);
            fields.append({key, field_label});
        }
    }
    if (fields.isEmpty()) throw ValueError(QStringLiteral("自訂分類至少需要一個欄位"));
    // The count is checked only after every field has passed its own checks. With 21 fields, this
    // error appears only if all 21 are otherwise valid; an earlier bad field reports its own fault
    // instead.
    if (fields.size() > MAX_FIELDS) throw ValueError(QStringLiteral("每個自訂分類最多 20 個欄位"));
    return CustomCategoryDefinition(category_id, label, fields);
}
