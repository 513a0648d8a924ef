#pragma once
// The world's categories: the fifteen built in, with their fields, and the forms of the keys of
// the author's own categories and fields. The order of the categories and of each one's fields is
// the order of every menu, form and prompt.
#include <QList>
#include <QPair>
#include <QString>

// Ordered (field key, field label) pairs of one category.
using CategoryFields = QList<QPair<QString, QString>>;

// One category of a schema table: its key, label and fields; custom for the author's own.
struct CategorySchema {
    QString key;
    QString label;
    CategoryFields fields;
    bool custom = false;

    bool operator==(const CategorySchema& other) const = default;
};

// The fifteen built-in categories in their order (custom false).
extern const QList<CategorySchema> CATEGORY_SCHEMAS;

// The full-match form of a custom category's key; no built-in key has it.
inline const QString CUSTOM_CATEGORY_PATTERN = QStringLiteral("^custom_[0-9a-f]{12}$");

// The schema of `key` in `schemas`, or nullptr.
const CategorySchema* find_category_schema(const QList<CategorySchema>& schemas, const QString& key);
bool is_builtin_category(const QString& key);
// Whether `key` is exactly "custom_" and 12 lower-case hex digits.
bool is_custom_category_key(const QString& key);
// Whether `key` is exactly "field_" and 10 lower-case hex digits.
bool is_custom_field_key(const QString& key);

// Over the built-in table alone: the label, or the key itself when it is not built in.
QString category_label(const QString& category);
// Over the built-in table alone: the field pairs, or none.
CategoryFields category_fields(const QString& category);
