#pragma once
// The read-only canon index of one book: every character, world entry and map entry under its
// name, its aliases and its titles, so that a name found in prose turns into the stable id of an
// existing record ("character:", "world:" or "map:" followed by the record's id). A name that fits
// several records names none of them: it is reported as ambiguous instead.
//
// The stores are read once, when the registry is built; nothing is refreshed afterwards and the
// registry never writes. A store that cannot be read adds no entities and does not stop the build;
// its message is kept in read_errors() for callers that report their results.
#include "app/common/rule_pattern.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class CanonicalEntity {
public:
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString entity_id{};       // the canon id
        QString category{};        // character; a world category (equipment read as item); faction or location
        QString canonical_name{};
        QStringList aliases{};
        QStringList titles{};
        QString source{};          // characters.json, world.json or map.json

        bool operator==(const Fields& other) const = default;
    };

    CanonicalEntity() : CanonicalEntity(Fields{}) {}
    explicit CanonicalEntity(Fields fields);

    const QString& entity_id() const { return f_.entity_id; }
    const QString& category() const { return f_.category; }
    const QString& canonical_name() const { return f_.canonical_name; }
    const QStringList& aliases() const { return f_.aliases; }
    const QStringList& titles() const { return f_.titles; }
    const QString& source() const { return f_.source; }
    // The canonical name, then the aliases, then the titles, exact repeats removed.
    const QStringList& tokens() const { return tokens_; }

    bool operator==(const CanonicalEntity& other) const { return f_ == other.f_; }

private:
    Fields f_;
    QStringList tokens_;
};

struct CanonicalResolution {
    static inline const QString CANONICAL = QStringLiteral("canonical");
    static inline const QString ALIAS = QStringLiteral("alias");
    static inline const QString TITLE = QStringLiteral("title");
    static inline const QString AMBIGUOUS = QStringLiteral("ambiguous");
    static inline const QString NONE = QStringLiteral("none");

    QString token;                          // the query, trimmed
    std::optional<CanonicalEntity> entity;  // the one record the query names
    QList<CanonicalEntity> candidates;      // every record it fits after the category filter
    QString match_type = NONE;

    // No entity, and more than one candidate.
    bool ambiguous() const { return !entity && candidates.size() > 1; }
};

class CanonicalEntityRegistry {
public:
    // Every run of these separators splits an alias or title value into names.
    static constinit const RulePatternConstant ALIAS_SPLIT_PATTERN;
    // Field names (trimmed, case-folded) whose values are titles.
    static const QStringList TITLE_FIELD_NAMES;
    // Field keys of a world entry (trimmed, case-folded) whose values are aliases.
    static const QStringList ALIAS_FIELD_NAMES;

    // Reads data/characters.json, data/world.json and data/map.json of the book folder and
    // registers characters, then world entries, then map entries, each in file order.
    explicit CanonicalEntityRegistry(const QString& project_root);

    const QString& project_root() const { return project_root_; }
    const QList<CanonicalEntity>& entities() const { return entities_; }
    // The message of each store that could not be read, in reading order (none: every store read).
    const QStringList& read_errors() const { return read_errors_; }

    // The trimmed token looked up case-folded; with a category only the entities of exactly that
    // category are kept, except that item keeps equipment entities and equipment keeps item ones
    // (equipment entries are registered as items). Exactly one left: resolved, its match type
    // canonical, alias or title by what the token equals; several: ambiguous; none: none.
    CanonicalResolution resolve(const QString& token, const QString& category = {}) const;
    // The entity with that id (the last registered under it), or nothing.
    std::optional<CanonicalEntity> get(const QString& entity_id) const;
    // Case-folded token -> entity, for the tokens under which exactly one entity of exactly that
    // category is registered (item is not widened here).
    QHash<QString, CanonicalEntity> tokens_for_category(const QString& category) const;

    // A stored value split at ALIAS_SPLIT_PATTERN, each part trimmed, empty parts dropped.
    static QStringList split_value(const QString& value);

private:
    void register_entity(CanonicalEntity entity);
    void read_characters(const QString& path);
    void read_world(const QString& path);
    void read_map(const QString& path);

    QString project_root_;
    QList<CanonicalEntity> entities_;
    QHash<QString, qsizetype> by_id_;               // entity id -> place in entities_
    QHash<QString, QList<qsizetype>> by_token_;     // case-folded token -> places, in registration order
    QStringList read_errors_;
};
