#pragma once
// One of the author's own world categories, as stored in data/custom_categories.json: an id
// "custom_" + 12 hex digits, a label of 1 to 40 characters and 1 to 20 fields, each a key
// "field_" + 10 hex digits and a label of 1 to 40 characters. Immutable.
#include "app/common/json_text.h"
#include "app/world/world_categories.h"

class CustomCategoryDefinition {
public:
    static constexpr qsizetype MAX_LABEL_LENGTH = 40;
    static constexpr qsizetype MAX_FIELDS = 20;

    // Kept as given: from_dict and WorldSchemaRegistry::build_definition are the gates.
    CustomCategoryDefinition(QString category_id, QString label, CategoryFields fields);

    const QString& category_id() const { return category_id_; }
    const QString& label() const { return label_; }
    const CategoryFields& fields() const { return fields_; }

    // {"category_id", "label", "fields": [{"key", "label"}, ...]}
    ordered_json to_dict() const;
    // Validates and builds a definition; ValueError with the Chinese message of the first check
    // that fails (the object, the id, the label, the field list, each field, the field count).
    static CustomCategoryDefinition from_dict(const ordered_json& data);

    bool operator==(const CustomCategoryDefinition& other) const = default;

private:
    QString category_id_;
    QString label_;
    CategoryFields fields_;
};
