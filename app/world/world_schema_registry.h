#pragma once
// The world categories of one book: the fifteen built in, then the book's custom categories in
// file order, as one ordered table. A snapshot of custom_categories.json taken when built or at
// the last reload(); it does not notice later writes by others. Each holder owns its registry and
// uses it on one thread. It is the only place where the author's input becomes a stored
// custom category.
#include "app/world/custom_category_repository.h"

#include <QList>
#include <QString>
#include <QStringList>

class WorldSchemaRegistry {
public:
    // Reads the book's custom categories at once: raises the store's RuntimeError.
    explicit WorldSchemaRegistry(const QString& project_root);

    const QString& project_root() const { return project_root_; }
    const CustomCategoryRepository& repository() const { return repository_; }
    const QList<CustomCategoryDefinition>& custom_definitions() const { return custom_definitions_; }
    const QList<CategorySchema>& schemas() const { return schemas_; }

    // Reads the file again; only when that succeeds are the definitions and the table replaced.
    const QList<CategorySchema>& reload();

    // The schema's label, or the key itself for a key that is not in the table.
    QString label(const QString& category) const;
    // The ordered field pairs; none for an unknown key.
    CategoryFields fields(const QString& category) const;
    bool has_category(const QString& category) const;

    // A new category from the author's input: build_definition without an existing one.
    CustomCategoryDefinition create_definition(const QString& label, const QStringList& field_labels) const;
    // Validates the author's input and returns a new definition, or the edited form of `existing`
    // (which keeps its id, and the key of every field whose label is the same after case folding;
    // other labels get new keys). ValueError with the message for display; writes nothing.
    CustomCategoryDefinition build_definition(const CustomCategoryDefinition* existing, const QString& label,
                                              const QStringList& field_labels) const;
    // Writes the complete list through the store, then reload()s. A refused or failed write leaves
    // the file and the registry as they were.
    void save_definitions(const QList<CustomCategoryDefinition>& definitions);

private:
    QString project_root_;
    CustomCategoryRepository repository_;
    QList<CustomCategoryDefinition> custom_definitions_;
    QList<CategorySchema> schemas_;
};
