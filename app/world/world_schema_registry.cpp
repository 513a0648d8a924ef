/*
 * Holds one book's category table: the built-in schemas, then the custom definitions from the
 * book's custom-category store, rebuilt whole by reload(). The lookups search that table by key.
 * build_definition turns the author's raw label and field labels into a checked definition without
 * writing anything. save_definitions writes a full list, then reloads so the table matches the
 * file.
 */
#include "app/world/world_schema_registry.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/text.h"

#include <QHash>
#include <QSet>

WorldSchemaRegistry::WorldSchemaRegistry(const QString& project_root)
    : project_root_(resolved_path(project_root)), repository_(BookPaths(project_root_).custom_categories()) {
    // The store is read here, so an unreadable file makes construction throw.
    reload();
}

const QList<CategorySchema>& WorldSchemaRegistry::reload() {
    QList<CustomCategoryDefinition> definitions = repository_.load_all();
    QList<CategorySchema> schemas = CATEGORY_SCHEMAS;
    for (const CustomCategoryDefinition& definition : definitions)
        schemas.append(CategorySchema{definition.category_id(), definition.label(), definition.fields(), true});
    // The members are assigned only after load_all returned, so a throwing load_all leaves the
    // previous table in place.
    custom_definitions_ = std::move(definitions);
    schemas_ = std::move(schemas);
    return schemas_;
}

QString WorldSchemaRegistry::label(const QString& category) const {
    const CategorySchema* schema = find_category_schema(schemas_, category);
    return schema ? schema->label : category;
}

CategoryFields WorldSchemaRegistry::fields(const QString& category) const {
    const CategorySchema* schema = find_category_schema(schemas_, category);
    return schema ? schema->fields : CategoryFields{};
}

bool WorldSchemaRegistry::has_category(const QString& category) const {
    return find_category_schema(schemas_, category) != nullptr;
}

CustomCategoryDefinition WorldSchemaRegistry::create_definition(const QString& label,
                                                                const QStringList& field_labels) const {
    return build_definition(nullptr, label, field_labels);
}

CustomCategoryDefinition WorldSchemaRegistry::build_definition(const CustomCategoryDefinition* existing,
                                                               const QString& label,
                                                               const QStringList& field_labels) const {
    const QString clean_label = text::trimmed(label);
    QStringList labels;
    // Labels are trimmed and blank field labels are dropped, so ["名稱", "  ", "能力"] gives two
    // fields.
    for (const QString& field_label : field_labels) {
        const QString clean = text::trimmed(field_label);
        if (!clean.isEmpty()) labels.append(clean);
    }
    if (clean_label.isEmpty() || text::length(clean_label) > CustomCategoryDefinition::MAX_LABEL_LENGTH)
        throw ValueError(QStringLiteral("分類名稱必須為 1 到 40 個字元"));
    if (labels.isEmpty()) throw ValueError(QStringLiteral("至少需要一個欄位"));
    if (labels.size() > CustomCategoryDefinition::MAX_FIELDS) throw ValueError(QStringLiteral("每個分類最多 20 個欄位"));
    for (const QString& field_label : labels)
        if (text::length(field_label) > CustomCategoryDefinition::MAX_LABEL_LENGTH)
            throw ValueError(QStringLiteral("自訂欄位名稱必須為 1 到 40 個字元"));
    // Field labels are compared after case folding, so "Power" and "power" count as a repeat.
    QSet<QString> folded_labels;
    for (const QString& field_label : labels) {
        const QString folded = text::case_fold(field_label);
        if (folded_labels.contains(folded)) throw ValueError(QStringLiteral("欄位名稱不可重複"));
        folded_labels.insert(folded);
    }
    const QString folded_label = text::case_fold(clean_label);
    for (const CategorySchema& schema : schemas_) {
        // Skipping the edited category's own entry lets an edit keep its label or change only its
        // case.
        if (existing && schema.key == existing->category_id()) continue;
        if (text::case_fold(schema.label) == folded_label) throw ValueError(QStringLiteral("分類名稱已存在"));
    }

    // If two existing fields fold to the same label, insert keeps the key of the later one.
    QHash<QString, QString> kept_keys;  // case-folded label of an existing field -> its key
    if (existing)
        for (const auto& [key, field_label] : existing->fields()) kept_keys.insert(text::case_fold(field_label), key);
    CategoryFields fields;
    for (const QString& field_label : labels) {
        // An empty value means no old field matched, so the field gets a fresh random key; a field
        // renamed from "Age" to "Years" loses its old key.
        const QString key = kept_keys.value(text::case_fold(field_label));
        fields.append({key.isEmpty() ? QStringLiteral("field_") + random_hex(10) : key, field_label});
    }
    const QString category_id = existing ? existing->category_id() : QStringLiteral("custom_") + random_hex(12);
    return CustomCategoryDefinition(category_id, clean_label, fields);
}

void WorldSchemaRegistry::save_definitions(const QList<CustomCategoryDefinition>& definitions) {
    // If save_all throws, reload is never reached, and the table stays as it was.
    repository_.save_all(definitions);
    reload();
}
